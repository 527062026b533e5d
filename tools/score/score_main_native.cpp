// q3t-score [--json] FILE (host build): the file's bytes are read here and handed to the reader.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/score/score_dump.h"

namespace {

// Opens nothing: tells the dump that the file could not be read.
class NoFile final : public q3t::ScoreFileOpener {
 public:
  std::unique_ptr<q3t::ScoreFile> Open(const wchar_t*) noexcept override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
  q3t::ScoreToolArgs args;
  if (!q3t::ParseScoreToolArgs(argc, argv, args, stderr)) return q3t::kScoreDumpUsage;
  if (args.help) {
    std::fputs(q3t::kScoreToolUsage, stdout);
    return q3t::kScoreDumpOk;
  }
  const char* path = argv[args.pathIndex];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    NoFile none;
    return q3t::DumpScore(none, L"", path, args.format, stdout, stderr);
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  q3t::MemoryScoreOpener files(bytes);
  return q3t::DumpScore(files, L"", path, args.format, stdout, stderr);
}
