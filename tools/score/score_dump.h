// q3t-score: prints what the score reader makes of a score file's master track: a table for people
// (default) or one JSON object for scripts (--json). Users check their score with it; tests read it.
#pragma once

#include <cstdio>

#include "plugin/score/score_reader.h"

namespace q3t {

enum ScoreDumpExit : int {
  kScoreDumpOk = 0,
  kScoreDumpUsage = 2,
  kScoreDumpUnreadable = 3,  // the file could not be opened or read
  kScoreDumpNoTempo = 4,     // a master track, but no complete tempo point in it
  kScoreDumpNotScore = 5,    // neither a score's root element nor a master track
  kScoreDumpNoMaster = 6,    // a score without a master track
  kScoreDumpRefused = 7,     // a value the reader refuses: resolution, tempo or time signature
  kScoreDumpNotUtf8 = 8,     // UTF-16 or UTF-32 text (the editor writes UTF-8)
  kScoreDumpTooLarge = 9,    // more tempo points than the reader keeps, or out of memory
};

enum class ScoreFormat { kTable, kJson };

struct ScoreToolArgs {
  ScoreFormat format = ScoreFormat::kTable;
  bool help = false;
  int pathIndex = 0;  // index into argv of the score file; 0 when help is asked for
};

// What --help prints (options, output, JSON keys, exit codes).
extern const char kScoreToolUsage[];

// Parses argv[1..argc-1] (UTF-8). False after a message naming the bad argument was written to `err`.
bool ParseScoreToolArgs(int argc, const char* const* argv, ScoreToolArgs& args, std::FILE* err) noexcept;

// Reads `path` through `files`; writes the table or the JSON object to `out`, or a message naming
// `shownPath` to `err`. Returns the process exit code.
int DumpScore(ScoreFileOpener& files, const wchar_t* path, const char* shownPath, ScoreFormat format,
              std::FILE* out, std::FILE* err) noexcept;

}  // namespace q3t
