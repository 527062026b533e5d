// The score watcher of the real q3tVst.dll end to end: a score written, edited, rewritten in a
// burst, replaced by a rename, made unreadable and deleted while the watcher runs; the link block's
// map and nTempoVersion follow, and so does the panel's count. Bad paths leave a cleared map. A
// score replaced while the watcher reads it: the module's CreateFileW and ReadFile imports are
// pointed at stand-ins that replace the file at that very moment.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "panel_host.h"
#include "plugin/ui/ui_ids.h"
#include "tests/win/import_swap.h"

namespace q3t::plugin::test {
namespace {

std::string Score(int points) {
  std::string s =
      "<?xml version=\"1.0\"?><vsq4><masterTrack><resolution>480</resolution><preMeasure>1</preMeasure>"
      "<timeSig><m>0</m><nu>4</nu><de>4</de></timeSig>";
  for (int i = 0; i < points; ++i)
    s += "<tempo><t>" + std::to_string(1920 + i * 480) + "</t><v>" + std::to_string(12000 + i) +
         "</v></tempo>";
  return s + "</masterTrack></vsq4>";
}

bool WriteFileText(const std::wstring& path, const std::string& text) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) != FALSE;
  CloseHandle(f);
  return ok;
}

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    block = LoadPlugin().block;
    ASSERT_NE(block, nullptr);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder = std::wstring(temp) + L"q3t-ui-watch-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    score = folder + L"\\song.vsqx";
    effect = NewEffect();
    ASSERT_NE(effect, nullptr);
    host = std::make_unique<HostWindow>(effect);
    ASSERT_TRUE(host->Open());
  }
  void TearDown() override {
    host.reset();
    if (effect != nullptr) CloseEffect(effect);
    for (const wchar_t* name : {L"\\song.vsqx", L"\\other.txt", L"\\new.tmp", L"\\text.vsqx"})
      DeleteFileW((folder + name).c_str());
    RemoveDirectoryW(folder.c_str());
  }
  // Serves messages until the map holds `count` points (bounded), then lets the panel catch up.
  bool WaitForCount(uint32_t count, DWORD ms = 3000) {
    const bool ok = PumpFor(ms, [&] { return block->nTempoCount == count; });
    PumpFor(30);
    return ok;
  }
  std::wstring Shown() { return TextOf(host->Item(IDC_TEMPO_COUNT)); }

  LINKBLOCK* block = nullptr;
  std::wstring folder, score;
  vst2::AEffect* effect = nullptr;
  std::unique_ptr<HostWindow> host;
};

TEST_F(Watcher, FollowsEditsBurstsRenamesLocksAndDeletes) {
  ASSERT_TRUE(WriteFileText(score, Score(2)));
  SetPath(effect, score);
  EXPECT_EQ(block->nTempoCount, 2u) << "loaded before the parameter returns";
  EXPECT_EQ(block->nTempoPpq, 15360u);
  PumpFor(30);
  EXPECT_EQ(Shown(), L"2");
  uint32_t version = block->nTempoVersion;

  SetPath(effect, score);  // the same path again: nothing happens
  PumpFor(300);
  EXPECT_EQ(block->nTempoVersion, version);

  Sleep(20);  // a later last-write time
  ASSERT_TRUE(WriteFileText(score, Score(3)));
  ASSERT_TRUE(WaitForCount(3));
  EXPECT_EQ(Shown(), L"3");
  EXPECT_EQ(block->nTempoVersion, version + 1);
  version = block->nTempoVersion;

  // A burst of saves loads once, after the last.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(WriteFileText(score, Score(10 + i)));
    Sleep(20);
  }
  ASSERT_TRUE(WaitForCount(17));
  PumpFor(500);
  EXPECT_EQ(block->nTempoVersion, version + 1);
  EXPECT_EQ(Shown(), L"17");
  version = block->nTempoVersion;

  // Another file of the folder changes: no reload.
  ASSERT_TRUE(WriteFileText(folder + L"\\other.txt", "x"));
  PumpFor(500);
  EXPECT_EQ(block->nTempoVersion, version);

  // Replaced by a rename, as editors save.
  ASSERT_TRUE(WriteFileText(folder + L"\\new.tmp", Score(5)));
  ASSERT_TRUE(MoveFileExW((folder + L"\\new.tmp").c_str(), score.c_str(), MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(WaitForCount(5));
  EXPECT_EQ(Shown(), L"5");

  // Rewritten and held open without sharing: it cannot be read, so the map is cleared.
  HANDLE locked = CreateFileW(score.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  const std::string six = Score(6);
  DWORD put = 0;
  WriteFile(locked, six.data(), static_cast<DWORD>(six.size()), &put, nullptr);
  EXPECT_TRUE(WaitForCount(0));
  EXPECT_EQ(Shown(), L"0");
  CloseHandle(locked);
  Sleep(20);
  ASSERT_TRUE(WriteFileText(score, Score(4)));
  ASSERT_TRUE(WaitForCount(4));

  // Deleted: nothing to load; the map stays as it was.
  version = block->nTempoVersion;
  ASSERT_TRUE(DeleteFileW(score.c_str()));
  PumpFor(500);
  EXPECT_EQ(block->nTempoVersion, version);
  EXPECT_EQ(block->nTempoCount, 4u);

  // The last instance goes: the map is cleared; a new one with the same path loads it again.
  ASSERT_TRUE(WriteFileText(score, Score(3)));
  host.reset();
  CloseEffect(effect);
  effect = nullptr;
  EXPECT_EQ(block->nTempoCount, 0u);
  effect = NewEffect();
  ASSERT_NE(effect, nullptr);
  SetPath(effect, score);
  EXPECT_EQ(block->nTempoCount, 3u);
  SetPath(effect, L"");  // Clear: the map is cleared
  EXPECT_EQ(block->nTempoCount, 0u);
}

// Stand-ins for the module's file imports: each runs its action once, when armed, on a thread other
// than the test's (the watcher's), just before the module opens the score or inside its first read.
using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using ReadFileFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
struct ReadSeam {
  CreateFileWFn open = nullptr;
  ReadFileFn read = nullptr;
  DWORD testThread = 0;
  std::wstring score;
  std::function<void()> beforeOpen, duringRead;
  std::atomic<bool> openArmed{false}, readArmed{false};
  std::atomic<int> fired{0};
};
ReadSeam g_seam;

bool OnWatcher() { return GetCurrentThreadId() != g_seam.testThread; }

HANDLE WINAPI OpenStandIn(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how,
                          DWORD flags, HANDLE model) {
  if (name != nullptr && OnWatcher() && lstrcmpiW(name, g_seam.score.c_str()) == 0 &&
      g_seam.openArmed.exchange(false)) {
    g_seam.beforeOpen();
    g_seam.fired += 1;
  }
  return g_seam.open(name, access, share, sa, how, flags, model);
}

BOOL WINAPI ReadStandIn(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
  if (OnWatcher() && g_seam.readArmed.exchange(false)) {
    g_seam.duringRead();
    g_seam.fired += 1;
  }
  return g_seam.read(file, buffer, size, got, overlapped);
}

TEST_F(Watcher, AScoreReplacedWhileItIsReadEndsAsTheFileOnDisk) {
  HMODULE plugin = LoadPlugin().plugin;
  g_seam.testThread = GetCurrentThreadId();
  g_seam.score = score;
  g_seam.open = reinterpret_cast<CreateFileWFn>(
      q3t::test::SwapImport(plugin, "CreateFileW", reinterpret_cast<void*>(&OpenStandIn)));
  g_seam.read = reinterpret_cast<ReadFileFn>(
      q3t::test::SwapImport(plugin, "ReadFile", reinterpret_cast<void*>(&ReadStandIn)));
  struct Restore {
    HMODULE plugin;
    ~Restore() {
      if (g_seam.open) q3t::test::SwapImport(plugin, "CreateFileW", reinterpret_cast<void*>(g_seam.open));
      if (g_seam.read) q3t::test::SwapImport(plugin, "ReadFile", reinterpret_cast<void*>(g_seam.read));
      g_seam.openArmed = g_seam.readArmed = false;
    }
  } restore{plugin};
  ASSERT_NE(g_seam.open, nullptr);
  ASSERT_NE(g_seam.read, nullptr);
  const std::wstring fresh = folder + L"\\new.tmp";
  // The map settles: no load for a while after it shows `count`, and the panel shows it too.
  auto settlesAt = [&](uint32_t count) {
    if (!WaitForCount(count)) return false;
    uint32_t version = block->nTempoVersion;
    for (int i = 0; i < 8 && PumpFor(300, [&] { return block->nTempoVersion != version; }); ++i)
      version = block->nTempoVersion;
    return block->nTempoCount == count && block->nTempoVersion == version &&
           Shown() == std::to_wstring(count);
  };

  ASSERT_TRUE(WriteFileText(score, Score(2)));
  SetPath(effect, score);
  ASSERT_EQ(block->nTempoCount, 2u);

  // Renamed over between the watcher's look at the file and its open: it reads the new score.
  g_seam.beforeOpen = [&] {
    WriteFileText(fresh, Score(7));
    MoveFileExW(fresh.c_str(), score.c_str(), MOVEFILE_REPLACE_EXISTING);
  };
  g_seam.openArmed = true;
  Sleep(20);
  ASSERT_TRUE(WriteFileText(score, Score(5)));
  ASSERT_TRUE(PumpFor(3000, [] { return g_seam.fired == 1; }));
  EXPECT_TRUE(settlesAt(7)) << block->nTempoCount;

  // A rename and a rewrite tried in the middle of the read are refused (the reader never sees half
  // of either file); the same rename retried afterwards, as an editor's save retries, is loaded.
  BOOL renamedMidRead = TRUE;
  bool rewrittenMidRead = true;
  g_seam.duringRead = [&] {
    WriteFileText(fresh, Score(9));
    renamedMidRead = MoveFileExW(fresh.c_str(), score.c_str(), MOVEFILE_REPLACE_EXISTING);
    HANDLE w = CreateFileW(score.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    rewrittenMidRead = w != INVALID_HANDLE_VALUE;
    if (rewrittenMidRead) CloseHandle(w);
  };
  g_seam.readArmed = true;
  Sleep(20);
  ASSERT_TRUE(WriteFileText(score, Score(4)));
  ASSERT_TRUE(PumpFor(3000, [] { return g_seam.fired == 2; }));
  EXPECT_FALSE(renamedMidRead);
  EXPECT_FALSE(rewrittenMidRead);
  EXPECT_TRUE(settlesAt(4)) << block->nTempoCount;
  ASSERT_TRUE(MoveFileExW(fresh.c_str(), score.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(settlesAt(9)) << block->nTempoCount;

  // Rewritten by a writer that still holds it when the watcher comes to read it: the read fails
  // and the map is cleared; once the writer lets go, the score it left is loaded without a
  // further change to the file.
  HANDLE held = CreateFileW(score.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string six = Score(6);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(held, six.data(), static_cast<DWORD>(six.size()), &put, nullptr));
  EXPECT_TRUE(WaitForCount(0));
  EXPECT_EQ(Shown(), L"0");
  PumpFor(500);  // still held: the map stays cleared
  EXPECT_EQ(block->nTempoCount, 0u);
  CloseHandle(held);
  EXPECT_TRUE(settlesAt(6)) << block->nTempoCount;

  // The same when the path is set while a writer holds the file.
  SetPath(effect, L"");
  held = CreateFileW(score.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string eight = Score(8);
  ASSERT_TRUE(WriteFile(held, eight.data(), static_cast<DWORD>(eight.size()), &put, nullptr));
  SetPath(effect, score);
  EXPECT_EQ(block->nTempoCount, 0u);
  CloseHandle(held);
  EXPECT_TRUE(settlesAt(8)) << block->nTempoCount;

  SetPath(effect, L"");
}

TEST_F(Watcher, BadPathsLeaveAClearedMapAndAClearPanel) {
  ASSERT_TRUE(WriteFileText(folder + L"\\text.vsqx", "this is not a score"));
  const std::wstring tooLong = L"C:\\" + std::wstring(250, L'a') + L"\\x.vsqx";  // cut at 259 units
  struct Case {
    const wchar_t* what;
    std::wstring path;
  };
  const Case cases[] = {
      {L"missing", folder + L"\\missing.vsqx"},
      {L"a folder", folder},
      {L"259 units", tooLong},
      {L"not a score", folder + L"\\text.vsqx"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileText(score, Score(2)));
    SetPath(effect, score);
    ASSERT_EQ(block->nTempoCount, 2u) << c.what;
    const uint32_t version = block->nTempoVersion;
    SetPath(effect, c.path);
    EXPECT_EQ(block->nTempoCount, 0u) << c.what;
    EXPECT_EQ(block->nTempoVersion, version + 1) << c.what;
    PumpFor(30);
    EXPECT_EQ(Shown(), L"0") << c.what;
    EXPECT_EQ(TextOf(host->Item(IDC_SCORE_PATH)), c.path.substr(0, 259)) << c.what;
  }
  SetPath(effect, L"");
}

// Process end while the watcher waits: the module's detach returns at once. Run as a child
// process by the test below; the child's end is what is measured.
TEST(WatcherExit, Child) {
  if (GetEnvironmentVariableW(L"Q3T_UI_EXIT_CHILD", nullptr, 0) == 0)
    GTEST_SKIP() << "run by WatcherExit.ProcessEnds";
  vst2::AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path =
      std::wstring(temp) + L"q3t-ui-exit-" + std::to_wstring(GetCurrentProcessId()) + L".vsqx";
  ASSERT_TRUE(WriteFileText(path, Score(2)));
  SetPath(e, path);
  EXPECT_EQ(LoadPlugin().block->nTempoCount, 2u);
  DeleteFileW(path.c_str());
  FreeLibrary(LoadPlugin().plugin);  // pinned: it stays, with the watcher running
  // The effect stays open: the process ends with the watcher thread alive.
}

TEST(WatcherExit, ProcessEndsWhileTheWatcherRuns) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = std::wstring(L"\"") + self + L"\" --gtest_filter=WatcherExit.Child";
  SetEnvironmentVariableW(L"Q3T_UI_EXIT_CHILD", L"1");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"Q3T_UI_EXIT_CHILD", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  const DWORD wait = WaitForSingleObject(pi.hProcess, 20000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(pi.hProcess, &code);
  if (wait != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(wait, static_cast<DWORD>(WAIT_OBJECT_0)) << "the child did not end";
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace q3t::plugin::test
