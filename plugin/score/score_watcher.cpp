/*
 * Replaces the tempo map in the link block with the points read from a score, or empties it when
 * there is no path or no usable point; the read comes before this code takes the link mutex, which
 * then covers just the copy.
 */
#include "plugin/score/score_watcher.h"

#include <cstring>

namespace q3t {
namespace {

void ClearMap(LinkSys& sys, LINKBLOCK& block, MusicalTimeState& state) noexcept {
  LinkMutexGuard lock(sys);
  block.nTempoVersion += 1;
  block.nTempoCount = 0;
  ResetMeasureTable(sys, state);
}

}  // namespace

bool LoadTempoMap(ScoreFileOpener& files, const wchar_t* path, LinkSys& sys, LINKBLOCK& block,
                  MusicalTimeState& state) noexcept {
  if (path == nullptr || path[0] == 0) {
    ClearMap(sys, block, state);
    return true;
  }
  ScoreTempoPoints points = ReadScoreMasterTrack(files, path, sys, state);
  // A failed read may already have built a measure table, so ClearMap resets that along with the
  // tempo count.
  if (points.aPoints == nullptr || points.nCount == 0) {
    ClearMap(sys, block, state);
    return false;
  }
  const uint32_t n = points.nCount > kTempoCapacity ? kTempoCapacity : points.nCount;
  LinkMutexGuard lock(sys);
  state.bScoreMeasures = 1;  // the reader built the table from this score
  std::memcpy(block.aTempo, points.aPoints.get(), static_cast<size_t>(n) * sizeof(TEMPOPOINT));
  block.nTempoVersion += 1;
  block.nTempoPpq = static_cast<uint32_t>(kTicksPerQuarter);
  block.nTempoCount = n;
  return true;
}

}  // namespace q3t
