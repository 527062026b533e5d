// q3t-score: prints what the score reader makes of a score file's master track, as one JSON
// object. Users check their score with it; tests read its output.
#pragma once

#include <cstdio>

#include "plugin/score/score_reader.h"

namespace q3t {

enum ScoreDumpExit : int {
  kScoreDumpOk = 0,
  kScoreDumpUsage = 2,
  kScoreDumpUnreadable = 3,  // the file could not be opened
  kScoreDumpNoTempo = 4,     // opened, but no master track or no complete tempo point
};

// Reads `path` through `files`; writes the JSON object to `out`, or a message naming `shownPath`
// to `err`. Returns the process exit code.
int DumpScore(ScoreFileOpener& files, const wchar_t* path, const char* shownPath, std::FILE* out,
              std::FILE* err) noexcept;

}  // namespace q3t
