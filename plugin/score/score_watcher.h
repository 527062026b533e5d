// The score watcher's portable half: publishing a score's tempo map into the link block, and the
// rule that decides whether a change notice in the score's folder is a change of the score.
// The thread, the change notifications and the collapse timer are plugin/score/win32/
// score_watcher_win32.h.
#pragma once

#include <cstdint>

#include "common/link_sys.h"
#include "common/linkblock.h"
#include "plugin/score/musical_time.h"
#include "plugin/score/score_reader.h"

namespace q3t {

inline constexpr uint32_t kWatchPathUnits = 260;
inline constexpr uint32_t kScoreCollapseMs =
    200;  // a burst of notices reloads once, this long after the last

// Loads the score at `path` (empty: none) into the block's tempo map. Empty path: the map is
// cleared, result true. A score that gives no tempo point: the map is cleared, result false.
// Otherwise at most kTempoCapacity points are published with nTempoPpq 15360 and the measures the
// reader built stay in use. Every outcome bumps nTempoVersion. Score watcher thread; takes the link
// mutex for the writes.
bool LoadTempoMap(ScoreFileOpener& files, const wchar_t* path, LinkSys& sys, LINKBLOCK& block,
                  MusicalTimeState& state) noexcept;

// What the watcher remembers of the file at its last load.
struct ScoreStamp {
  uint32_t writeLow, writeHigh;  // last-write time
  uint32_t sizeLow, sizeHigh;
  friend bool operator==(const ScoreStamp&, const ScoreStamp&) = default;
};

}  // namespace q3t
