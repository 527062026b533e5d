// Settings rules: defaults, derived values, value names and the editor's decimal values.
#include "plugin/base/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace q3t::plugin {
namespace {

// Keeps settings in a map that tests can fill and inspect directly. An absent item reads as the
// caller's default, so an empty map stands for a missing key, and a write always succeeds.
class MapStore final : public SettingsStore {
 public:
  std::map<uint32_t, uint32_t> values;
  uint32_t Read(uint32_t item, uint32_t defaultValue) noexcept override {
    auto it = values.find(item);
    return it == values.end() ? defaultValue : it->second;
  }
  bool Write(uint32_t item, uint32_t value) noexcept override {
    values[item] = value;
    return true;
  }
};

TEST(Settings, ValueNamesAreFourUpperCaseHexDigits) {
  const std::pair<uint32_t, std::wstring> cases[] = {
      {0, L"0000"}, {8, L"0008"}, {12, L"000C"}, {16, L"0010"}, {0xABCD, L"ABCD"}};
  for (const auto& [item, text] : cases) {
    // Four digits plus the terminator, which the wstring constructor below needs to find the end.
    wchar_t name[5];
    SettingValueName(item, name);
    EXPECT_EQ(std::wstring(name), text);
  }
}

TEST(Settings, NoKeyGivesTheDefaults) {
  MapStore store;
  PluginSettings s;
  // Fills the struct with a pattern no expected value matches, so a field that LoadSettings fails
  // to set shows up instead of passing as a lucky zero.
  std::memset(&s, 0xAB, sizeof s);
  LoadSettings(store, s);
  EXPECT_EQ(s.bFollowMixer, 1);
  EXPECT_EQ(s.bStartMixer, 1);
  EXPECT_EQ(s.bStopMixer, 1);
  EXPECT_EQ(s.bLocateOnJump, 1);
  EXPECT_EQ(s.bLocateWhileStopped, 1);
  EXPECT_EQ(s.bDebugLog, 0);
  EXPECT_EQ(s.bRenderDetect, 0);
  EXPECT_EQ(s.nPrecursorItem, 0u);
  EXPECT_EQ(s.nPrecursorMs, 100u);
  EXPECT_EQ(s.nRenderWindowMs, 0u);
  EXPECT_EQ(s.nRenderAmountMs, 0u);
  // Off takes precedence: window and amount are both 0 here, which would give 0xFFFF with
  // detection on.
  EXPECT_EQ(RenderDetectWord(s), 0);
}

TEST(Settings, StoredValuesAreKeptAsStoredAndFlagsBecomeBytes) {
  MapStore store;
  // Flags collapse to 0 or 1 (item 1 holds 7 and loads as 1), while numbers stay unclamped: 1500
  // remains in nPrecursorItem and only the derived nPrecursorMs falls back to 100.
  store.values = {{0, 0}, {1, 7}, {2, 0}, {3, 0}, {4, 0}, {6, 2}, {7, 1}, {8, 1500}, {12, 70000}, {16, 5}};
  PluginSettings s{};
  LoadSettings(store, s);
  EXPECT_EQ(s.bFollowMixer, 0);
  EXPECT_EQ(s.bStartMixer, 1);
  EXPECT_EQ(s.bStopMixer, 0);
  EXPECT_EQ(s.bDebugLog, 1);
  EXPECT_EQ(s.bRenderDetect, 1);
  EXPECT_EQ(s.nPrecursorItem, 1500u);
  EXPECT_EQ(s.nPrecursorMs, 100u);
  EXPECT_EQ(s.nRenderWindowMs, 70000u);
  EXPECT_EQ(s.nRenderAmountMs, 5u);

  MapStore saved;
  SaveSettings(saved, s);
  PluginSettings again{};
  LoadSettings(saved, again);
  // Comparing whole structs covers the fields not named above. It also shows that the raw 1500 is
  // saved rather than the derived 100, since otherwise nPrecursorItem would differ after
  // reloading.
  EXPECT_EQ(std::memcmp(&again, &s, sizeof s), 0);
  EXPECT_EQ(saved.values.at(1), 1u);
  EXPECT_EQ(saved.values.size(), 10u);
}

TEST(Settings, PrecursorComesFromItem8Between1And1000) {
  // Out-of-range items give the default 100 and are not clamped to the nearest limit: 1001 becomes
  // 100, not 1000.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 100},    {1, 1},      {250, 250},        {1000, 1000},
                                                 {1001, 100}, {1500, 100}, {0xFFFFFFFFu, 100}};
  for (const auto& [item, ms] : cases) EXPECT_EQ(PrecursorMs(item), ms) << item;
}

TEST(Settings, RenderDetectWord) {
  // The low byte holds the window and the high byte the amount, both in tens rounded up: 95 gives
  // 0x0A and 301 gives 0x1F, hence 0x1F0A. With detection on, a zero in either yields 0xFFFF.
  struct Case {
    uint8_t on;
    uint32_t window, amount;
    uint16_t word;
  } cases[] = {
      {0, 95, 301, 0x0000},  // off
      {1, 95, 301, 0x1F0A},  // ceil(9.5) = 10 low, ceil(30.1) = 31 high
      {1, 0, 301, 0xFFFF},          {1, 95, 0, 0xFFFF}, {1, 0, 0, 0xFFFF},
      {1, 10, 10, 0x0101},          {1, 1, 1, 0x0101},  {1, 2550, 2560, 0x00FF},  // 256 cut to 8 bits
      {1, 0xFFFFFFFFu, 20, 0x0200},  // (v + 9) / 10 in 32-bit arithmetic wraps
  };
  for (const Case& c : cases) {
    PluginSettings s{};
    s.bRenderDetect = c.on;
    s.nRenderWindowMs = c.window;
    s.nRenderAmountMs = c.amount;
    EXPECT_EQ(RenderDetectWord(s), c.word) << c.window << "/" << c.amount;
  }
}

// The bytes a registry query of a REG_SZ returns: UTF-16 text with its terminator.
struct Returned {
  char16_t text[15] = {};
  uint32_t bytes = 0;
  explicit Returned(const char16_t* s, bool withTerminator = true) {
    size_t n = 0;
    while (s[n] != 0 && n < 15) ++n;
    std::memcpy(text, s, n * 2);
    bytes = static_cast<uint32_t>((n + (withTerminator ? 1 : 0)) * 2);
    // Fifteen characters plus a terminator would be 32 bytes, more than text holds, so such a
    // string arrives without its terminator.
    if (bytes > 30) bytes = 30;
  }
};

TEST(EditorValues, PlayWaitAndSampleRate) {
  // Values outside lo..hi give the fallback, not the nearest limit. "5" would fail on length too:
  // with its terminator it is 4 bytes, whereas "10" reaches the required 6. Parsing skips blanks,
  // accepts a sign and stops at the first non-digit, so "  +300ms" is 300.
  struct Case {
    const char* name;
    bool queried;
    const char16_t* text;
    uint32_t lo, hi, fallback, expected;
  } cases[] = {
      {"PlayWait 5", true, u"5", kPlayWaitMin, kPlayWaitMax, kPlayWaitDefault, 200},
      {"PlayWait 1500", true, u"1500", kPlayWaitMin, kPlayWaitMax, kPlayWaitDefault, 1500},
      {"PlayWait 10", true, u"10", kPlayWaitMin, kPlayWaitMax, kPlayWaitDefault, 10},
      {"PlayWait 2001", true, u"2001", kPlayWaitMin, kPlayWaitMax, kPlayWaitDefault, 200},
      {"PlayWait -50", true, u"-50", kPlayWaitMin, kPlayWaitMax, kPlayWaitDefault, 200},
      {"PlayWait blanks and sign", true, u"  +300ms", kPlayWaitMin, kPlayWaitMax, kPlayWaitDefault, 300},
      {"PlayWait not a number", true, u"abc", kPlayWaitMin, kPlayWaitMax, kPlayWaitDefault, 200},
      {"SampleRate 48000", true, u"48000", kSampleRateMin, kSampleRateMax, kSampleRateDefault, 48000},
      {"SampleRate missing", false, u"", kSampleRateMin, kSampleRateMax, kSampleRateDefault, 44100},
      {"SampleRate 999", true, u"999", kSampleRateMin, kSampleRateMax, kSampleRateDefault, 44100},
      {"SampleRate 192000", true, u"192000", kSampleRateMin, kSampleRateMax, kSampleRateDefault, 192000},
      {"SampleRate huge", true, u"99999999999999999999", kSampleRateMin, kSampleRateMax, kSampleRateDefault,
       44100},
  };
  for (const Case& c : cases) {
    const Returned r(c.text);
    EXPECT_EQ(EditorDecimalValue(c.queried, r.text, r.bytes, c.lo, c.hi, c.fallback), c.expected) << c.name;
  }
}

TEST(EditorValues, FewerThanSixBytesGiveTheDefaultAndTheTextIsCutAtTheReturnedLength) {
  // "48" without terminator is 4 bytes: not taken, although the number would be in range.
  const Returned twoChars(u"48", false);
  EXPECT_EQ(EditorDecimalValue(true, twoChars.text, twoChars.bytes, 10, 2000, 200), 200u);
  // Only the first 6 bytes of "1234" came back: the text is "123".
  const Returned digits(u"1234", false);
  EXPECT_EQ(EditorDecimalValue(true, digits.text, 6, 10, 2000, 200), 123u);
  // An odd byte count cuts at the last whole character.
  EXPECT_EQ(EditorDecimalValue(true, digits.text, 7, 10, 2000, 200), 123u);
  // A buffer full of digits with no terminator stays inside the 30 bytes.
  const Returned full(u"000000000000150");
  // The significant digits sit in the last three places, so losing the final character would give
  // 15, which is still in range and would expose the error.
  EXPECT_EQ(EditorDecimalValue(true, full.text, 30, 10, 2000, 200), 150u);
}

}  // namespace
}  // namespace q3t::plugin
