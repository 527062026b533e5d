// The registry shell of the settings, in a subkey of its own, and the editor's values under a
// generation no editor uses.
#include "plugin/base/win32/settings_registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace q3t::plugin {
namespace {

// Checks RegistrySettingsStore and the ReadEditor functions against the real current-user hive,
// planting values with the Win32 API and reading them through the code under test, or the reverse
// for Write. The two fixtures keep to separate subtrees, one key carrying the process id and the
// other the generation 97. Each fixture deletes its tree after a test, so the next one starts
// without a key and the default cases hold.
class SettingsRegistry : public testing::Test {
 protected:
  void SetUp() override {
    std::swprintf(key_, 96, L"Software\\Q3TavoTest\\plugcore_settings_%lu", GetCurrentProcessId());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Q3TavoTest"); }

  // Bypasses the store, so a test can plant types and sizes that differ from the DWORDs Write
  // produces.
  void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  wchar_t key_[96];
};

TEST_F(SettingsRegistry, MissingKeyGivesDefaultsAndWritesAreDwordsNamedByItem) {
  RegistrySettingsStore store(key_);
  EXPECT_EQ(store.Read(kItemPrecursorMs, 77), 77u);
  PluginSettings loaded{};
  LoadSettings(store, loaded);
  EXPECT_EQ(loaded.bFollowMixer, 1);
  EXPECT_EQ(loaded.bDebugLog, 0);
  // The default of LoadSettings, unlike the 77 above, which was merely the fallback passed to Read
  // for the same missing value.
  EXPECT_EQ(loaded.nPrecursorMs, 100u);

  ASSERT_TRUE(store.Write(kItemRenderWindowMs, 1500));
  EXPECT_EQ(store.Read(kItemRenderWindowMs, 0), 1500u);
  HKEY key;
  // Reads back without the store to pin the stored form: this item's value is named "000C".
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key_, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, L"000C", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 1500u);
}

TEST_F(SettingsRegistry, OnlyFourByteValuesCountWhateverTheirType) {
  const BYTE two[2] = {1, 0};
  SetRaw(L"0008", REG_BINARY, two, sizeof two);
  const BYTE four[4] = {0x10, 0x27, 0, 0};  // 10000
  SetRaw(L"0010", REG_BINARY, four, sizeof four);
  // Reading just the low four bytes would give 5. The fallback of 1 shows that the eight-byte
  // value is rejected whole.
  const BYTE eight[8] = {5, 0, 0, 0, 0, 0, 0, 0};
  SetRaw(L"0001", REG_QWORD, eight, sizeof eight);
  RegistrySettingsStore store(key_);
  EXPECT_EQ(store.Read(kItemPrecursorMs, 42), 42u);
  EXPECT_EQ(store.Read(kItemRenderAmountMs, 0), 10000u);
  EXPECT_EQ(store.Read(kItemStartMixer, 1), 1u);
}

class EditorRegistry : public testing::Test {
 protected:
  static constexpr uint32_t kGeneration = 97;
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\VOCALOID97"); }

  static void SetText(const wchar_t* subkey, const wchar_t* name, const wchar_t* text) {
    std::wstring path = std::wstring(L"SOFTWARE\\VOCALOID97\\") + subkey;
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: "48000" takes 6 * 2 = 12.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(EditorRegistry, PlayWaitAndSampleRate) {
  EXPECT_EQ(ReadEditorPlayWait(kGeneration), 200u);      // no key
  EXPECT_EQ(ReadEditorSampleRate(kGeneration), 44100u);  // no key
  // A stored 5 reads as 200, the same as no key at all, while 1500 below passes through unchanged.
  SetText(L"VOCALOID Editor\\System", L"PlayWait", L"5");
  EXPECT_EQ(ReadEditorPlayWait(kGeneration), 200u);
  SetText(L"VOCALOID Editor\\System", L"PlayWait", L"1500");
  EXPECT_EQ(ReadEditorPlayWait(kGeneration), 1500u);
  EXPECT_EQ(ReadEditorSampleRate(kGeneration), 44100u);  // key missing, other key present
  SetText(L"VOCALOID Editor\\Synthesis", L"SampleRate", L"48000");
  EXPECT_EQ(ReadEditorSampleRate(kGeneration), 48000u);
  // 19 digits and the null make 20 * 2 = 40 bytes, so the result falls back to 44100 instead of a
  // truncated number.
  SetText(L"VOCALOID Editor\\Synthesis", L"SampleRate", L"0123456789012345678");  // longer than 30 bytes
  EXPECT_EQ(ReadEditorSampleRate(kGeneration), 44100u);
}

}  // namespace
}  // namespace q3t::plugin
