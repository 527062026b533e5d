// Attach and detach over the real named objects. Each test uses a generation of its own, so its
// objects are not shared with anything else running in the prefix.
#include "plugin/base/win32/link_attach.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/link_names.h"
#include "plugin/base/win32/debug_log_win32.h"
#include "win_test_support.h"

namespace q3t::plugin {
namespace {

// Drives LinkAttach, LinkAttachGeneration and LinkDetach against real kernel objects and checks
// the outcome from outside, through handles opened by name as a second party would. NamesOf gives
// a test the names of its generation, ObjectExists and MutexFreeForOthers probe the mutex, and
// OtherView maps the block. The link under test is process-wide state reached through
// ThePluginLink, so a test that attaches also detaches before the next one runs. Two tests put a
// holder thread on the mutex first, to exercise the wait and its timeout.
LinkNames NamesOf(uint32_t generation) {
  LinkNames names;
  BuildLinkNames(generation, names);
  return names;
}

// Opens and never creates, so the probe cannot itself bring the mutex into being. A named mutex
// lives as long as some handle to it, so false after a detach means that the last handle is gone.
bool ObjectExists(const wchar_t* mutexName) {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, mutexName);
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

// A second view of a generation's block, as the device would have it.
struct OtherView {
  // Both stay null when the open or the mapping fails, so a test checks block before it reads
  // through it.
  HANDLE section = nullptr;
  LINKBLOCK* block = nullptr;
  explicit OtherView(const wchar_t* name, bool create = false) {
    // A section made here is backed by the paging file and starts zeroed. The layout version test
    // relies on that when it expects wRenderDetect to be 0 still.
    section = create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                          kLinkBlockSize, name)
                     : OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (section != nullptr) {
      block = static_cast<LINKBLOCK*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, kLinkBlockSize));
    }
  }
  ~OtherView() {
    if (block != nullptr) UnmapViewOfFile(block);
    if (section != nullptr) CloseHandle(section);
  }
};

// Whether another thread can take the mutex at once (the owner's own thread always could).
bool MutexFreeForOthers(const wchar_t* name) {
  bool free = false;
  std::thread([&] {
    HANDLE m = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
    if (m == nullptr) return;
    const DWORD w = WaitForSingleObject(m, 0);
    // An abandoned mutex is also granted to the waiter, so it counts as free and has to be
    // released just like a normal acquisition.
    free = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
    if (free) ReleaseMutex(m);
    CloseHandle(m);
  }).join();
  return free;
}

std::atomic<bool> g_watcherEnded{false};

DWORD WINAPI ScoreWatcherStandIn(void* stop) {
  WaitForSingleObject(static_cast<HANDLE>(stop), INFINITE);
  // Opens a gap between the stop event and the end of the thread: a detach that set the event
  // without waiting would return about 50 ms early and find g_watcherEnded still false.
  Sleep(50);
  g_watcherEnded = true;
  return 0;
}

// Run as plugin_core_win.exe (another host: generation 3, the base names) and, by a second test
// entry, as a copy named VOCALOID4.exe that expects generation 4.
TEST(LinkAttach, TheHostExecutableNameSelectsTheGeneration) {
  const char* expected = std::getenv("PLUGCORE_EXPECT_GENERATION");
  const uint32_t generation = expected != nullptr ? static_cast<uint32_t>(std::atoi(expected)) : 3u;
  // Generations below 4 use the bare base names and later ones append their number: 3 gives an
  // empty suffix, 4 gives "4".
  const std::wstring suffix = generation >= 4 ? std::to_wstring(generation) : std::wstring();
  PluginSettings settings{};
  ASSERT_TRUE(LinkAttach(settings));
  const PluginLink& link = ThePluginLink();
  EXPECT_EQ(link.generation, generation);
  EXPECT_EQ(std::wstring(link.names.szMutex), kLinkMutexBaseName + suffix);
  EXPECT_TRUE(link.Attached());
  EXPECT_TRUE(ObjectExists((kLinkMutexBaseName + suffix).c_str()));
  // The mutex must exist after the attach but not stay owned, or the other side could never enter.
  EXPECT_TRUE(MutexFreeForOthers((kLinkMutexBaseName + suffix).c_str()));
  OtherView block((kLinkBlockBaseName + suffix).c_str());
  EXPECT_NE(block.block, nullptr);
  LinkDetach();
  EXPECT_FALSE(ThePluginLink().Attached());
}

TEST(LinkAttach, Generation4NamesEndIn4) {
  PluginSettings settings{};
  ASSERT_TRUE(LinkAttachGeneration(settings, 4));
  const LinkNames names = NamesOf(4);
  EXPECT_EQ(std::wstring(ThePluginLink().names.szBlock), std::wstring(kLinkBlockBaseName) + L"4");
  OtherView other(names.szBlock);
  EXPECT_NE(other.block, nullptr);
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, names.szPlugInEvent);
  EXPECT_NE(event, nullptr);
  if (event != nullptr) CloseHandle(event);
  LinkDetach();
}

TEST(LinkAttach, NewBlockGetsRenderDetectAndDetachEndsEverything) {
  constexpr uint32_t kGeneration = 91;
  const LinkNames names = NamesOf(kGeneration);
  PluginSettings settings{};
  settings.bRenderDetect = 1;
  settings.nRenderWindowMs = 95;
  settings.nRenderAmountMs = 301;
  settings.bStopMixer = 1;
  // The cleanup is a lambda without captures, so its counter needs static storage. It is reset
  // because a repeated run in the same process would start from the old count.
  static std::atomic<int> cleanups{0};
  cleanups = 0;
  SetLinkDetachCleanup([]() noexcept { ++cleanups; });
  ASSERT_TRUE(LinkAttachGeneration(settings, kGeneration));
  {
    // This view keeps the section alive past LinkDetach, so the block can still be read for what
    // the detach wrote into it.
    OtherView device(names.szBlock);
    ASSERT_NE(device.block, nullptr);
    EXPECT_EQ(device.block->bLayoutVersion, kLayoutVersion);
    EXPECT_EQ(device.block->nRingSize, kRingSize);
    EXPECT_EQ(device.block->wRenderDetect, 0x1F0A);
    EXPECT_GT(ThePluginLink().counterFrequency, 0);

    HANDLE completion = CompletionStopEvent();
    HANDLE score = ScoreWatcherStopEvent();
    ASSERT_NE(completion, nullptr);
    ASSERT_NE(score, nullptr);
    EXPECT_NE(completion, score);
    // A zero timeout only polls: the stop event has to start unsignalled.
    EXPECT_EQ(WaitForSingleObject(completion, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // A score watcher that ends when its stop event is set: detach waits for it.
    g_watcherEnded = false;
    HANDLE thread = CreateThread(nullptr, 0, &ScoreWatcherStandIn, score, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    SetScoreWatcherThread(thread);

    // Together with bStopMixer this sets up the case in which the detach is expected to post a
    // stop request.
    device.block->sDeviceClock.dwFlags = kClockPlaying;  // the mixer plays
    LinkDetach();
    EXPECT_TRUE(g_watcherEnded);
    EXPECT_EQ(cleanups.load(), 1);
    EXPECT_EQ(device.block->bTransportMail, kMailRequest);  // the stop request posted at detach
    EXPECT_EQ(device.block->sRequest.dwFlags & kClockBits1To10, 0u);
    EXPECT_EQ(CompletionStopEvent(), nullptr);
    EXPECT_EQ(ScoreWatcherStopEvent(), nullptr);
    // The open view holds the section only, so the mutex disappears with the link's own handle.
    EXPECT_FALSE(ObjectExists(names.szMutex));
  }
  // The hook outlives the test, so it is removed before other tests detach.
  SetLinkDetachCleanup(nullptr);
}

TEST(LinkAttach, WaitsForAMutexHolderAndSucceedsOnceReleased) {
  constexpr uint32_t kGeneration = 92;
  const LinkNames names = NamesOf(kGeneration);
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    // The mutex is created already owned and only then is the event set. Without this handshake
    // the attach could get there first and never have to wait.
    HANDLE m = CreateMutexW(nullptr, TRUE, names.szMutex);
    SetEvent(held);
    Sleep(150);
    ReleaseMutex(m);
    Sleep(100);  // keep the mutex object alive while the attach runs
    CloseHandle(m);
  });
  WaitForSingleObject(held, INFINITE);
  const DWORD start = GetTickCount();
  PluginSettings settings{};
  // The result is only stored here: an assertion that left the test before the join would destroy
  // a joinable thread and terminate the process.
  const bool attached = LinkAttachGeneration(settings, kGeneration);
  const DWORD waited = GetTickCount() - start;
  holder.join();
  CloseHandle(held);
  EXPECT_TRUE(attached);
  // The holder lets go about 150 ms after signalling. The bound of 100 leaves room for a late
  // start reading and the coarse steps of GetTickCount.
  EXPECT_GE(waited, 100u);
  EXPECT_TRUE(MutexFreeForOthers(names.szMutex));
  LinkDetach();
}

TEST(LinkAttach, AMutexNotReleasedInTimeFailsTheAttachAndIsLogged) {
  constexpr uint32_t kGeneration = 93;
  const LinkNames names = NamesOf(kGeneration);
  // Called for its side effect: TMP and TEMP must point at the private folder before the log
  // starts, as ReadDebugLogFile looks there.
  test::PrivateTempFolder();
  ASSERT_TRUE(DebugLog().startDebugLog());
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    HANDLE m = CreateMutexW(nullptr, TRUE, names.szMutex);
    SetEvent(held);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(m);
    CloseHandle(m);
  });
  WaitForSingleObject(held, INFINITE);
  PluginSettings settings{};
  // The holder waits for done, which is set after this call returns, so the 100 ms limit is bound
  // to run out.
  EXPECT_FALSE(LinkAttachGeneration(settings, kGeneration, 100));
  EXPECT_FALSE(ThePluginLink().Attached());
  EXPECT_EQ(CompletionStopEvent(), nullptr);
  SetEvent(done);
  holder.join();
  CloseHandle(held);
  CloseHandle(done);
  DebugLog().FlushDebugLog();
  const std::string text = test::ReadDebugLogFile();
  DebugLog().stopDebugLog();
  std::string mutexName;
  // Narrowing by cast keeps the name intact only while it is ASCII.
  for (const wchar_t* p = names.szMutex; *p != 0; ++p) mutexName += static_cast<char>(*p);
  // 258 is WAIT_TIMEOUT, the result of the wait itself.
  EXPECT_NE(text.find("(" + mutexName + ") failed, error 258"), std::string::npos) << text;
}

TEST(LinkAttach, ABlockOfLayoutVersion4IsRefusedAndTheMutexLeftUnowned) {
  constexpr uint32_t kGeneration = 94;
  const LinkNames names = NamesOf(kGeneration);
  // Made before the attach, which therefore finds an existing block instead of creating one.
  OtherView old(names.szBlock, true);
  ASSERT_NE(old.block, nullptr);
  old.block->bLayoutVersion = 4;
  // The device's handle keeps the mutex object alive across the attempt.
  HANDLE deviceMutex = CreateMutexW(nullptr, FALSE, names.szMutex);
  ASSERT_NE(deviceMutex, nullptr);
  PluginSettings settings{};
  // Detection is on so that a stray write would show, as it gives a nonzero word in a new block.
  settings.bRenderDetect = 1;
  EXPECT_FALSE(LinkAttachGeneration(settings, kGeneration));
  EXPECT_FALSE(ThePluginLink().Attached());
  EXPECT_EQ(CompletionStopEvent(), nullptr);
  EXPECT_EQ(old.block->wRenderDetect, 0);          // nothing written into the refused block
  EXPECT_TRUE(MutexFreeForOthers(names.szMutex));  // so a device can open afterwards
  CloseHandle(deviceMutex);
}

}  // namespace
}  // namespace q3t::plugin
