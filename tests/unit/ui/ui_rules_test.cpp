/*
 * Checks the rules behind the plug-in's windows as plain functions: values go in, a colour, slot,
 * layout, picture number or path comes out, with no window or device needed. Most tests walk a
 * table of inputs and wanted results and label a failure with the row's inputs. The panel tests
 * instead fill a zeroed LINKBLOCK step by step, so their statements build on the fields set before
 * them and must keep their order. The path tests reuse one output buffer between calls, which also
 * shows what a refused call leaves in it.
 */
#include "plugin/ui/ui_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace q3t::plugin::ui {
namespace {

std::string Str(Rgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

// A missing slot is recorded as a non-fatal failure, and the first row is returned only so that
// the reference stays valid; the colour compared after that means nothing.
const BusImageRow& Row(uint32_t slot) {
  for (const BusImageRow& r : kBusRows)
    if (r.slot == slot) return r;
  ADD_FAILURE() << "no row for slot " << slot;
  return kBusRows[0];
}

TEST(BusColours, EveryRowOfBusThreeAndTheSingleRoundingTraps) {
  const Rgb bus3 = kBusBaseColours[3];
  // Fatal on purpose: the wanted colours below are all worked out from this base.
  ASSERT_EQ(bus3, (Rgb{254, 255, 50}));
  struct Case {
    uint32_t slot;
    Rgb want;
  };
  // Products are cut, not rounded, so 229.5 gives 229. In slot 11 blue rises from 50 to 60 while
  // red and green, already at 254 and 255, stop at 255.
  const Case cases[] = {
      {0, {165, 165, 165}},                                              // 0.65f x 255 = 165.75
      {2, {191, 191, 191}}, {3, {229, 229, 229}},                        // 0.9f x 255 = 229.5
      {5, {255, 255, 255}}, {6, {157, 158, 31}},                         // the base colour darkened
      {8, {220, 221, 43}},  {9, {254, 255, 50}},  {11, {255, 255, 60}},  // brightened, capped per channel
  };
  for (const Case& c : cases) {
    const BusImageRow& r = Row(c.slot);
    EXPECT_EQ(Str(RowColour(bus3, r.offset, r.factor)), Str(c.want)) << "slot " << c.slot;
  }
  // Pushed slots stay empty; the normal set is plain text, the alternate set bold.
  for (const BusImageRow& r : kBusRows) {
    EXPECT_TRUE(r.slot != 1 && r.slot != 4 && r.slot != 7 && r.slot != 10) << r.slot;
    EXPECT_EQ(r.bold, r.slot >= kAlternateBase) << r.slot;
  }
}

TEST(BusColours, BaseColoursOfTheMasterAndTheEnds) {
  EXPECT_EQ(kBusBaseColours[0], (Rgb{220, 220, 50}));
  EXPECT_EQ(kBusBaseColours[1], (Rgb{51, 255, 122}));
  EXPECT_EQ(kBusBaseColours[16], (Rgb{49, 255, 224}));
  // Red must start at 49 here: 49 x 1.2 = 58.8, cut to 58.
  EXPECT_EQ(Str(RowColour(kBusBaseColours[15], 0, 1.2f)), "58,255,255");
}

// The offset is added and clamped to 0..255 before the factor applies, then the product is clamped
// again. Without the first clamp, 455 x 0.5 would give 227 instead of 127.
TEST(BusColours, ChannelClampsBeforeAndAfterTheFactor) {
  EXPECT_EQ(RowChannel(0, -40, 1.0f), 0);
  EXPECT_EQ(RowChannel(200, 255, 0.5f), 127);  // 455 clamps to 255 first
  EXPECT_EQ(RowChannel(250, 0, 1.2f), 255);
  EXPECT_EQ(RowChannel(100, 0, -1.0f), 0);
}

// The highlight is the first argument. Green: 120 / 5 = 24 and 240 x 4 / 5 = 192, together 216.
// Both parts are floored separately, so a mix of values not divisible by 5 can come out one lower.
TEST(BusColours, HoverMixesOneFifthHighlight) {
  // Per channel floor(h / 5) + floor(f x 4 / 5).
  EXPECT_EQ(Str(HoverColour(Rgb{0, 120, 215}, Rgb{240, 240, 240})), "192,216,235");
  EXPECT_EQ(Str(HoverColour(Rgb{255, 255, 255}, Rgb{255, 255, 255})), "255,255,255");
}

TEST(ImageButtonLook, SlotByStateTypeAndFilledSlots) {
  // Bit n set means that slot n has an image.
  constexpr uint32_t kAll = 0xFFF;
  constexpr uint32_t kBus = 0b1011'0110'1101;  // 0,2,3,5,6,8,9,11 (what the bus buttons get)
  constexpr uint32_t kRadioPushLike = 9 | 0x1000;
  struct Case {
    const char* what;
    uint32_t style;
    bool checked, pushed, hover, alternate;
    uint32_t filled;
    bool drawn, addBitmap;
    uint32_t slot;
  };
  // The slot is a sum: 6 for the alternate set, 3 for checked, then 1 for pushed or 2 for hover,
  // so alternate, checked and hover give 11. If that slot is not filled, the last part is dropped
  // and the set's resting image is used.
  const Case cases[] = {
      {"push button normal", 0, false, false, false, false, kAll, true, true, 0},
      {"push button hover", 0, false, false, true, false, kAll, true, true, 2},
      {"pushed wins over hover", 0, false, true, true, false, kAll, true, true, 1},
      {"hover without its image", 0, false, false, true, false, 1, true, true, 0},
      {"bus normal", kRadioPushLike, false, false, false, false, kBus, true, true, 0},
      {"bus pushed keeps its image", kRadioPushLike, false, true, false, false, kBus, true, true, 0},
      {"bus checked", kRadioPushLike, true, false, false, false, kBus, true, true, 3},
      {"bus checked hover", kRadioPushLike, true, false, true, false, kBus, true, true, 5},
      {"bus active", kRadioPushLike, false, false, false, true, kBus, true, true, 6},
      {"bus active hover", kRadioPushLike, false, false, true, true, kBus, true, true, 8},
      {"bus active checked", kRadioPushLike, true, false, false, true, kBus, true, true, 9},
      {"bus active checked hover", kRadioPushLike, true, false, true, true, kBus, true, true, 11},
      {"check box not push-like", 3, true, false, false, false, kAll, true, false, 3},
      {"default push button", 1, false, false, false, true, kAll, true, true, 6},
      {"push box", 10, false, false, false, false, kAll, true, true, 0},
      {"group box: no image", 7, false, false, false, false, kAll, false, false, 0},
      {"owner-drawn: no image", 11, false, false, false, false, kAll, false, false, 0},
  };
  for (const Case& c : cases) {
    const ButtonLook look = ChooseButtonLook(c.style, c.checked, c.pushed, c.hover, c.alternate, c.filled);
    EXPECT_EQ(look.drawn, c.drawn) << c.what;
    // When nothing is drawn the other fields are not checked, so the zeros in those rows are only
    // fillers.
    if (!c.drawn) continue;
    EXPECT_EQ(look.addBitmap, c.addBitmap) << c.what;
    EXPECT_EQ(look.slot, c.slot) << c.what;
  }
}

TEST(GlyphGeometry, LayoutOfTheDisplay) {
  struct Case {
    int W, H;
    size_t n;
    GlyphLayout want;
  };
  // For 200x40 and 7 characters, a cell is 200 / (7 + 1) = 25 wide and nine tenths of 40 = 36
  // high. The text takes 7 x 25 = 175, and half of the remaining 25, cut to 12, is the left
  // margin.
  const Case cases[] = {
      {200, 40, 7, {25, 36, 2, 2, 12, 175}},  // "12:34.5"
      {200, 40, 9, {20, 36, 2, 2, 10, 180}},  // "---:-:---"
      {270, 49, 9, {27, 44, 2, 3, 13, 243}},  // odd height: the extra row goes below
      {10, 10, 20, {0, 9, 0, 1, 5, 0}},       // more characters than pixels
      {-5, -1, 3, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const GlyphLayout g = ComputeGlyphLayout(c.W, c.H, c.n);
    const std::string at = std::to_string(c.W) + "x" + std::to_string(c.H) + " n=" + std::to_string(c.n);
    EXPECT_EQ(g.w, c.want.w) << at;
    EXPECT_EQ(g.h, c.want.h) << at;
    EXPECT_EQ(g.top, c.want.top) << at;
    EXPECT_EQ(g.bottom, c.want.bottom) << at;
    EXPECT_EQ(g.left, c.want.left) << at;
    EXPECT_EQ(g.textWidth, c.want.textWidth) << at;
    // The three heights must add up to the full height, with a negative height counting as 0, so
    // that no pixel row is left unpainted or painted twice.
    EXPECT_EQ(g.top + g.h + g.bottom, c.H < 0 ? 0 : c.H) << at;
  }
  // No characters is a case of its own: dividing by n + 1 would give 200, not 0.
  EXPECT_EQ(ComputeGlyphLayout(200, 40, 0).w, 0);
}

// The id is 28672 plus the character code, so '0' (48) gives 28720. Zero means no glyph; '/' and
// ';' are tested because they sit right beside drawn characters.
TEST(GlyphGeometry, OnlyTheDrawnCharactersHaveGlyphs) {
  EXPECT_EQ(GlyphResourceId(' '), 28704);
  EXPECT_EQ(GlyphResourceId('-'), 28717);
  EXPECT_EQ(GlyphResourceId('.'), 28718);
  EXPECT_EQ(GlyphResourceId('0'), 28720);
  EXPECT_EQ(GlyphResourceId('9'), 28729);
  EXPECT_EQ(GlyphResourceId(':'), 28730);
  EXPECT_EQ(GlyphResourceId(0x100 + '5'), 28725);  // the low 8 bits choose
  for (uint32_t c : {uint32_t{'A'}, uint32_t{'/'}, uint32_t{';'}, uint32_t{0}, uint32_t{0xFF}})
    EXPECT_EQ(GlyphResourceId(c), 0) << c;
}

TEST(SettingsRules, UpDownStepsOfTen) {
  struct Case {
    int32_t pos, delta, upper, want;
  };
  // A position off the grid moves to the next multiple of ten in the direction of the step: 95
  // goes up to 100 or down to 90. Results stay within 0..upper, and the extreme positions must not
  // overflow on the way.
  const Case cases[] = {
      {0, 1, 1000, 10},
      {0, -1, 1000, 0},
      {95, 1, 1000, 100},
      {95, -1, 1000, 90},
      {1000, 1, 1000, 1000},
      {10, -1, 1000, 0},
      {990, 5, 1000, 1000},
      {250, -3, 1000, 220},
      {-40, -1, 1000, 0},
      {2147483647, 1, 1000, 1000},
      {-2147483647 - 1, -1, 1000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpDownStep(c.pos, c.delta, c.upper), c.want) << c.pos << " " << c.delta;
}

TEST(SettingsRules, TypedValues) {
  EXPECT_EQ(TypedValue(250, true, 1000), 250u);
  EXPECT_EQ(TypedValue(1000, true, 1000), 1000u);
  // A number above the limit becomes 0; it is not lowered to the limit.
  EXPECT_EQ(TypedValue(1500, true, 1000), 0u);
  EXPECT_EQ(TypedValue(12, false, 1000), 0u);
}

TEST(SettingsRules, VersionText) {
  EXPECT_EQ(std::wstring(FormatVersion(0, 9, 5).text), L"Beta-0.9.5");
  EXPECT_EQ(std::wstring(FormatVersion(1, 2, 0).text), L"1.2.0");
  EXPECT_EQ(std::wstring(FormatVersion(0, 0, 0).text), L"Beta-0.0.0");
  // This is 17 characters; with major 0 the prefix would make the same text 18, which counts when
  // sizing the buffer.
  EXPECT_EQ(std::wstring(FormatVersion(65535, 65535, 65535).text), L"65535.65535.65535");
}

struct Block {
  std::unique_ptr<LINKBLOCK> p = std::make_unique<LINKBLOCK>();
  // Clearing raw bytes is valid only while LINKBLOCK stays plain data. The zeros also mean "no
  // device", since dwDevicePid is 0.
  Block() { std::memset(p.get(), 0, sizeof(LINKBLOCK)); }
  LINKBLOCK& operator*() { return *p; }
  LINKBLOCK* operator->() { return p.get(); }
};

// Template 118 needs both the edition and the device flag; either one alone, or a null block,
// gives 108.
TEST(SettingsRules, TemplateByEdition) {
  Block b;
  EXPECT_EQ(SettingsTemplateId(nullptr), 108);
  EXPECT_EQ(SettingsTemplateId(b.p.get()), 108);
  b->bEdition = 1;
  EXPECT_EQ(SettingsTemplateId(b.p.get()), 108);
  b->dwDeviceFlags = 1;
  EXPECT_EQ(SettingsTemplateId(b.p.get()), 118);
  b->bEdition = 0;
  EXPECT_EQ(SettingsTemplateId(b.p.get()), 108);
}

TEST(PanelState, BusStateWindowFromTheDeviceBatch) {
  Block b;
  EXPECT_EQ(BusState(*b, 3, 5000, 44100), 0) << "no device";
  b->dwDevicePid = 1234;
  // 4410 frames last 100 ms, and the window adds a quarter. The huge batch below gives about 121.7
  // million ms, so the product needs more than 32 bits.
  b->sDeviceClock.nFrames = 4410;  // window 125 ms at 44100 Hz
  b->dwBusTick[3] = 5000;
  struct Case {
    uint32_t bus, now, frames;
    int want;
  };
  const Case cases[] = {
      {3, 5125, 4410, 1},
      {3, 5126, 4410, -1},
      {3, 5100, 0, 1},  // a window of at least 100 ms
      {3, 5101, 0, -1},
      {4, 5000, 4410, -1},
      {17, 5000, 4410, -1},                    // a bus no button has
      {3, 4999, 4410, -1},                     // a tick from the future wraps: not active
      {3, 5000 + 100000000u, 0xFFFFFFFFu, 1},  // huge batch: no overflow
  };
  for (const Case& c : cases) {
    b->sDeviceClock.nFrames = c.frames;
    EXPECT_EQ(BusState(*b, c.bus, c.now, 44100), c.want) << c.bus << " " << c.now << " " << c.frames;
  }
  // The tick equals the time, so any window would pass; what counts is that a zero rate does not
  // divide by zero.
  EXPECT_EQ(BusState(*b, 3, 5000, 0), 1) << "a zero rate divides by one";
}

TEST(PanelState, BusStatusPictures) {
  Block b;
  struct Case {
    uint8_t edition;
    uint32_t flags;
    int state;
    bool sibling;
    uint32_t brand;
    int want;
  };
  // The pictures form pairs, active then inactive: 104/105, 112/113, 115/114 and 121/122. States 0
  // and -1 both take the inactive one.
  const Case cases[] = {
      {0, 0, 0, false, 0, 105},  {0, 0, 0, true, 1, 114},   {0, 0, 0, true, 2, 122},
      {0, 0, 1, false, 0, 104},  {0, 0, -1, false, 0, 105}, {1, 0, 1, false, 0, 112},
      {1, 0, -1, false, 0, 113}, {0, 1, 1, false, 1, 115},  {1, 1, -1, false, 0, 122},
      {0, 1, 1, false, 2, 121},
  };
  for (const Case& c : cases) {
    b->bEdition = c.edition;
    b->dwDeviceFlags = c.flags;
    EXPECT_EQ(BusStatusImage(*b, c.state, c.sibling, c.brand), c.want)
        << int{c.edition} << " " << c.flags << " " << c.state << " " << c.sibling << " " << c.brand;
  }
}

TEST(PanelState, PositionShownAndBlanking) {
  Block b;
  EXPECT_EQ(PanelPosition(nullptr, 777, 0), 777);
  EXPECT_EQ(PanelPosition(b.p.get(), 777, 0), 777) << "no device: the editor's own";
  b->dwDevicePid = 9;
  b->sDeviceClock.nPos = 88200;
  EXPECT_EQ(PanelPosition(b.p.get(), 777, 0), -1) << "mixer stopped";
  b->sDeviceClock.dwFlags = kClockPlaying;
  EXPECT_EQ(PanelPosition(b.p.get(), 777, 0), 88200) << "mixer plays";
  EXPECT_EQ(PanelPosition(b.p.get(), 777, 2), 777) << "bit 1: as given";
  EXPECT_EQ(PanelPosition(b.p.get(), -1, 3), -1);

  // One and a half batches, but at least 200 ms: 512 frames give only 17 ms, while 8192 give 278.
  // A zero rate counts as 1, and too large a result stops at the 32-bit maximum.
  EXPECT_EQ(BlankAfterMs(512, 44100), 200u);
  EXPECT_EQ(BlankAfterMs(8192, 44100), 278u);
  EXPECT_EQ(BlankAfterMs(4410, 0), 6615000u);
  EXPECT_EQ(BlankAfterMs(0xFFFFFFFFu, 1), 0xFFFFFFFFu);

  // The playing flag is still set here, so playing alone does not lock the device; rendering does.
  EXPECT_FALSE(DeviceLocked(*b));
  b->sDeviceClock.dwFlags |= kClockRendering;
  EXPECT_TRUE(DeviceLocked(*b));
}

TEST(Browse, RecentFolderStart) {
  wchar_t out[260];
  // The count includes the terminator: nine characters and one. A folder already ending in a
  // backslash does not get a second one.
  ASSERT_TRUE(RecentFolderStart(L"C:\\Scores", 10, out));
  EXPECT_EQ(std::wstring(out), L"C:\\Scores\\.");
  ASSERT_TRUE(RecentFolderStart(L"C:\\Scores\\", 11, out));
  EXPECT_EQ(std::wstring(out), L"C:\\Scores\\.");
  // A value read without its terminator is cut at the count.
  ASSERT_TRUE(RecentFolderStart(L"D:\\abcdef", 4, out));
  EXPECT_EQ(std::wstring(out), L"D:\\a\\.");
  EXPECT_FALSE(RecentFolderStart(L"", 1, out));
  EXPECT_FALSE(RecentFolderStart(L"x", 0, out));
  std::wstring longest(255, L'a');
  ASSERT_TRUE(RecentFolderStart(longest.c_str(), 256, out));
  EXPECT_EQ(std::wstring(out).size(), 257u);
  std::wstring tooLong(256, L'a');
  // The folder's own length decides: 256 characters are refused although they, the two added and a
  // terminator would still fit in 260.
  EXPECT_FALSE(RecentFolderStart(tooLong.c_str(), 257, out));
}

TEST(UserGuide, FileBesideModule) {
  struct Case {
    const wchar_t* path;
    size_t chars;
    const wchar_t* guide;  // null: no path
  } cases[] = {
      {L"C:\\Program Files\\Q\\Q3Tavo32.dll", 99, L"C:\\Program Files\\Q\\UserGuide.html"},
      {L"C:/x/y/Q3Tavo32.dll", 99, L"C:/x/y/UserGuide.html"},
      {L"C:\\a\\b.dll", 5, L"C:\\a\\UserGuide.html"},  // read without a terminator: cut at the count
      {L"C:\\a\\b\\", 99, L"C:\\a\\b\\UserGuide.html"},
      {L"Q3Tavo32.dll", 99, nullptr},  // no folder
      {L"", 99, nullptr},
      {L"C:\\a\\b.dll", 0, nullptr},
  };
  // Shared by the rows, so after a refusal an empty first character shows that the call cleared
  // the previous row's path.
  wchar_t out[260];
  for (const Case& c : cases) {
    if (c.guide == nullptr) {
      EXPECT_FALSE(FileBesideModule(c.path, c.chars, L"UserGuide.html", out)) << c.path;
      EXPECT_EQ(out[0], 0);
    } else {
      ASSERT_TRUE(FileBesideModule(c.path, c.chars, L"UserGuide.html", out)) << c.path;
      EXPECT_EQ(std::wstring(out), c.guide);
    }
  }
  // The longest that fits: 259 units and the terminator.
  const std::wstring folder = std::wstring(245, L'a') + L"\\";  // 246 units + 13 = 259
  ASSERT_TRUE(FileBesideModule((folder + L"dev.dll").c_str(), 300, L"Guide.html123", out));
  EXPECT_EQ(std::wstring(out).size(), 259u);
  // One character more makes 260 units, leaving no room for the terminator; the call must refuse
  // rather than cut the name.
  EXPECT_FALSE(FileBesideModule((folder + L"dev.dll").c_str(), 300, L"Guide.html1234", out));
  EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace q3t::plugin::ui
