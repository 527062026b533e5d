/*
 * Scans the display texts with small helpers that move a shared pointer forward and stop at the
 * first character that does not fit, so the terminator ends every scan. A position goes through
 * two steps: planning only reads the held position and returns a PositionUpdate, and committing
 * writes it, which lets the caller do other work in between and hold its lock just for the write.
 * Tempo and time signature come back as plain values for the caller to store. Text after the last
 * number read is ignored.
 */
#include "plugin/control/display_text.h"

#include <atomic>

namespace q3t::plugin {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

void SkipBlanks(const wchar_t*& p) {
  while (IsBlank(*p)) ++p;
}

// Unsigned 32-bit decimal, wrapping as the editor's own counters would.
uint32_t ReadWrapping(const wchar_t*& p) {
  // No digits at all read as 0 and leave the pointer where it was; the callers decide whether an
  // empty field is acceptable.
  uint32_t value = 0;
  for (; IsDigit(*p); ++p) value = value * 10u + static_cast<uint32_t>(*p - L'0');
  return value;
}

// Unsigned decimal that stops growing past `cap`, so a long run of digits cannot wrap into range.
uint64_t ReadSaturating(const wchar_t*& p, uint64_t cap) {
  uint64_t value = 0;
  for (; IsDigit(*p); ++p) {
    value = value * 10u + static_cast<uint64_t>(*p - L'0');
    // Clamped after each digit: with a cap of 255, "2560" goes 2, 25, 256, then 2560 back to 256.
    // A result of cap + 1 therefore means "too large".
    if (value > cap) value = cap + 1;
  }
  return value;
}

}  // namespace

PositionUpdate PlanPositionUpdate(const EditorPosition& current, const wchar_t* text) noexcept {
  PositionUpdate u{};
  if (text == nullptr) return u;
  const wchar_t* p = text;
  SkipBlanks(p);
  bool negative = false;
  if (*p == L'-') {
    negative = true;
    ++p;
  }
  SkipBlanks(p);
  const uint32_t m = ReadWrapping(p);
  SkipBlanks(p);
  if (*p != L':') return u;
  ++p;
  SkipBlanks(p);
  const uint32_t b = ReadWrapping(p);
  SkipBlanks(p);
  if (*p != L':') return u;
  ++p;
  SkipBlanks(p);
  const uint32_t t = ReadWrapping(p);
  // An empty beat reads as 0 and is refused, while an empty tick passes as 0: "3:2:" is measure 3,
  // beat 2, tick 0.
  if (b == 0 || t >= kEditorTicksPerBeatLimit) return u;

  u.accepted = true;
  if (m > 0 && !negative) {
    u.nPosMeasure = m;
    u.nPosBeat = b;
    u.nPosTick = t;
    u.bPreMeasure = 0;
    u.nRawMeasure = static_cast<int32_t>(m);
  } else {
    // The usable position is pinned to 1:1:0 and the shown numbers survive only in the raw fields:
    // "-2:3:240" keeps raw -2, 3 and 240.
    u.nPosMeasure = 1;
    u.nPosBeat = 1;
    u.nPosTick = 0;
    u.bPreMeasure = 1;
    u.nRawMeasure = static_cast<int32_t>(0u - m);
  }
  u.nRawBeat = b;
  u.nRawTick = t;
  u.changed = u.bPreMeasure != 0 || static_cast<uint32_t>(u.nRawMeasure) != current.nPosMeasure ||
              u.nRawBeat != current.nPosBeat || u.nRawTick != current.nPosTick;
  return u;
}

void CommitPositionUpdate(EditorPosition& position, const PositionUpdate& update) noexcept {
  if (!update.accepted) return;
  position.nPosMeasure = update.nPosMeasure;
  position.nPosBeat = update.nPosBeat;
  position.nPosTick = update.nPosTick;
  if (update.changed) std::atomic_ref<uint32_t>(position.bPosChanged).store(1, std::memory_order_release);
  position.bPreMeasure = update.bPreMeasure;
  position.nRawMeasure = update.nRawMeasure;
  position.nRawBeat = update.nRawBeat;
  position.nRawTick = update.nRawTick;
}

uint32_t ParseTempoText(const wchar_t* text) noexcept {
  if (text == nullptr) return 0;
  const wchar_t* p = text;
  SkipBlanks(p);
  const uint64_t whole = ReadSaturating(p, kMaxDisplayTempo);
  uint64_t thousandths = 0;
  if (*p == L'.') {
    ++p;
    // Digits weigh 100, 10 and 1, so "120.5" gives 500 thousandths and 120500 in all; a fourth
    // digit is ignored.
    uint64_t scale = 100;
    for (int i = 0; i < 3 && IsDigit(*p); ++i, ++p) {
      thousandths += static_cast<uint64_t>(*p - L'0') * scale;
      scale /= 10;
    }
  }
  const uint64_t value = whole * 1000u + thousandths;
  // Text without a number ends up as 0 and fails the lower bound; a saturated whole part fails the
  // upper one.
  if (value < kMinDisplayTempo || value > kMaxDisplayTempo) return 0;
  return static_cast<uint32_t>(value);
}

uint32_t ParseTimeSigText(const wchar_t* text) noexcept {
  constexpr uint64_t kMaxNumerator = 255, kMaxDenominator = 256;
  const wchar_t* p = text != nullptr ? text : L"";
  SkipBlanks(p);
  uint64_t n = ReadSaturating(p, kMaxNumerator);
  SkipBlanks(p);
  uint64_t d = 0;
  if (*p == L'/') {
    ++p;
    SkipBlanks(p);
    d = ReadSaturating(p, kMaxDenominator);
  }
  if (n < 1) n = 1;
  if (n > kMaxNumerator) n = kMaxNumerator;
  // Doubles while the result still fits in d: for "6/12" it stops at 8, giving 0x60008. There is
  // no failure value, so text without digits yields 1/1.
  uint64_t pow2 = 1;
  while (pow2 < kMaxDenominator && pow2 * 2u <= d) pow2 *= 2u;
  return static_cast<uint32_t>(n) << 16 | static_cast<uint32_t>(pow2);
}

}  // namespace q3t::plugin
