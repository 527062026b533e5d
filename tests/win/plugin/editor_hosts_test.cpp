// q3tVst.dll loaded by stand-ins of the editor's executable: names of generations 3, 4 and 5 in
// either case, product versions on both sides of the supported range, with and without the
// editor's audio module. Each host runs as its own process (the module pins itself).
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "plugin/base/settings.h"
#include "plugin_host.h"

namespace q3t::plugin::test {
namespace {

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Runs plugin_hosts\<folder>\<exe> and returns its result lines as key -> value (the last
// caption and text of any box).
std::map<std::string, std::wstring> RunHost(const std::wstring& folder, const std::wstring& exe,
                                            const std::wstring& audioModule) {
  const std::wstring dir = ProgramFolder() + L"plugin_hosts\\" + folder + L"\\";
  const std::wstring result = dir + L"result" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  DeleteFileW(result.c_str());
  std::wstring command = L"\"" + dir + exe + L"\" \"" + ProgramFolder() + L"q3tVst.dll\" " + audioModule +
                         L" \"" + result + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::map<std::string, std::wstring> lines;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                      &process)) {
    ADD_FAILURE() << "cannot start host, error " << GetLastError();
    return lines;
  }
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream in(std::string(result.begin(), result.end()));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) lines[line.substr(0, eq)] = Wide(line.substr(eq + 1));
  }
  return lines;
}

constexpr wchar_t kCaption[] = L"Q3Tavo ReWire Synchronizer";
constexpr wchar_t kTooOld[] =
    L"This version of VOCALOID Editor is not supported. Please update VOCALOID Editor to newer than version "
    L"3.0.3.0.";

TEST(EditorHosts, GenerationHostCheckAndVersionWarning) {
  const struct {
    const wchar_t* folder;
    const wchar_t* exe;
    const wchar_t* audio;
    const wchar_t* block;    // "block3", "block4" or "block5": the generation's link block exists
    const wchar_t* message;  // null: no box
    const wchar_t* hooked;   // the audio module's wave-out imports were rewritten
  } cases[] = {
      {L"v3029", L"VOCALOID3.exe", L"DSCL3.dll", L"block3", kTooOld, L"1"},
      {L"v3030", L"VOCALOID3.exe", L"DSCL3.dll", L"block3", nullptr, L"1"},
      {L"vlower", L"vocaloid3.EXE", L"DSCL3.dll", L"block3", nullptr, L"1"},
      {L"v4065", L"VOCALOID4.exe", L"DSCL4.dll", L"block4", kTooOld, L"1"},
      {L"v4066", L"VOCALOID4.exe", L"DSCL4.dll", L"block4", nullptr, L"1"},
      {L"v5000", L"VOCALOID5.exe", L"DSCL5.dll", L"block5", nullptr, L"1"},
      // Not the editor (a plug-in scanner): generation 3, link joined, nothing rewritten, no message.
      {L"scan", L"scanhost.exe", L"DSCL3.dll", L"block3", nullptr, L"0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.folder, c.folder + wcslen(c.folder)));
    auto r = RunHost(c.folder, c.exe, c.audio);
    EXPECT_EQ(r["loaded"], L"1");
    EXPECT_EQ(r["hooked"], c.hooked);
    EXPECT_EQ(r["effect"], L"1");
    EXPECT_EQ(r["name"], kCaption);
    if (c.block != nullptr) {
      EXPECT_EQ(r[std::string(c.block, c.block + 6)], L"1");
    }
    if (c.message != nullptr) {
      EXPECT_EQ(r["boxes"], L"1");
      EXPECT_EQ(r["caption"], kCaption);
      EXPECT_EQ(r["text"], c.message);
    } else {
      EXPECT_EQ(r["boxes"], L"0");
    }
  }
}

TEST(EditorHosts, WithoutItsAudioModuleTheEditorRefusesThePlugInWithAMessage) {
  auto r = RunHost(L"v5000", L"VOCALOID5.exe", L"-");
  EXPECT_EQ(r["loaded"], L"0");
  EXPECT_EQ(r["effect"], L"0");
  EXPECT_EQ(r["block5"], L"0");  // the failed attach left no link behind
  EXPECT_EQ(r["boxes"], L"1");
  EXPECT_EQ(r["caption"], kCaption);
  EXPECT_EQ(r["text"], L"Failed to intervene in VOCALOID Editor.");
}

// The sibling VST edition's keys decide the names the effect reports. The keys are the product's
// own; each case puts back what it made.
TEST(EditorHosts, SiblingEditionNamesFollowItsUninstallKeyAndTheUsersChoice) {
  const wchar_t* uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Q3TavoVST";
  const wchar_t* sibling = L"Software\\Q3TavoVST";
  const struct {
    bool installed;
    bool keepValue;  // "ReWireaApearance" = 1
    const wchar_t* name;
  } cases[] = {
      {true, false, L"Q3Tavo (Vocaloid3 Synchronizer)"},
      {true, true, L"Q3Tavo ReWire Synchronizer"},
      {false, true, L"Q3Tavo ReWire Synchronizer"},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    if (c.installed) {
      ASSERT_EQ(
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, uninstall, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
          ERROR_SUCCESS);
      RegCloseKey(key);
    }
    if (c.keepValue) {
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sibling, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      const DWORD one = 1;
      RegSetValueExW(key, L"ReWireaApearance", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
      RegCloseKey(key);
    }
    auto r = RunHost(L"scan", L"scanhost.exe", L"DSCL3.dll");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, uninstall);
    RegDeleteKeyW(HKEY_CURRENT_USER, sibling);
    EXPECT_EQ(r["name"], c.name) << c.installed << c.keepValue;
  }
}

// With the debug-log item on, the effect's construction and destruction are logged with the
// instance's address. The child's temporary folder (where the log goes) is a folder of this test.
TEST(EditorHosts, EffectLifetimeIsLoggedWhenTheDebugLogIsOn) {
  const std::wstring temp =
      ProgramFolder() + L"plugin_hosts\\log" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(temp.c_str(), nullptr);
  DeleteFileW((temp + L"Q3Tavo.log").c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD previous = 0, size = sizeof previous;
  const bool hadValue = RegQueryValueExW(key, L"0006", nullptr, nullptr, reinterpret_cast<BYTE*>(&previous),
                                         &size) == ERROR_SUCCESS;
  const DWORD on = 1;
  RegSetValueExW(key, L"0006", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  wchar_t oldTmp[MAX_PATH] = {}, oldTemp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH);
  GetEnvironmentVariableW(L"TEMP", oldTemp, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.c_str());

  auto r = RunHost(L"scan", L"scanhost.exe", L"DSCL3.dll");

  SetEnvironmentVariableW(L"TMP", oldTmp);
  SetEnvironmentVariableW(L"TEMP", oldTemp);
  if (hadValue) {
    RegSetValueExW(key, L"0006", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous), sizeof previous);
  } else {
    RegDeleteValueW(key, L"0006");
  }
  RegCloseKey(key);

  EXPECT_EQ(r["effect"], L"1");
  std::ifstream in(std::string(temp.begin(), temp.end()) + "Q3Tavo.log", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  const size_t made = text.find(" AEFX::AEFX()=0x");
  const size_t gone = text.find(" AEFX::~AEFX()=0x");
  ASSERT_NE(made, std::string::npos) << text;
  ASSERT_NE(gone, std::string::npos) << text;
  EXPECT_LT(made, gone);
  // The same eight-digit address in both entries.
  const std::string address = text.substr(made + 16, 8);
  EXPECT_EQ(address.find_first_not_of("0123456789abcdef"), std::string::npos) << address;
  EXPECT_EQ(text.substr(gone + 17, 8), address);
}

TEST(EditorHosts, JapaneseWarning) {
  auto r = RunHost(L"v3029", L"VOCALOID3.exe", L"DSCL3.dll");
  EXPECT_EQ(r["loaded"], L"1");
  EXPECT_EQ(r["boxes"], L"1");
  EXPECT_EQ(r["caption"], kCaption);
  EXPECT_NE(r["text"].find(L"\u540C\u671F\u518D\u751F"), std::wstring::npos);  // synchronised playback
  EXPECT_NE(r["text"].find(L"3.0.3.0"), std::wstring::npos);
}

}  // namespace
}  // namespace q3t::plugin::test
