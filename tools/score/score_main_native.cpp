// q3t-score [--json] FILE (host build): the file's bytes are read here and handed to the reader.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/score/score_dump.h"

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
  if (!q3t::ReadScoreFileBytes(path, bytes, why)) {
    std::fprintf(stderr, "q3t-score: cannot open %s: %s\n", path, why.c_str());
    return q3t::kScoreDumpUnreadable;
  }
  q3t::MemoryScoreOpener files(bytes);
  return q3t::DumpScore(files, L"", path, args.format, stdout, stderr);
}
