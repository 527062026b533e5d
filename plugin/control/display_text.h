// The texts the editor writes into its transport displays, parsed into plug-in state: the position
// "measure:beat:tick", the tempo "BPM.fraction" and the time signature "numerator/denominator".
// Portable; the display hooks (display_hooks_win32.cpp) call these on the GUI thread with the text of
// every WM_SETTEXT. Any text is accepted as input: what does not parse leaves the state unchanged.
#pragma once

#include <cstdint>

#include "plugin/base/editor_state.h"

namespace q3t::plugin {

inline constexpr uint32_t kEditorTicksPerBeatLimit = 1920;  // editor ticks within a beat: 0..1919
inline constexpr uint32_t kMinDisplayTempo = 1000;          // 1 BPM, x 1000
inline constexpr uint32_t kMaxDisplayTempo = 1000000;       // 1000 BPM, x 1000
inline constexpr uint32_t kDefaultTimeSig = 0x40004;        // 4/4

// What one position text changes. `accepted` false: the text did not parse (state unchanged).
struct PositionUpdate {
  bool accepted;
  bool changed;  // the shown position moved (every pre-measure text counts as a move)
  uint32_t nPosMeasure, nPosBeat, nPosTick, bPreMeasure;
  int32_t nRawMeasure;
  uint32_t nRawBeat, nRawTick;
};

// Parses `text` against the position held now (read on the GUI thread, the position's only writer).
PositionUpdate PlanPositionUpdate(const EditorPosition& current, const wchar_t* text) noexcept;
// Under the editor-position lock: writes an accepted update; sets bPosChanged when it changed,
// never clears it.
void CommitPositionUpdate(EditorPosition& position, const PositionUpdate& update) noexcept;

// BPM x 1000 of a tempo text, or 0 when it does not parse or lies outside 1..1000 BPM.
uint32_t ParseTempoText(const wchar_t* text) noexcept;

// numerator << 16 | denominator of a time-signature text: numerator clamped to 1..255, denominator
// the largest power of two not above it within 1..256 (no '/' gives 1).
uint32_t ParseTimeSigText(const wchar_t* text) noexcept;

}  // namespace q3t::plugin
