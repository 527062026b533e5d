// q3t-score [--json] FILE (host build): the file's bytes are read here and handed to the reader.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "tools/score/score_dump.h"

namespace {

// Reads a whole file. False, with the reason in `why` ("a folder, not a file", the system's message),
// when it is not a regular file or cannot be read.
bool ReadScoreFileBytes(const char* path, std::vector<uint8_t>& bytes, std::string& why) noexcept {
  try {
    bytes.clear();
    why.clear();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::is_directory(status)) {
      why = "a folder, not a file";
      return false;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
      why = std::generic_category().message(errno);
      return false;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) {
      why = std::generic_category().message(error);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    why = "not enough memory";
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  q3t::ScoreToolArgs args;
  if (!q3t::ParseScoreToolArgs(argc, argv, args, stderr)) return q3t::kScoreDumpUsage;
  if (args.help) {
    std::fputs(q3t::kScoreToolUsage, stdout);
    return q3t::kScoreDumpOk;
  }
  const char* path = argv[args.pathIndex];
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadScoreFileBytes(path, bytes, why)) {
    std::fprintf(stderr, "q3t-score: cannot open %s: %s\n", path, why.c_str());
    return q3t::kScoreDumpUnreadable;
  }
  q3t::MemoryScoreOpener files(bytes);
  return q3t::DumpScore(files, L"", path, args.format, stdout, stderr);
}
