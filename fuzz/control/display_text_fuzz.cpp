// Every text the editor could write into its position, tempo or time-signature display: the parsers
// never read past the text's end, and what they accept lies inside the ranges readers rely on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/control/display_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace q3t::plugin;
  // The bytes as UTF-16LE code units, as a window procedure receives them.
  std::vector<wchar_t> text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
  text.push_back(0);

  EditorPosition position{12, 3, 240, 0, 12, 3, 240, 0};
  const PositionUpdate u = PlanPositionUpdate(position, text.data());
  const EditorPosition before = position;
  CommitPositionUpdate(position, u);
  if (u.accepted) {
    Check(u.nRawBeat >= 1 && u.nRawTick < kEditorTicksPerBeatLimit);
    if (u.bPreMeasure) {
      Check(position.nPosMeasure == 1 && position.nPosBeat == 1 && position.nPosTick == 0);
      Check(u.nRawMeasure <= 0 || u.changed);
      Check(position.bPosChanged == 1);
    } else {
      Check(position.nPosMeasure >= 1 && position.nPosBeat == u.nRawBeat && position.nPosTick == u.nRawTick);
      Check(static_cast<uint32_t>(position.nRawMeasure) == position.nPosMeasure);
      const bool moved = position.nPosMeasure != before.nPosMeasure || position.nPosBeat != before.nPosBeat ||
                         position.nPosTick != before.nPosTick;
      Check(u.changed == moved && position.bPosChanged == (moved ? 1u : 0u));
    }
  } else {
    Check(std::memcmp(&position, &before, sizeof position) == 0);
  }

  const uint32_t tempo = ParseTempoText(text.data());
  Check(tempo == 0 || (tempo >= kMinDisplayTempo && tempo <= kMaxDisplayTempo));

  const uint32_t sig = ParseTimeSigText(text.data());
  const uint32_t n = sig >> 16, d = sig & 0xFFFFu;
  Check(n >= 1 && n <= 255 && d >= 1 && d <= 256 && (d & (d - 1)) == 0);
  return 0;
}
