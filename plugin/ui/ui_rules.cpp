/*
 * Turns plain inputs, such as a button's state, a control's size or the shared LINKBLOCK, into
 * values for the plug-in's windows to draw or use. The functions keep no state of their own: tick
 * count, sample rate and filled-slot mask come in as arguments. RowColour runs RowChannel over the
 * three channels, and a BusState result is what BusStatusImage expects as its state. Zero rates
 * and null pointers lead to fixed fallbacks.
 */
#include "plugin/ui/ui_rules.h"

#include <cwchar>

namespace q3t::plugin::ui {

// Slot order of the bus buttons' eight images: the normal set in greys, the alternate (active)
// set in the bus's own colour with bold text. Pushed slots stay empty.
const BusImageRow kBusRows[kBusImageRows] = {
    {0, 255, 0.65f, false}, {2, 255, 0.75f, false}, {3, 255, 0.9f, false}, {5, 255, 1.0f, false},
    {6, 0, 0.62f, true},    {8, 0, 0.87f, true},    {9, 0, 1.0f, true},    {11, 0, 1.2f, true},
};

const Rgb kBusBaseColours[kBusButtonCount] = {
    {220, 220, 50},  {51, 255, 122},  {184, 255, 50},  {254, 255, 50},  {255, 225, 49},  {255, 178, 89},
    {255, 176, 146}, {255, 171, 168}, {255, 168, 212}, {255, 168, 241}, {238, 168, 255}, {223, 179, 255},
    {204, 190, 255}, {184, 196, 255}, {151, 205, 255}, {49, 219, 255},  {49, 255, 224},
};

// The offset is clamped before the factor applies, so an offset of 255 gives white for whatever
// base and the row becomes a pure grey: 255 x 0.75 is 191. With offset 0 the base colour survives:
// 220 x 0.62 gives 136, and 220 x 1.2 is capped at 255.
uint8_t RowChannel(uint8_t c, int offset, float factor) noexcept {
  int v = static_cast<int>(c) + offset;
  if (v < 0) v = 0;
  if (v > 255) v = 255;
  // Single precision on purpose: 0.65f x 255 is 165.75 (165), 0.9f x 255 is 229.5 (229).
  const float scaled = static_cast<float>(v) * factor;
  // Written as a negated test so that a NaN also ends as 0; converting one to an integer would be
  // undefined.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<uint8_t>(scaled);
}

Rgb RowColour(Rgb base, int offset, float factor) noexcept {
  return Rgb{RowChannel(base.r, offset, factor), RowChannel(base.g, offset, factor),
             RowChannel(base.b, offset, factor)};
}

Rgb HoverColour(Rgb highlight, Rgb face) noexcept {
  // The two terms are truncated separately, and their largest sum is 51 + 204 = 255, so the cast
  // cannot wrap. Highlight 255 over face 240 gives 51 + 192 = 243.
  auto mix = [](uint8_t h, uint8_t f) { return static_cast<uint8_t>(h / 5 + f * 4 / 5); };
  return Rgb{mix(highlight.r, face.r), mix(highlight.g, face.g), mix(highlight.b, face.b)};
}

ButtonLook ChooseButtonLook(uint32_t style, bool checked, bool pushed, bool hover, bool alternate,
                            uint32_t filled) noexcept {
  constexpr uint32_t kPushLike = 0x1000;  // BS_PUSHLIKE
  ButtonLook look{false, false, 0};
  // Slots come in groups of three (normal, pushed, mouse over) starting at 0, 3 for checked, 6 for
  // alternate and 9 for both. A checked alternate button under the mouse thus takes slot 11 if it
  // is filled, else 9.
  uint32_t base = alternate ? kAlternateBase : 0;
  switch (style & 0xF) {
    case 0:   // push button
    case 1:   // default push button
    case 10:  // push box
      look.addBitmap = true;
      break;
    case 2:  // check box
    case 3:  // auto check box
    case 4:  // radio button
    case 9:  // auto radio button
      // Without the push-like style a check box or radio button still gets a slot, but not the
      // BS_BITMAP style.
      look.addBitmap = (style & kPushLike) != 0;
      if (checked) base += 3;
      break;
    default:
      return look;
  }
  look.drawn = true;
  uint32_t slot = base;
  // An empty mouse-over or pushed slot falls back to what was chosen before it. The base slot
  // itself is not tested against the mask.
  if (hover && (filled >> (base + 2) & 1u) != 0) slot = base + 2;
  if (pushed && (filled >> (base + 1) & 1u) != 0) slot = base + 1;  // pushed wins over mouse over
  look.slot = slot;
  return look;
}

GlyphLayout ComputeGlyphLayout(int width, int height, size_t n) noexcept {
  GlyphLayout g{0, 0, 0, 0, 0, 0};
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (n == 0) return g;
  const int64_t W = width, H = height;
  // 23040 / 100 / 256 is 0.9, computed in 64 bits so large sizes cannot overflow. A 200 x 40 area
  // with 11 characters gives cells of 180 / 11 = 16 by 36, text 176 wide, 12 on the left and 2
  // above and below.
  g.w = static_cast<int>(((W * 23040 / 100) >> 8) / static_cast<int64_t>(n));
  g.h = static_cast<int>((H * 23040 / 100) >> 8);
  g.top = (height - g.h) >> 1;
  // Takes the remainder, so an odd spare pixel goes below the text and the three heights add up to
  // the full height.
  g.bottom = height - g.top - g.h;
  g.textWidth = static_cast<int>(static_cast<int64_t>(g.w) * static_cast<int64_t>(n));
  g.left = (width - g.textWidth) >> 1;
  return g;
}

int GlyphResourceId(uint32_t character) noexcept {
  const uint32_t c = character & 0xFF;
  const bool has = c == ' ' || c == '-' || c == '.' || c == ':' || (c >= '0' && c <= '9');
  return has ? kGlyphBaseId + static_cast<int>(c) : 0;
}

// Rounds down before an upward step and up before a downward one. From 14, up gives (1 + 1) x 10 =
// 20 and down gives (2 - 1) x 10 = 10; from 20, down gives 10.
int32_t UpDownStep(int32_t pos, int32_t delta, int32_t upper) noexcept {
  // In 64 bits: an up-down reports whatever it was sent, and no sum may overflow.
  int64_t v = (static_cast<int64_t>(pos) + (delta < 0 ? 9 : 0)) / 10;
  v = (v + delta) * 10;
  if (v < 0) v = 0;
  if (v > upper) v = upper;
  return static_cast<int32_t>(v);
}

uint32_t TypedValue(uint32_t value, bool ok, uint32_t upper) noexcept {
  // Too large a number becomes 0 and is not cut to the limit: with upper 1000, 1000 stays and 1001
  // gives 0.
  if (!ok || value > upper) return 0;
  return value;
}

VersionText FormatVersion(uint16_t major, uint16_t minor, uint16_t build) noexcept {
  VersionText v{};
  // The longest result, a beta with two five-digit numbers, has 18 characters and fits the 32
  // units.
  std::swprintf(v.text, sizeof v.text / sizeof v.text[0], L"%ls%u.%u.%u", major == 0 ? L"Beta-" : L"",
                static_cast<unsigned>(major), static_cast<unsigned>(minor), static_cast<unsigned>(build));
  return v;
}

int SettingsTemplateId(const LINKBLOCK* block) noexcept {
  return block != nullptr && block->bEdition == 1 && (block->dwDeviceFlags & 1u) != 0 ? 118 : 108;
}

int BusState(const LINKBLOCK& block, uint32_t bus, uint32_t now, uint32_t rate) noexcept {
  if (block.dwDevicePid == 0) return 0;
  if (bus >= kBusCount) return -1;
  // This is 1.25 times the duration of nFrames: 8192 frames at 44100 give 232 ms, while 512 give
  // 14 and are raised to 100.
  uint64_t window = static_cast<uint64_t>(block.sDeviceClock.nFrames) * 1250u / (rate == 0 ? 1u : rate);
  if (window < 100) window = 100;
  // The unsigned difference stays right when the tick counter wraps: a pull at 0xFFFFFFF0 seen at
  // 0x10 is 32 ms old.
  return static_cast<uint64_t>(now - block.dwBusTick[bus]) <= window ? 1 : -1;
}

int BusStatusImage(const LINKBLOCK& block, int state, bool siblingNaming, uint32_t brandVariant) noexcept {
  const BusImages set3 = brandVariant == 1 ? kBusSet3 : kBusSet3Other;
  if (state == 0) return siblingNaming ? set3.idle : kBusSet1.idle;
  BusImages set = kBusSet1;
  // Bit 0 of the device flags outranks the edition marker, so set 2 appears only when that bit is
  // clear.
  if ((block.dwDeviceFlags & 1u) != 0) {
    set = set3;
  } else if (block.bEdition == 1) {
    set = kBusSet2;
  }
  return state == 1 ? set.active : set.idle;
}

int32_t PanelPosition(const LINKBLOCK* block, int32_t p, uint32_t flags) noexcept {
  if ((flags & 2u) != 0 || block == nullptr || block->dwDevicePid == 0) return p;
  if ((block->sDeviceClock.dwFlags & kClockPlaying) == 0) return -1;
  return static_cast<int32_t>(block->sDeviceClock.nPos);
}

uint32_t BlankAfterMs(uint32_t frames, uint32_t rate) noexcept {
  // One and a half times the duration of the frames: 8192 at 44100 give 278 ms. The 64-bit product
  // cannot wrap, and the result saturates at the 32-bit maximum.
  const uint64_t ms = static_cast<uint64_t>(frames) * 1500u / (rate == 0 ? 1u : rate);
  if (ms < 200) return 200;
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

bool DeviceLocked(const LINKBLOCK& block) noexcept {
  return (block.sDeviceClock.dwFlags & kClockRendering) != 0;
}

bool RecentFolderStart(const wchar_t* value, size_t chars, wchar_t (&out)[260]) noexcept {
  out[0] = 0;
  // The limit of 256 leaves room for the additions: at worst the backslash lands at 256, the dot
  // at 257 and the terminator at 258. "C:\Songs" becomes "C:\Songs\.".
  if (value == nullptr || chars < 1 || chars > 256) return false;
  size_t n = 0;
  while (n < chars && value[n] != 0) ++n;
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) out[i] = value[i];
  if (out[n - 1] != L'\\') out[n++] = L'\\';
  out[n++] = L'.';
  out[n] = 0;
  return true;
}

bool FileBesideModule(const wchar_t* modulePath, size_t chars, const wchar_t* name,
                      wchar_t (&out)[260]) noexcept {
  // Cleared before modulePath is read, so the two must not be the same buffer.
  out[0] = 0;
  if (modulePath == nullptr || name == nullptr) return false;
  size_t n = 0, folder = 0;  // folder: units up to and with the last separator
  while (n < chars && modulePath[n] != 0) {
    if (modulePath[n] == L'\\' || modulePath[n] == L'/') folder = n + 1;
    ++n;
  }
  const size_t nameChars = std::wcslen(name);
  // A bare file name has no separator and is refused. The sum may reach 259, which leaves the last
  // unit for the terminator.
  if (folder == 0 || nameChars == 0 || folder + nameChars >= 260) return false;
  for (size_t i = 0; i < folder; ++i) out[i] = modulePath[i];
  for (size_t i = 0; i < nameChars; ++i) out[folder + i] = name[i];
  out[folder + nameChars] = 0;
  return true;
}

}  // namespace q3t::plugin::ui
