// The simulated editor under Wine: as a VST 2 host on its own (with a pass-through fixture), playing
// through a real wave-out device, and with the real q3tVst.dll inside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <optional>

#include "common/link_names.h"
#include "common/linkblock.h"
#include "interfaces/vocaloid/editor_surface.h"
#include "testbed/editor/core/project.h"
#include "tests/win/editor/editor_run.h"

namespace q3t::editortest {
namespace {

// The quotes keep a folder with spaces together as one argument.
std::wstring PluginsArg() { return L"--plugins-dir \"" + BinFolder() + L"\""; }

// Builds a registry path by putting the generation number g into the format; sub, when given, is
// added as a further level below it.
std::wstring Key(const wchar_t* format, unsigned g, const wchar_t* sub = nullptr) {
  wchar_t text[160];
  std::swprintf(text, 160, format, g);
  std::wstring k = text;
  if (sub != nullptr) k += std::wstring(L"\\") + sub;
  return k;
}

// Gives nullopt when the value can't be read, which includes a missing key. A value of another
// type gives a marker text instead, so a comparison fails visibly and the value isn't mistaken for
// an absent one.
std::optional<std::wstring> RegText(HKEY root, const std::wstring& key, const wchar_t* value) {
  wchar_t buffer[520] = {};
  DWORD bytes = sizeof buffer - 2;
  DWORD type = 0;
  // Accepting any type is what lets the next line see a wrong one; restricting it to text would
  // make the call fail as if nothing were there.
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_ANY, &type, buffer, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ) return std::wstring(L"<not REG_SZ>");
  return std::wstring(buffer);
}

// Puts a registry text value back as it was before the test.
struct RegRestore {
  HKEY root;
  std::wstring key;
  const wchar_t* value;
  std::optional<std::wstring> before;
  // Reads the old value at once, so it must be constructed before the run that changes it.
  RegRestore(HKEY r, std::wstring k, const wchar_t* v) : root(r), key(std::move(k)), value(v) {
    before = RegText(root, key, value);
  }
  ~RegRestore() {
    HKEY h = nullptr;
    // Opens the key without creating it: if the key doesn't exist, there is no value to put back.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    if (before) {
      // The size is in bytes and includes the terminator: "48000" takes (5 + 1) * 2 = 12. A value
      // that was absent before is deleted instead, though a key created by the run stays.
      RegSetValueExW(h, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(before->c_str()),
                     static_cast<DWORD>((before->size() + 1) * 2));
    } else {
      RegDeleteValueW(h, value);
    }
    RegCloseKey(h);
  }
};

// Keeps the low byte of each character without any code page conversion, which is enough for the
// ASCII names and paths compared here.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c);
  return s;
}

// Wine workaround: without a window manager, Wine's X11 driver waits 2 s for every managed top-level
// window it destroys (the frame at close, each message box answered). The simulated editor's
// programs are told to keep their windows unmanaged for the duration of these tests; Windows
// ignores the key.
class UnmanagedEditorWindows : public ::testing::Environment {
 public:
  // Runs once before the first test, since Wine reads the setting when a program starts. A key
  // that can't be created is passed over, and the tests then only take longer.
  void SetUp() override {
    for (const wchar_t* exe : kPrograms) {
      HKEY h = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, Key(exe).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h,
                          nullptr) == ERROR_SUCCESS) {
        // 4 bytes: the letter N and its terminator, two bytes each.
        RegSetValueExW(h, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 4);
        RegCloseKey(h);
      }
    }
  }
  void TearDown() override {
    for (const wchar_t* exe : kPrograms) {
      // The inner key goes first, because RegDeleteKeyW refuses a key that still has subkeys.
      RegDeleteKeyW(HKEY_CURRENT_USER, Key(exe).c_str());
      RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Wine\\AppDefaults\\") + exe).c_str());
    }
  }

 private:
  // Wine looks these up by file name without the folder, so the entries also cover the copies in
  // the version folders.
  static constexpr const wchar_t* kPrograms[] = {L"VOCALOID3.exe", L"VOCALOID4.exe", L"VstScan.exe"};
  static std::wstring Key(const wchar_t* exe) {
    return std::wstring(L"Software\\Wine\\AppDefaults\\") + exe + L"\\X11 Driver";
  }
};
::testing::Environment* const g_unmanaged = ::testing::AddGlobalTestEnvironment(new UnmanagedEditorWindows);

// ---------------------------------------------------------------- host side, fixture effect

TEST(EditorHost, RestoresEveryParameterOfEveryInsertFromItsProject) {
  TempFolder tmp;
  const std::wstring project = tmp.File(L"song.vpr");
  // The first run sets a value in each of three inserts and saves. --set-param counts inserts from
  // 1 and parameters from 0, so 2,268 is the last of the second insert's 269 parameters.
  EditorRun first = RunEditor(L"VOCALOID3.exe",
                              PluginsArg() +
                                  L" --tracks 2 --insert 1,passthru.dll --insert 2,passthru.dll"
                                  L" --insert master,passthru.dll --set-param 1,0,0.25"
                                  L" --set-param 2,268,#5 --set-param 3,100,1 --save \"" +
                                  project + L"\"",
                              tmp.File(L"first.txt"));
  ASSERT_TRUE(first.finished);
  EXPECT_EQ(first.exitCode, 0u) << first.report.Diagnostics();

  // The file holds what the effects read back, per insert and in insert order.
  std::string text, error;
  ASSERT_TRUE(ReadText(project, text));
  testbed::Project saved;
  // Parsing the file here checks the saved text by itself, so an error in saving can be told from
  // one in loading.
  ASSERT_TRUE(testbed::ParseProject(text, saved, error)) << error;
  EXPECT_EQ(saved.tracks, 2);
  ASSERT_EQ(saved.effects.size(), 3u);
  const int targets[] = {1, 2, testbed::kMasterTarget};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(saved.effects[k].target, targets[k]);
    EXPECT_EQ(saved.effects[k].dll, "passthru.dll");
    ASSERT_EQ(saved.effects[k].params.size(), 269u);
  }
  EXPECT_EQ(saved.effects[0].params[0], 0.25f);
  // "#5" on the command line stands for 5/65536. The divisor is a power of two, so the float is
  // exact and can be compared with ==.
  EXPECT_EQ(saved.effects[1].params[268], 5.0f / 65536);
  EXPECT_EQ(saved.effects[2].params[100], 1.0f);

  // This run names no tracks, inserts or parameters, so whatever it reports about them came from
  // the project.
  EditorRun second =
      RunEditor(L"VOCALOID3.exe", PluginsArg() + L" --project \"" + project + L"\"", tmp.File(L"second.txt"));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0u) << second.report.Diagnostics();
  EXPECT_EQ(second.report.One("frame"), "VOCALOID3 Editor - song.vpr");
  ASSERT_EQ(second.report.All("instance").size(), 3u);
  // rfind with position 0 tests for a prefix, leaving the remainder of the line open.
  EXPECT_EQ(second.report.All("instance")[2].rfind("3 target master dll passthru.dll params 269", 0), 0u);
  for (int k = 1; k <= 3; ++k) {
    for (int i = 0; i < 269; ++i) {
      // Instances count from 1 but the vector from 0. The comparison is exact, so neither the
      // project nor the report may round a value.
      float want = saved.effects[static_cast<size_t>(k) - 1].params[static_cast<size_t>(i)];
      ASSERT_EQ(second.report.Param(k, i), want) << "instance " << k << " parameter " << i;
    }
  }
}

TEST(EditorHost, FailuresAreReportedAndFailTheRun) {
  TempFolder tmp;
  const std::wstring bad = tmp.File(L"bad.vpr");
  HANDLE f = CreateFileW(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // The count 99 is on the second line, which is where the expected failure message places it.
  const char body[] = "VOCALOID-SIM-PROJECT 1\ntracks 99\n";
  DWORD put = 0;
  // Leaves out the array's terminating zero, which is not part of the file.
  WriteFile(f, body, sizeof body - 1, &put, nullptr);
  // The file was opened without sharing, so the editor could not read it before this.
  CloseHandle(f);
  EditorRun badProject =
      RunEditor(L"VOCALOID3.exe", PluginsArg() + L" --project \"" + bad + L"\"", tmp.File(L"r1.txt"));
  ASSERT_TRUE(badProject.finished);
  EXPECT_EQ(badProject.exitCode, 1u);
  EXPECT_EQ(badProject.report.All("failure"),
            std::vector<std::string>{"project " + Narrow(bad) + ": line 2: bad track count"});

  // Every failing step is reported, in order, and the steps after it still run.
  EditorRun steps = RunEditor(L"VOCALOID3.exe",
                              PluginsArg() +
                                  L" --tracks 2 --insert nosuch.dll --insert 3,passthru.dll"
                                  L" --insert passthru.dll --set-param 2,0,0 --set-param 1,269,0",
                              tmp.File(L"r2.txt"));
  ASSERT_TRUE(steps.finished);
  EXPECT_EQ(steps.exitCode, 1u);
  // 126 is the system's code for a module not found. There are two tracks, so track 3 doesn't
  // exist. The third insert works and becomes instance 1, so 2,0 names a missing instance and
  // 1,269 is one past the last parameter, 268.
  const std::vector<std::string> want = {
      "insert nosuch.dll: LoadLibrary failed with 126",
      "insert 3: no such track",
      "set-param 2,0: no such parameter",
      "set-param 1,269: no such parameter",
  };
  EXPECT_EQ(steps.report.All("failure"), want);
  // Two of the three inserts failed, and only the good one may leave an instance.
  EXPECT_EQ(steps.report.All("instance").size(), 1u);
}

// Reads the titles while the editor is up and checks them after it has gone. A failed ASSERT in
// the callback leaves only the callback, so RunEditor still closes the editor.
TEST(EditorHost, WindowsCarryTheGenerationAndProjectAndCloseTheEditor) {
  for (unsigned g : {3u, 4u}) {
    TempFolder tmp;
    std::wstring title, client, children;
    EditorRun run =
        RunEditor(L"VOCALOID" + std::to_wstring(g) + L".exe", L"", tmp.File(L"r.txt"), [&](DWORD pid) {
          HWND frame = FrameOf(pid);
          ASSERT_NE(frame, nullptr);
          wchar_t text[256] = {};
          GetWindowTextW(frame, text, 256);
          title = text;
          HWND mdi = FindWindowExW(frame, nullptr, editor::kMdiClientClass, nullptr);
          ASSERT_NE(mdi, nullptr);
          // Walks the document windows in their stacking order, which the test does not rely on.
          // The ";" after each title lets the later searches match a title up to its end.
          for (HWND c = GetWindow(mdi, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            GetWindowTextW(c, text, 256);
            children += std::wstring(text) + L";";
          }
        });
    ASSERT_TRUE(run.finished) << "the frame's close did not end the editor";
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(title, L"VOCALOID" + std::to_wstring(g) + L" Editor - Untitled");
    EXPECT_NE(children.find(L"TRACK EDITOR - Untitled;"), std::wstring::npos) << children;
    EXPECT_NE(children.find(L"MUSICAL EDITOR - Untitled;"), std::wstring::npos) << children;
  }
}

// Generation 4 is run with new settings, which must turn up under its own keys, while generation
// 3's sample rate stays as it was.
TEST(EditorHost, SettingsAndRegistrationAreTheGenerationsOwn) {
  const std::wstring rate4 = Key(editor::kUserKeyFormat, 4, editor::kSynthesisSubkey);
  const std::wstring wait4 = Key(editor::kUserKeyFormat, 4, editor::kSystemSubkey);
  const std::wstring rate3 = Key(editor::kUserKeyFormat, 3, editor::kSynthesisSubkey);
  // These restorers must stand before the first run. They put the values back even when an ASSERT
  // leaves the test early.
  RegRestore r1(HKEY_CURRENT_USER, rate4, editor::kSampleRateValue);
  RegRestore r2(HKEY_CURRENT_USER, wait4, editor::kPlayWaitValue);
  RegRestore r3(HKEY_LOCAL_MACHINE, Key(editor::kCommonKeyFormat, 4), editor::kRootPathValue);
  RegRestore r4(HKEY_LOCAL_MACHINE, Key(editor::kVstPluginsKeyFormat, 4), editor::kVstPluginsPathValue);
  const std::wstring recent4 = Key(editor::kUserKeyFormat, 4, editor::kRecentDirSubkey);
  RegRestore r5(HKEY_CURRENT_USER, recent4, editor::kRecentFileValue);
  const std::optional<std::wstring> rate3Before = RegText(HKEY_CURRENT_USER, rate3, editor::kSampleRateValue);

  TempFolder tmp;
  EditorRun run =
      RunEditor(L"VOCALOID4.exe", PluginsArg() + L" --register --sample-rate 48000 --play-wait 1500",
                tmp.File(L"r.txt"));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u) << run.report.Diagnostics();
  EXPECT_EQ(run.report.One("sample-rate"), "48000");
  EXPECT_EQ(run.report.One("play-wait"), "1500");
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, rate4, editor::kSampleRateValue), std::wstring(L"48000"));
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, wait4, editor::kPlayWaitValue), std::wstring(L"1500"));
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, Key(editor::kCommonKeyFormat, 4), editor::kRootPathValue),
            BinFolder());
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, Key(editor::kVstPluginsKeyFormat, 4), editor::kVstPluginsPathValue),
            BinFolder());
  // Compares optionals, so a value that was absent before must still be absent.
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, rate3, editor::kSampleRateValue), rate3Before);

  // Without --plugins-dir the editor finds its plug-ins where the registry says.
  // ... and remembers the folder of the project it saved.
  EditorRun byRegistry = RunEditor(
      L"VOCALOID4.exe", L"--insert passthru.dll --save \"" + tmp.File(L"p.vpr") + L"\"", tmp.File(L"r2.txt"));
  ASSERT_TRUE(byRegistry.finished);
  EXPECT_EQ(byRegistry.exitCode, 0u) << byRegistry.report.Diagnostics();
  EXPECT_EQ(byRegistry.report.All("instance").size(), 1u);
  EXPECT_EQ(byRegistry.report.One("generation"), "4");
  EXPECT_EQ(byRegistry.report.One("root-path"), Narrow(BinFolder()));
  // Only the folder is remembered, without the file name and without a trailing backslash.
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, recent4, editor::kRecentFileValue), tmp.path);
}

TEST(EditorHost, PlayWithoutASoundDeviceReportsTheFailedOpen) {
  // Needs a session without a wave-out device, whereas the EditorPlay test below expects exactly
  // one, so the two can't pass in the same setup.
  TempFolder tmp;
  EditorRun run = RunEditor(L"VOCALOID3.exe", PluginsArg() + L" --insert passthru.dll --play-seconds 0.2",
                            tmp.File(L"r.txt"));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1u);
  // The first call fails and no block is written. The text stops before the result number, so any
  // error code will do.
  EXPECT_EQ(run.report.One("play").rfind("frames 0 written 0 done 0 failed-call 1 mmresult ", 0), 0u)
      << run.report.One("play");
  EXPECT_NE(run.report.One("play-error"), "");
}

// ---------------------------------------------------------------- playback through a device

TEST(EditorPlay, EveryBlockGoesThroughTheEffectsAndEveryBufferComesBack) {
  // One second at 44100 frames is exactly 10 blocks of 4410. A quarter second is 11025 frames: 11
  // blocks of 1000 and a last one of 25.
  struct Case {
    int block, buffers;
    const wchar_t* seconds;
    uint32_t frames;
  } cases[] = {
      {4410, 4, L"1", 44100}, {1000, 2, L"0.25", 11025},  // the last block is short
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    EditorRun run = RunEditor(L"VOCALOID3.exe",
                              PluginsArg() +
                                  L" --tracks 2 --insert 1,passthru.dll --insert master,passthru.dll"
                                  L" --block " +
                                  std::to_wstring(c.block) + L" --buffers " + std::to_wstring(c.buffers) +
                                  L" --play-seconds " + c.seconds,
                              tmp.File(L"r.txt"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.report.Diagnostics();
    EXPECT_EQ(run.report.One("wave-devices").rfind("1 ", 0), 0u);
    // Rounds up so that the short last block counts: (11025 + 999) / 1000 = 12.
    uint32_t blocks = (c.frames + static_cast<uint32_t>(c.block) - 1) / static_cast<uint32_t>(c.block);
    char want[160];
    // Written and done must both equal the block count: no buffer may be lost, though a few
    // buffers carry all the blocks in turn. The position is in bytes at 4 per frame, so 44100
    // frames end at 176400.
    std::snprintf(want, sizeof want,
                  "frames %u written %u done %u failed-call 0 mmresult 0 position-result 0 position %u",
                  c.frames, blocks, blocks, c.frames * 4);
    EXPECT_EQ(run.report.One("play"), want);
    // One impulse per beat (every 22050 frames from 0); an effect processing before mains on, or
    // not passing its input through, would silence them.
    EXPECT_EQ(run.report.One("rendered-impulses"), std::to_string((c.frames + 22049) / 22050));
  }
}

#ifdef Q3T_HAVE_PLUGIN
// With no device module connected, the plug-in's wave-out replacements hand the editor's stream to
// the real device, and its effects pass the audio through unchanged.
TEST(EditorPlay, ThroughThePlugInsReplacementsWithoutADeviceModule) {
  TempFolder tmp;
  EditorRun run = RunEditor(L"VOCALOID3.exe",
                            PluginsArg() +
                                L" --tracks 2 --insert 1,q3tVst.dll --insert 2,q3tVst.dll"
                                L" --insert master,q3tVst.dll --play-seconds 1",
                            tmp.File(L"r.txt"));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u) << run.report.Diagnostics();
  // The report names the module that now holds the editor's waveOutOpen import. Without this check
  // the playback results could also come from an editor whose imports were never replaced.
  EXPECT_EQ(run.report.Imports()["waveOutOpen"], "q3tVst.dll");
  // The same figures as for the pass-through fixture with 10 blocks, so the detour through the
  // plug-in costs neither blocks nor position.
  EXPECT_EQ(run.report.One("play"),
            "frames 44100 written 10 done 10 failed-call 0 mmresult 0 position-result 0 position 176400");
  EXPECT_EQ(run.report.One("rendered-impulses"), "2");
}
#endif

// ---------------------------------------------------------------- the real plug-in

#ifdef Q3T_HAVE_PLUGIN

constexpr int kBusParam = 262;
// The score path lies in parameters 2 to 260, one character in each, which gives room for 259.
// Parameter 261 follows as the commit.
constexpr int kPathFirst = 2;
constexpr int kPathCommit = 261;
constexpr char kUnsupported[] =
    "This version of VOCALOID Editor is not supported. Please update VOCALOID Editor to newer than version "
    "3.0.3.0.";
constexpr char kCaption[] = "Q3Tavo ReWire Synchronizer";

// Undoes the division by 65536: a parameter of 5/65536 gives 5. Rounding absorbs any small error
// in the reported float.
int Bus(const Report& r, int instance) {
  return static_cast<int>(std::lround(r.Param(instance, kBusParam) * 65536));
}

// Writes all the path parameters of one instance in rising order, so the commit comes after the
// characters. For instance 2 a path starting with "C:" begins with 2,2,#67 and 2,3,#58. Positions
// past the end of the path are set to 0, which also ends it for PathOf.
std::wstring PathParams(int instance, const std::wstring& path) {
  std::wstring args;
  for (int i = kPathFirst; i <= kPathCommit; ++i) {
    size_t k = static_cast<size_t>(i - kPathFirst);
    unsigned n = k < path.size() ? path[k] : 0;
    args +=
        L" --set-param " + std::to_wstring(instance) + L"," + std::to_wstring(i) + L",#" + std::to_wstring(n);
  }
  return args;
}

// Reads the characters back up to the first 0. The loop stops before the commit parameter, which
// holds no character.
std::wstring PathOf(const Report& r, int instance) {
  std::wstring path;
  for (int i = kPathFirst; i < kPathCommit; ++i) {
    long n = std::lround(r.Param(instance, i) * 65536);
    if (n == 0) break;
    path += static_cast<wchar_t>(n);
  }
  return path;
}

TEST(EditorPlugin, LoadsAttachesToItsGenerationsLinkAndRewritesTheAudioModule) {
  for (unsigned g : {3u, 4u}) {
    SCOPED_TRACE(g);
    LinkNames names{};
    BuildLinkNames(g, names);
    // Holding this generation's link mutex keeps the plug-in's attach, and with it the editor's first
    // insert, waiting: the plug-in joins the link of the editor's own generation.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, names.szMutex);
    ASSERT_NE(mutex, nullptr);
    // CreateMutexW grants ownership only if it creates the mutex. If the mutex already existed, it
    // has to be waited for.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      DWORD w = WaitForSingleObject(mutex, 10000);
      // An abandoned mutex, left by a thread that ended while holding it, is owned after the wait
      // as well.
      ASSERT_TRUE(w == WAIT_OBJECT_0 || w == WAIT_ABANDONED);
    }
    bool waitedForMutex = false;
    TempFolder tmp;
    uint8_t layout = 0;
    bool mapped = false;
    EditorRun run = RunEditor(
        L"VOCALOID" + std::to_wstring(g) + L".exe",
        PluginsArg() +
            L" --tracks 2 --insert 1,q3tVst.dll --insert 2,q3tVst.dll --insert master,q3tVst.dll"
            L" --set-param 1,262,#16",
        tmp.File(L"r.txt"),
        [&](DWORD) {
          // Must be looked at while the editor is still running, because the mapping disappears
          // with its last handle.
          HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, names.szBlock);
          if (m == nullptr) return;
          auto* b = static_cast<const LINKBLOCK*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
          if (b != nullptr) {
            mapped = true;
            layout = b->bLayoutVersion;
            UnmapViewOfFile(b);
          }
          CloseHandle(m);
        },
        [&](HANDLE ready) {
          // The ready event has to stay unset for 700 ms while the test holds the mutex. RunEditor
          // calls this on the test's own thread, which matters because only the thread that owns a
          // mutex can release it.
          waitedForMutex = WaitForSingleObject(ready, 700) == WAIT_TIMEOUT;
          ReleaseMutex(mutex);
        });
    CloseHandle(mutex);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.report.Diagnostics();
    EXPECT_TRUE(waitedForMutex) << "the editor did not wait for the link mutex of generation " << g;
    ASSERT_TRUE(mapped) << "no link block named for generation " << g;
    EXPECT_EQ(layout, kLayoutVersion);
    const std::vector<std::string> instances = run.report.All("instance");
    ASSERT_EQ(instances.size(), 3u);
    for (const std::string& i : instances) {
      EXPECT_NE(i.find("dll q3tVst.dll params 269 "), std::string::npos) << i;
      EXPECT_NE(i.find("uniqueid 0x77393033"), std::string::npos) << i;
    }
    // The bus set as #16 on instance 1 reads back unchanged through the real plug-in.
    EXPECT_EQ(Bus(run.report, 1), 16);
    for (const auto& [name, holder] : run.report.Imports()) EXPECT_EQ(holder, "q3tVst.dll") << name;
    // Together with the loop above this proves that all 23 imports were replaced; an empty list
    // would pass the loop alone.
    EXPECT_EQ(run.report.Imports().size(), 23u);
    EXPECT_TRUE(run.report.All("message").empty()) << run.report.One("message");
  }
}

TEST(EditorPlugin, ProjectSavedWithBusAndScorePathReopensWithBothInEveryInstance) {
  TempFolder tmp;
  const std::wstring project = tmp.File(L"song.vpr");
  // The accented letters lie outside ASCII (0xE9 is sent as #233), so the path would come back
  // changed if it were narrowed to 7 bits on the way.
  const std::wstring score = L"C:\\scores\\Lied \x00e9t\x00e9.vsqx";
  EditorRun first = RunEditor(L"VOCALOID3.exe",
                              PluginsArg() +
                                  L" --tracks 2 --insert 1,q3tVst.dll --insert 2,q3tVst.dll"
                                  L" --insert master,q3tVst.dll --set-param 1,262,#5"
                                  L" --set-param 2,262,#5 --set-param 3,262,#5" +
                                  PathParams(2, score) + L" --save \"" + project + L"\"",
                              tmp.File(L"first.txt"));
  ASSERT_TRUE(first.finished);
  EXPECT_EQ(first.exitCode, 0u) << first.report.Diagnostics();
  // Only instance 2 was given the path, so finding it in 1 and 3 shows that a commit reaches the
  // other instances of the same process. The bus, by contrast, was set in all three.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(PathOf(first.report, k), score) << "commit reached instance " << k;

  // Sets no parameters, so the bus and the path can only come from the project file.
  EditorRun second =
      RunEditor(L"VOCALOID3.exe", PluginsArg() + L" --project \"" + project + L"\"", tmp.File(L"second.txt"));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0u) << second.report.Diagnostics();
  ASSERT_EQ(second.report.All("instance").size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(Bus(second.report, k), 5) << "instance " << k;
    EXPECT_EQ(PathOf(second.report, k), score) << "instance " << k;
  }
}

TEST(EditorPlugin, EditorVersionsBelowTheSupportedOnesAreToldOnce) {
  struct Case {
    const wchar_t* exe;
    bool warned;
  } cases[] = {
      {L"editor-3.0.2.9\\VOCALOID3.exe", true},  {L"VOCALOID3.exe", false},  // 3.0.3.0
      {L"editor-4.0.0.65\\VOCALOID4.exe", true}, {L"VOCALOID4.exe", false},  // 4.0.0.66
      {L"editor-5.0.0.0\\VOCALOID3.exe", false},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    // Inserts the plug-in twice, so a warning shown per instance would give two messages.
    EditorRun run =
        RunEditor(c.exe, PluginsArg() + L" --insert q3tVst.dll --insert q3tVst.dll", tmp.File(L"r.txt"));
    ASSERT_TRUE(run.finished) << Narrow(c.exe);
    EXPECT_EQ(run.exitCode, 0u) << Narrow(c.exe) << run.report.Diagnostics();
    // An old version brings a message but no refusal: both effects must still load.
    EXPECT_EQ(run.report.All("instance").size(), 2u) << Narrow(c.exe);
    std::vector<std::string> messages = run.report.All("message");
    if (c.warned) {
      ASSERT_EQ(messages.size(), 1u) << Narrow(c.exe);
      // The report joins a message box's caption and text with "|".
      EXPECT_EQ(messages[0], std::string(kCaption) + "|" + kUnsupported);
    } else {
      // messages[0] is evaluated only when the check fails, so it is not touched when the list is
      // empty.
      EXPECT_TRUE(messages.empty()) << Narrow(c.exe) << ": " << messages[0];
    }
  }
}

// The plug-in must go by the host it is in: a scanner may load and query it, but its wave-out
// imports have to stay with the system library.
TEST(EditorPlugin, AHostThatIsNotTheEditorGetsEffectsButNoRewrite) {
  TempFolder tmp;
  EditorRun run =
      RunEditor(L"scanner\\VstScan.exe", PluginsArg() + L" --insert q3tVst.dll", tmp.File(L"r.txt"));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u) << run.report.Diagnostics();
  EXPECT_EQ(run.report.All("instance").size(), 1u);
  // Guards the loop below, which would pass on an empty list.
  EXPECT_EQ(run.report.Imports().size(), 23u);
  for (const auto& [name, holder] : run.report.Imports()) EXPECT_EQ(holder, "winmm") << name;
  EXPECT_TRUE(run.report.All("message").empty());
}

#endif  // Q3T_HAVE_PLUGIN

}  // namespace
}  // namespace q3t::editortest
