// What the editor-control side (display hooks and transport follower) publishes to the rest of the
// plug-in: the editor's shown position (under the editor-position lock) and whether the editor plays
// in step with the mixer. The shown tempo, time signature and the editor's sample rate are held once,
// in the musical-time state (ProcessMusicalTime(): nEditorTempo, dwEditorTimeSig, nEditorRate),
// written on the GUI thread and read there without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace q3t::plugin {

// Fields in this order, each 32 bits wide: the wave-out device copies the first seven as one block.
struct EditorPosition {
  uint32_t nPosMeasure;  // from 1; 1 in the pre-measure area
  uint32_t nPosBeat;     // from 1; 1 in the pre-measure area
  uint32_t nPosTick;     // editor tick within the beat, 0..1919; 0 in the pre-measure area
  uint32_t bPreMeasure;  // 1 when the editor shows measure 0 or a negative measure
  int32_t nRawMeasure;   // as shown; negated for a minus sign or measure 0
  uint32_t nRawBeat;
  uint32_t nRawTick;
  uint32_t bPosChanged;  // set by the position parser, cleared only by the follower
};
static_assert(sizeof(EditorPosition) == 32);

// Guarded by the editor-position lock (EditorPositionLock()).
inline EditorPosition& TheEditorPosition() noexcept {
  static EditorPosition position{1, 1, 0, 0, 1, 1, 0, 0};
  return position;
}

struct EditorShared {
  std::atomic<uint8_t> bEditorPlaying{0};  // the follower's flag: editor plays in step
};

inline EditorShared& TheEditorShared() noexcept {
  static EditorShared shared;
  return shared;
}

}  // namespace q3t::plugin
