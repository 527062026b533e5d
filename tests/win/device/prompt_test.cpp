// The connection prompt on its own thread, with the module's string 101 in the user's language.
// Q3T_EXPECT_LANG says which table the test's locale selects (en or ja).
#include <cstdlib>
#include <string>
#include <vector>

#include "common/link_protocol.h"
#include "device/core/drive.h"
#include "device/win32/prompt.h"
#include "tests/win/device/device_host.h"

namespace q3t::test {
namespace {

using device::ClosePrompt;
using device::Prompt;
using device::PromptAnswer;
using device::ShowPrompt;

const wchar_t kEnglish[] =
    L"FineLock connection between VOCALOID3 was timed out.\nDo you want to retry to connect?";
// A hex escape takes in every hex digit that follows it, so the space before FineLock is also what
// keeps its F out of the preceding character.
const wchar_t kJapanese[] =
    L"VOCALOID Editor \x3068\x306E FineLock "
    L"\x63A5\x7D9A\x304C\x30BF\x30A4\x30E0\x30A2\x30A6\x30C8\x3057\x307E"
    L"\x3057\x305F\n\x63A5\x7D9A\x3092\x518D\x8A66\x884C\x3057\x307E\x3059\x304B\xFF1F";

struct Found {
  HWND box = nullptr;
};
// Picks the first window of class #32770, the system's dialog class that message boxes use.
// Returning FALSE ends the enumeration, so a later window can't replace the match.
BOOL CALLBACK FindBox(HWND h, LPARAM p) {
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  if (std::wstring(cls) != L"#32770") return TRUE;
  reinterpret_cast<Found*>(p)->box = h;
  return FALSE;
}

// Looks only at windows of the prompt's own thread, so dialogs elsewhere can't be mistaken for it.
// A box exists shortly before it is shown, hence the visibility test. Gives up with nullptr after
// 200 x 25 ms = 5 s.
HWND WaitForBox(const Prompt* prompt) {
  for (int i = 0; i < 200; ++i) {
    Found f;
    EnumThreadWindows(prompt->dwThreadId, FindBox, reinterpret_cast<LPARAM>(&f));
    if (f.box != nullptr && IsWindowVisible(f.box)) return f.box;
    Sleep(25);
  }
  return nullptr;
}

// Walks the Static children and keeps the last one with text, because a message box's icon is a
// Static too, with an empty title.
std::wstring BoxText(HWND box) {
  std::wstring text;
  for (HWND c = FindWindowExW(box, nullptr, L"Static", nullptr); c != nullptr;
       c = FindWindowExW(box, c, L"Static", nullptr)) {
    wchar_t buf[512] = {};
    GetWindowTextW(c, buf, 512);
    if (buf[0] != 0) text = buf;
  }
  return text;
}

// 0 stands for no answer yet, so a return of 0 means that about 5 s passed without one.
int32_t WaitForAnswer(const Prompt* prompt) {
  for (int i = 0; i < 200 && PromptAnswer(prompt) == 0; ++i) Sleep(25);
  return PromptAnswer(prompt);
}

class ConnectionPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(BuiltModuleName().c_str());
    ASSERT_NE(module_, nullptr);
  }
  // The tests close their prompts before this point, so no prompt thread is still using the module
  // when it is unloaded.
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(ConnectionPrompt, ShowsStringOneHundredOneInTheUsersLanguage) {
  const char* lang = std::getenv("Q3T_EXPECT_LANG");
  // An unset variable fails the test instead of silently assuming English; a value other than ja
  // selects the English text.
  ASSERT_NE(lang, nullptr);
  Prompt* prompt = ShowPrompt(module_);
  ASSERT_NE(prompt, nullptr);
  HWND box = WaitForBox(prompt);
  ASSERT_NE(box, nullptr);
  wchar_t caption[64] = {};
  GetWindowTextW(box, caption, 64);
  EXPECT_STREQ(caption, L"Q3Tavo ReWire Synchronizer");
  EXPECT_EQ(BoxText(box), std::string(lang) == "ja" ? kJapanese : kEnglish);
  EXPECT_NE(GetDlgItem(box, IDRETRY), nullptr);
  EXPECT_NE(GetDlgItem(box, IDCANCEL), nullptr);
  // The box has no owner, so showing it disables no other window.
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  EXPECT_EQ(PromptAnswer(prompt), 0);
  ClosePrompt(prompt);
}

TEST_F(ConnectionPrompt, RetryAndCancelAreReportedAsTheAnswer) {
  for (WPARAM button : {WPARAM{IDRETRY}, WPARAM{IDCANCEL}}) {
    Prompt* prompt = ShowPrompt(module_);
    ASSERT_NE(prompt, nullptr);
    HWND box = WaitForBox(prompt);
    ASSERT_NE(box, nullptr);
    // A button click reaches a dialog as WM_COMMAND with the button's id in the low word; the high
    // word 0 is BN_CLICKED.
    PostMessageW(box, WM_COMMAND, button, 0);
    EXPECT_EQ(WaitForAnswer(prompt), static_cast<int32_t>(button));
    EXPECT_EQ(WaitForSingleObject(prompt->hThread, 5000), WAIT_OBJECT_0);  // the thread has ended
    ClosePrompt(prompt);
  }
}

TEST_F(ConnectionPrompt, CloseEndsAnOpenBoxWithoutAnAnswer) {
  Prompt* prompt = ShowPrompt(module_);
  ASSERT_NE(prompt, nullptr);
  HWND box = WaitForBox(prompt);
  ASSERT_NE(box, nullptr);
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, prompt->dwThreadId);
  ASSERT_NE(thread, nullptr);
  ClosePrompt(prompt);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_FALSE(IsWindow(box));
}

DWORD WINAPI LoadSlowDll(void*) {
  HMODULE slow = LoadLibraryW(L"q3t_slow_attach.dll");
  if (slow != nullptr) FreeLibrary(slow);
  return slow != nullptr ? 0 : 1;
}

// A DAW thread inside a DLL's start-up holds the loader lock, which the prompt thread's start and
// end need: showing and closing the prompt cost the audio thread a bounded wait each, and the
// prompt thread finishes by itself once the lock is free (showing no box: it was closed).
TEST_F(ConnectionPrompt, ALoaderLockHeldElsewhereHoldsNeitherShowNorClose) {
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, (L"q3t_slow_attach_entered_" + pid).c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (L"q3t_slow_attach_release_" + pid).c_str());
  ASSERT_NE(entered, nullptr);
  ASSERT_NE(release, nullptr);
  HANDLE loader = CreateThread(nullptr, 0, LoadSlowDll, nullptr, 0, nullptr);
  ASSERT_NE(loader, nullptr);
  ASSERT_EQ(WaitForSingleObject(entered, 5000), WAIT_OBJECT_0);

  const DWORD t0 = GetTickCount();
  Prompt* prompt = ShowPrompt(module_);
  const DWORD shown = GetTickCount() - t0;
  ASSERT_NE(prompt, nullptr);
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, prompt->dwThreadId);
  const DWORD t1 = GetTickCount();
  ClosePrompt(prompt);
  const DWORD closed = GetTickCount() - t1;
  SetEvent(release);
  EXPECT_LT(shown, 500u) << "ShowPrompt waited for the loader lock";
  EXPECT_LT(closed, 500u) << "ClosePrompt waited for the loader lock";

  EXPECT_EQ(WaitForSingleObject(loader, 15000), WAIT_OBJECT_0);
  DWORD loaded = 1;
  GetExitCodeThread(loader, &loaded);
  EXPECT_EQ(loaded, 0u);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "the prompt thread did not finish";
  CloseHandle(thread);
  CloseHandle(loader);
  CloseHandle(entered);
  CloseHandle(release);
}

// A box that cannot appear (here: its owner is no window) is answered by nobody: it counts as Cancel.
TEST_F(ConnectionPrompt, BoxThatCannotBeShownAnswersCancel) {
  HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);
  Prompt* prompt = ShowPrompt(module_, gone);
  ASSERT_NE(prompt, nullptr);
  // Were the failed box to leave the answer at 0, it would look like one still open and a waiting
  // caller would go on waiting.
  EXPECT_EQ(WaitForAnswer(prompt), static_cast<int32_t>(IDCANCEL));
  ClosePrompt(prompt);
}

TEST_F(ConnectionPrompt, ModuleWithoutTheStringShowsTheFallbackText) {
  // The test program itself serves as a module that lacks string 101.
  Prompt* prompt = ShowPrompt(GetModuleHandleW(nullptr));
  ASSERT_NE(prompt, nullptr);
  HWND box = WaitForBox(prompt);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(BoxText(box), L"Error: Empty strings.");
  ClosePrompt(prompt);
}

// The FineLock wait on a virtual clock with the real prompt: the box comes after 5 s of waiting, a
// Retry in the box gives another 5 s, a Cancel ends the wait and the rendering lock.
using VirtualClock = PrivateLinkSys;  // milliseconds, counter in step at 1000 a second

// Joins virtual time to real message boxes. FineLockWait reads the same clock that WaitPlugInEvent
// advances, so seconds of waiting pass at once, while the box and its answer run in real time on
// the prompt thread. The lock methods are empty because only the test thread touches the block.
class RealPromptSys : public device::DeviceSys {
 public:
  RealPromptSys(VirtualClock& clock, HMODULE module) : clock_(clock), module_(module) {}
  // Virtual times at which boxes were shown; its size also tells WaitPlugInEvent which button to
  // press.
  std::vector<uint32_t> shownAt;
  Prompt* open = nullptr;
  HWND lastBox = nullptr;
  LINKBLOCK* catchUp = nullptr;  // when set, the editor delivers everything once the box is up
  void LockSlot(uint32_t) override {}
  void UnlockSlot(uint32_t) override {}
  void LockLink() override {}
  void UnlockLink() override {}
  // Adds the requested time to the clock instead of sleeping, then plays the user or the editor if
  // a box is open. It reports no event in either case, so the wait has to notice changes in the
  // block or the answer itself.
  bool WaitPlugInEvent(uint32_t ms) override {
    clock_.now += ms;
    if (open != nullptr && catchUp != nullptr) {
      // Records the window while it is still open, so the test can check later that it has gone.
      lastBox = WaitForBox(open);
      catchUp->sPlugInClock.dwFlags |= kClockPlaying;
      // A position close to the 32-bit maximum, far past what a request of 512 frames needs.
      catchUp->sPlugInClock.nPos = 0xFFFFFFF0u;
    } else if (open != nullptr) {
      // The user answers the box: Retry the first time, Cancel the second.
      HWND box = WaitForBox(open);
      if (box != nullptr) PostMessageW(box, WM_COMMAND, shownAt.size() == 1 ? IDRETRY : IDCANCEL, 0);
      // Holds until the answer has been recorded. Otherwise virtual time could run on by a varying
      // number of steps and the exact times in the test would not hold.
      WaitForAnswer(open);
    }
    return false;
  }
  Prompt* ShowPrompt() override {
    shownAt.push_back(clock_.now);
    open = device::ShowPrompt(module_);
    return open;
  }
  int32_t PromptAnswer(Prompt* p) override { return device::PromptAnswer(p); }
  void ClosePrompt(Prompt* p) override {
    device::ClosePrompt(p);
    // Without this the next wait step would look for a box on a prompt that has been closed.
    open = nullptr;
  }

 private:
  VirtualClock& clock_;
  HMODULE module_;
};

TEST_F(ConnectionPrompt, FineLockWaitShowsTheBoxRetriesAndCancels) {
  // Elements of 64 bits give the block 8-byte alignment and zeroed memory; the division loses
  // nothing only while kLinkBlockSize is a multiple of 8.
  std::vector<uint64_t> memory(kLinkBlockSize / 8);
  auto& block = *reinterpret_cast<LINKBLOCK*>(memory.data());
  VirtualClock clock;
  clock.now = 100000;
  InitNewLinkBlock(block, clock.now);
  block.dwPlugInPid = 42;
  RealPromptSys dev(clock, module_);
  device::DriveState state;
  state.pBlock = &block;
  state.bRenderLock = true;
  rw::DriveAudioInput in{};
  const uint32_t start = clock.now;
  device::FineLockWait(state, clock, dev, 512, kAllBusDevice, in);
  ASSERT_EQ(dev.shownAt.size(), 2u);
  EXPECT_EQ(dev.shownAt[0] - start, 5000u);
  // The first box at 5000 ms is answered within the next 100 ms step, so the new 5 s run from 5100
  // to 10100. Cancel takes one more step, which ends the wait at 10200.
  EXPECT_EQ(dev.shownAt[1] - start, 10100u);  // Retry answered at 5.1 s, 5 s more
  EXPECT_EQ(clock.now - start, 10200u);
  EXPECT_FALSE(state.bRenderLock);
  EXPECT_EQ(dev.open, nullptr);
}

TEST_F(ConnectionPrompt, BoxDisappearsWhenTheEditorCatchesUpDuringTheWait) {
  std::vector<uint64_t> memory(kLinkBlockSize / 8);
  auto& block = *reinterpret_cast<LINKBLOCK*>(memory.data());
  VirtualClock clock;
  clock.now = 100000;
  InitNewLinkBlock(block, clock.now);
  block.dwPlugInPid = 42;
  RealPromptSys dev(clock, module_);
  dev.catchUp = &block;
  device::DriveState state;
  state.pBlock = &block;
  rw::DriveAudioInput in{};
  const uint32_t start = clock.now;
  device::FineLockWait(state, clock, dev, 512, kAllBusDevice, in);
  ASSERT_EQ(dev.shownAt.size(), 1u);
  // The box appears at 5000 ms and the editor catches up in the following 100 ms step.
  EXPECT_EQ(clock.now - start, 5100u);
  ASSERT_NE(dev.lastBox, nullptr);
  EXPECT_FALSE(IsWindow(dev.lastBox));  // closed by the wait, unanswered
  // Catching up leaves the rendering lock on, whereas Cancel clears it.
  EXPECT_TRUE(state.bRenderLock);
}

}  // namespace
}  // namespace q3t::test
