// q3t-score [--json] FILE (Windows): the file is opened as the plug-in opens it, shared for reading with
// other writers denied.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin/score/win32/score_file_win32.h"
#include "tools/score/score_dump.h"

namespace {

// With length -1 the first call returns the size including the closing zero, which the resize
// drops again: "ab" gives n = 3 and a string of 2. Text that cannot be converted becomes "?".
std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "?";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// Writes to stderr, so that JSON on stdout stays whole for scripts.
void LogFailure(void*, const wchar_t* call, const wchar_t* path, uint32_t error) {
  std::fprintf(stderr, "q3t-score: %s failed for %s: error %u\n", Utf8(call).c_str(), Utf8(path).c_str(),
               static_cast<unsigned>(error));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<std::string> utf8;
  std::vector<const char*> args8;
  utf8.reserve(static_cast<size_t>(argc));
  args8.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) utf8.push_back(Utf8(argv[i]));
  // The pointers are taken only once utf8 is complete, because a string moved by a growing vector
  // could leave them dangling. utf8 must outlive args8.
  for (const std::string& a : utf8) args8.push_back(a.c_str());
  q3t::ScoreToolArgs args;
  if (!q3t::ParseScoreToolArgs(argc, args8.data(), args, stderr)) return q3t::kScoreDumpUsage;
  if (args.help) {
    std::fputs(q3t::kScoreToolUsage, stdout);
    return q3t::kScoreDumpOk;
  }
  q3t::Win32ScoreOpener files(LogFailure, nullptr);
  // Both arrays keep argv's order, so one index yields the wide path for opening and the UTF-8 one
  // for messages.
  return q3t::DumpScore(files, argv[args.pathIndex], args8[args.pathIndex], args.format, stdout, stderr);
}
