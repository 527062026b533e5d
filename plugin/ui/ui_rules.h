// The arithmetic of the plug-in's face, free of any window: the bus buttons' colours, the image a
// drawn button shows for its state, the glyph display's geometry, the settings dialog's up-down and
// typing rules and version text, and the panel's live-state decisions (bus status, bus lights,
// which position it shows and when it blanks). The Win32 pieces in this folder call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/linkblock.h"

namespace q3t::plugin::ui {

// ---------------------------------------------------------------- colours
struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One channel of a bus button row: (c + offset) clamped to 0..255, times the single-precision
// factor, truncated toward zero, clamped to 0..255.
uint8_t RowChannel(uint8_t c, int offset, float factor) noexcept;
Rgb RowColour(Rgb base, int offset, float factor) noexcept;

struct BusImageRow {
  uint32_t slot;
  int offset;
  float factor;
  bool bold;
};
inline constexpr size_t kBusImageRows = 8;
extern const BusImageRow kBusRows[kBusImageRows];

inline constexpr uint32_t kBusButtonCount = 17;  // "Master", "1".."16"
extern const Rgb kBusBaseColours[kBusButtonCount];

// The colour of the settings, browse and clear buttons under the mouse: per channel
// floor(highlight / 5) + floor(face x 4 / 5).
Rgb HoverColour(Rgb highlight, Rgb face) noexcept;

// ---------------------------------------------------------------- image buttons
inline constexpr uint32_t kImageSlots = 12;
inline constexpr uint32_t kSlotNormal = 0, kSlotPushed = 1, kSlotHover = 2, kSlotChecked = 3;
inline constexpr uint32_t kAlternateBase = 6;

struct ButtonLook {
  bool drawn;      // false: this kind of button shows no image
  bool addBitmap;  // the image is shown with BS_BITMAP added to the style
  uint32_t slot;   // the slot to show
};

// `style`: the button's window style; `filled`: bit s set when slot s holds an image.
ButtonLook ChooseButtonLook(uint32_t style, bool checked, bool pushed, bool hover, bool alternate,
                            uint32_t filled) noexcept;

// ---------------------------------------------------------------- glyph display
struct GlyphLayout {
  int w, h;         // one glyph cell
  int top, bottom;  // heights of the bands above and below the text
  int left;         // width of the band left of the text
  int textWidth;    // n x w
};
// For a client area of width x height and n > 0 characters (about 90 % of the control, split
// evenly). Negative sizes count as 0.
GlyphLayout ComputeGlyphLayout(int width, int height, size_t n) noexcept;

inline constexpr int kGlyphBaseId = 0x7000;
// The bitmap resource of a character (its low 8 bits), or 0 when it has no glyph.
int GlyphResourceId(uint32_t character) noexcept;

// ---------------------------------------------------------------- settings dialog
// A click on an up-down whose position is `pos`: steps of 10, a value off the grid moves to the
// next multiple of 10 in the click's direction; clamped to 0..upper.
int32_t UpDownStep(int32_t pos, int32_t delta, int32_t upper) noexcept;
// A number typed into an edit (`ok`: it was read as a number): 0 when unreadable, 0 or above upper.
uint32_t TypedValue(uint32_t value, bool ok, uint32_t upper) noexcept;

struct VersionText {
  wchar_t text[32];
};
// "Beta-0.9.5" for major 0, "1.2.0" otherwise (the revision is not shown).
VersionText FormatVersion(uint16_t major, uint16_t minor, uint16_t build) noexcept;

// Dialog 118 (host-product edition) when the block's edition marker is 1 and bit 0 of its device
// flags is set, else 108.
int SettingsTemplateId(const LINKBLOCK* block) noexcept;

// ---------------------------------------------------------------- panel: live state
// 0: no device connected; 1: the mixer pulled this bus within the window; -1: it did not. The
// window is nFrames of the device clock x 1250 / rate ms, at least 100. A bus outside 0..16 is
// never active.
int BusState(const LINKBLOCK& block, uint32_t bus, uint32_t now, uint32_t rate) noexcept;

struct BusImages {
  int idle, active;
};
// The bitmap ids of the three sets of bus status pictures.
inline constexpr BusImages kBusSet1{105, 104};
inline constexpr BusImages kBusSet2{113, 112};
inline constexpr BusImages kBusSet3{114, 115};
inline constexpr BusImages kBusSet3Other{122, 121};
// The bus status picture for a state of BusState.
int BusStatusImage(const LINKBLOCK& block, int state, bool siblingNaming, uint32_t brandVariant) noexcept;

// The position the panel shows for WM_PANEL_LOCATION(p, flags): unless flags bit 1 is set, a
// connected device's clock while the mixer plays and none while it is stopped; without a device p
// itself. -1 is none.
int32_t PanelPosition(const LINKBLOCK* block, int32_t p, uint32_t flags) noexcept;

// How long the display keeps a shown position before it blanks: max(200, frames x 1500 / rate) ms
// (a rate of 0 counts as 1).
uint32_t BlankAfterMs(uint32_t frames, uint32_t rate) noexcept;

// The device runs locked: bit 11 of sDeviceClock's flags.
bool DeviceLocked(const LINKBLOCK& block) noexcept;

// ---------------------------------------------------------------- browse
// The open-file dialog's starting path from the editor's "Recent Directory" value: `chars` units
// (terminator included, as read) of `value`; used when 1..256 and the text is not empty; the
// folder gets a "\" unless it ends with one, then ".". False when nothing usable was read.
bool RecentFolderStart(const wchar_t* value, size_t chars, wchar_t (&out)[260]) noexcept;

// ---------------------------------------------------------------- user guide
// The file `name` in the folder of `modulePath` (all up to its last "\" or "/", kept), as read from
// the registry: `chars` units, which need not hold a terminator. False, with `out` empty, when the
// path names no folder, or the result would not fit in 259 units and a terminator.
bool FileBesideModule(const wchar_t* modulePath, size_t chars, const wchar_t* name,
                      wchar_t (&out)[260]) noexcept;

}  // namespace q3t::plugin::ui
