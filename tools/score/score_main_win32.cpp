// q3t-score FILE (Windows): the file is opened as the plug-in opens it, shared for reading with
// other writers denied.
#include <windows.h>

#include <cstdio>
#include <string>

#include "plugin/score/win32/score_file_win32.h"
#include "tools/score/score_dump.h"

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "?";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

void LogFailure(void*, const wchar_t* call, const wchar_t* path, uint32_t error) {
  std::fprintf(stderr, "q3t-score: %s failed for %s: error %u\n", Utf8(call).c_str(), Utf8(path).c_str(),
               static_cast<unsigned>(error));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 2) {
    std::fprintf(stderr, "usage: q3t-score FILE.vsqx\n");
    return q3t::kScoreDumpUsage;
  }
  q3t::Win32ScoreOpener files(LogFailure, nullptr);
  return q3t::DumpScore(files, argv[1], Utf8(argv[1]).c_str(), stdout, stderr);
}
