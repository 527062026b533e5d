// The link's real named objects: names, create then join, layout refusal, the plug-in's mutex wait.
// Generations above 9000 keep these objects apart from other tests running in the same prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/link_protocol.h"
#include "common/win32/link_objects.h"

namespace q3t {
namespace {

// Checks CreateOrJoinLink against real kernel objects, with the device's and the plug-in's side
// both played inside one process. A successful join returns with the link mutex held by the
// calling thread, so the tests release it themselves before the other side joins. Refused and
// timed-out joins must leave the caller's LinkObjects empty and report one failure through a Log.
// Since a Win32 mutex lets its owner take it again, questions about who holds it are put from a
// second thread, by MutexFree or by the MutexHeld fixture.
struct LoggedFailure {
  std::string call;
  std::wstring object;
  DWORD error;
};

// The sink carries the address of this very Log, so a copy would still write into the original's
// failures. Keep each Log in place and alive for as long as its sink is in use.
struct Log {
  std::vector<LoggedFailure> failures;
  LinkLog sink{[](void* self, const char* call, const wchar_t* object, DWORD error) {
                 static_cast<Log*>(self)->failures.push_back({call, object, error});
               },
               this};
};

struct Probe {
  HANDLE mutex;
  DWORD wait;
};

// The release has to happen here because a mutex belongs to the thread that took it. An abandoned
// mutex is also acquired by the wait, so it is released as well.
DWORD WINAPI ProbeMutex(void* p) {
  auto* probe = static_cast<Probe*>(p);
  probe->wait = WaitForSingleObject(probe->mutex, 0);
  if (probe->wait == WAIT_OBJECT_0 || probe->wait == WAIT_ABANDONED) ReleaseMutex(probe->mutex);
  return 0;
}

// True when another thread can take the mutex right now (so nobody holds it).
bool MutexFree(HANDLE mutex) {
  // Starting from WAIT_FAILED makes the answer "not free" if the thread never runs. The endless
  // wait below keeps the probe on this stack alive while the thread uses it.
  Probe probe{mutex, WAIT_FAILED};
  HANDLE t = CreateThread(nullptr, 0, ProbeMutex, &probe, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  // An abandoned mutex gives false here although the probe got it. That probe's release clears the
  // abandoned state, so a second call could give true.
  return probe.wait == WAIT_OBJECT_0;
}

TEST(LinkObjects, NamesOfGenerationThreeAndFour) {
  for (uint32_t generation : {3u, 4u}) {
    // Generation 3 has bare names, while others append their number, as "4" here or "9102" further
    // down.
    const std::wstring suffix = generation == 3 ? L"" : L"4";
    Log log;
    LinkObjects link;
    // Device tests running beside this one use these generations too: wait a bounded time, and a
    // block another test left in another layout says nothing about the names.
    const LinkJoinResult joined = CreateOrJoinLink({LinkSide::kDevice, generation, 5000}, link, log.sink);
    // The skip leaves the whole test, so a refusal at generation 3 means generation 4 is not
    // tried.
    if (joined == LinkJoinResult::kLayoutRefused)
      GTEST_SKIP() << "another test's block of generation " << generation;
    ASSERT_EQ(joined, LinkJoinResult::kOk);
    ReleaseMutex(link.hMutex.Get());
    // Opening, unlike creating, fails when the name does not exist. The link object is still in
    // scope and keeps the four objects alive meanwhile.
    UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, (L"$MTX.Q3Tavo1.00@KeStRiN$" + suffix).c_str()));
    UniqueHandle device(OpenEventW(SYNCHRONIZE, FALSE, (L"$EVT.Q3Tavo1.00@KeStRiN$" + suffix).c_str()));
    UniqueHandle plugin(OpenEventW(SYNCHRONIZE, FALSE, (L"$EVT.Q3tVst1.00@KeStRiN$" + suffix).c_str()));
    UniqueHandle section(
        OpenFileMappingW(FILE_MAP_READ, FALSE, (L"$SHM.Q3Tavo1.00@KeStRiN$" + suffix).c_str()));
    EXPECT_TRUE(mutex && device && plugin && section) << generation;
    EXPECT_TRUE(log.failures.empty());
  }
}

TEST(LinkObjects, DeviceCreatesAndThePlugInJoins) {
  Log log;
  LinkObjects device;
  const DWORD before = GetTickCount();
  ASSERT_EQ(CreateOrJoinLink(DeviceJoinOptions(9101), device, log.sink), LinkJoinResult::kOk);
  const DWORD after = GetTickCount();
  EXPECT_TRUE(device.bCreated);
  EXPECT_TRUE(device.hDeviceEvent && device.hPlugInEvent);
  LINKBLOCK& b = *device.Block();
  EXPECT_EQ(b.bLayoutVersion, 5);
  EXPECT_EQ(b.nRingSize, 256u);
  EXPECT_EQ(b.nDataSize, kDataAreaSize);
  // Unsigned arithmetic checks both bounds at once: the stored tick plus 1000 must lie between
  // before and after. With before 5000, after 5010 and a stored 4004 the left side is 4, which is
  // at most 10; a stored 3990 would wrap to a huge number and fail.
  EXPECT_LE(b.dwBusTick[16] + 1000u - before, after - before);
  b.nSampleRate = 48000;
  EXPECT_FALSE(MutexFree(device.hMutex.Get()));  // held until the caller has settled ownership
  ReleaseMutex(device.hMutex.Get());

  LinkObjects plugin;
  ASSERT_EQ(CreateOrJoinLink(PlugInJoinOptions(9101), plugin, log.sink), LinkJoinResult::kOk);
  EXPECT_FALSE(plugin.bCreated);
  EXPECT_FALSE(plugin.hDeviceEvent);  // opened later by the wave-out stream
  EXPECT_TRUE(plugin.hPlugInEvent);
  // Two views of one section have different addresses, so the values read below must have
  // travelled through the shared memory.
  EXPECT_NE(plugin.Block(), device.Block());
  EXPECT_EQ(plugin.Block()->nSampleRate, 48000u);
  plugin.Block()->wRenderDetect = 0xFFFF;
  ReleaseMutex(plugin.hMutex.Get());
  EXPECT_EQ(b.wRenderDetect, 0xFFFF);
  EXPECT_TRUE(MutexFree(device.hMutex.Get()));

  // The plug-in's event set through its LinkSys wakes the device's handle of the same event.
  Win32LinkSys plugSys(plugin);
  plugSys.SetPlugInEvent();
  EXPECT_EQ(WaitForSingleObject(device.hPlugInEvent.Get(), 0), WAIT_OBJECT_0);
  UniqueHandle deviceEvent = OpenDeviceEvent(plugin.names, log.sink);
  ASSERT_TRUE(deviceEvent);
  Win32LinkSys devSys(device);
  devSys.SetDeviceEvent();
  EXPECT_EQ(WaitForSingleObject(deviceEvent.Get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(log.failures.empty());
}

TEST(LinkObjects, ALastHandleClosedStartsANewBlock) {
  Log log;
  {
    // The inner scope closes the last handles to generation 9104, and Windows then discards the
    // named objects. A handle left open would keep the block with its 1234, and the second join
    // would not be a creation.
    LinkObjects first;
    ASSERT_EQ(CreateOrJoinLink(DeviceJoinOptions(9104), first, log.sink), LinkJoinResult::kOk);
    first.Block()->nSampleRate = 1234;
    ReleaseMutex(first.hMutex.Get());
  }
  LinkObjects second;
  ASSERT_EQ(CreateOrJoinLink(PlugInJoinOptions(9104), second, log.sink), LinkJoinResult::kOk);
  EXPECT_TRUE(second.bCreated);
  EXPECT_EQ(second.Block()->nSampleRate, 0u);
  ReleaseMutex(second.hMutex.Get());
}

TEST(LinkObjects, BothSidesRefuseAnotherLayout) {
  Log creatorLog;
  LinkObjects creator;
  ASSERT_EQ(CreateOrJoinLink(DeviceJoinOptions(9102), creator, creatorLog.sink), LinkJoinResult::kOk);
  // The version is changed under the mutex, and the creator stays open so that both joiners meet
  // this block and not a new one.
  creator.Block()->bLayoutVersion = 4;
  ReleaseMutex(creator.hMutex.Get());

  for (const LinkJoinOptions& options : {PlugInJoinOptions(9102), DeviceJoinOptions(9102)}) {
    Log log;
    LinkObjects joiner;
    EXPECT_EQ(CreateOrJoinLink(options, joiner, log.sink), LinkJoinResult::kLayoutRefused);
    EXPECT_FALSE(joiner.hMutex || joiner.hSection || joiner.view || joiner.hPlugInEvent ||
                 joiner.hDeviceEvent);
    ASSERT_EQ(log.failures.size(), 1u);
    EXPECT_EQ(log.failures[0].object, std::wstring(L"$SHM.Q3Tavo1.00@KeStRiN$9102"));
    EXPECT_TRUE(MutexFree(creator.hMutex.Get()));  // a device can open afterwards
  }
}

struct Holder {
  HANDLE mutex;
  DWORD holdMs;
  HANDLE taken;  // set once the holder owns the mutex
  bool release;  // false: end the thread holding it (abandoned)
};

// With release false the thread ends as owner, which makes Windows hand the mutex to the next
// waiter as abandoned.
DWORD WINAPI HoldMutex(void* p) {
  auto* h = static_cast<Holder*>(p);
  WaitForSingleObject(h->mutex, INFINITE);
  SetEvent(h->taken);
  Sleep(h->holdMs);
  if (h->release) ReleaseMutex(h->mutex);
  return 0;
}

class MutexHeld : public ::testing::Test {
 protected:
  // Returns once the other thread owns the mutex, so a join started afterwards is sure to meet it
  // held. The thread works on holder_, which is why TearDown waits for it before the members go.
  void Hold(uint32_t generation, DWORD ms, bool release) {
    BuildLinkNames(generation, names_);
    mutex_.Reset(CreateMutexW(nullptr, FALSE, names_.szMutex));
    taken_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    holder_ = {mutex_.Get(), ms, taken_.Get(), release};
    thread_.Reset(CreateThread(nullptr, 0, HoldMutex, &holder_, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(taken_.Get(), 5000), WAIT_OBJECT_0);
  }
  void TearDown() override {
    if (thread_) WaitForSingleObject(thread_.Get(), 10000);
  }
  LinkNames names_{};
  UniqueHandle mutex_, taken_, thread_;
  Holder holder_{};
};

TEST_F(MutexHeld, PlugInJoinSucceedsOnceTheHolderReleases) {
  Hold(9103, 250, true);
  Log log;
  LinkObjects plugin;
  const DWORD start = GetTickCount();
  ASSERT_EQ(CreateOrJoinLink(PlugInJoinOptions(9103), plugin, log.sink), LinkJoinResult::kOk);
  // The bound is below the 250 ms hold because the holder began sleeping before start was read,
  // and the tick count is coarse.
  EXPECT_GE(GetTickCount() - start, 200u);
  // The fixture had already made the mutex, so bCreated tells about the block and not about the
  // mutex.
  EXPECT_TRUE(plugin.bCreated);
  ReleaseMutex(plugin.hMutex.Get());
}

TEST_F(MutexHeld, PlugInGivesUpAtItsWaitLimit) {
  Hold(9105, 150, true);
  Log log;
  LinkObjects plugin;
  LinkJoinOptions options = PlugInJoinOptions(9105);
  options.mutexWaitMs = 50;  // the 30 s limit, shortened
  EXPECT_EQ(CreateOrJoinLink(options, plugin, log.sink), LinkJoinResult::kMutexTimeout);
  EXPECT_FALSE(plugin.hMutex || plugin.view);
  ASSERT_EQ(log.failures.size(), 1u);
  EXPECT_EQ(log.failures[0].object, std::wstring(L"$MTX.Q3Tavo1.00@KeStRiN$9105"));
  EXPECT_EQ(log.failures[0].error, static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(MutexHeld, AnAbandonedMutexCountsAsAcquired) {
  Hold(9106, 0, false);
  // The thread must have ended before the join, or the mutex would be merely held and not yet
  // abandoned.
  WaitForSingleObject(thread_.Get(), 5000);
  Log log;
  LinkObjects device;
  EXPECT_EQ(CreateOrJoinLink(DeviceJoinOptions(9106), device, log.sink), LinkJoinResult::kOk);
  ReleaseMutex(device.hMutex.Get());
  EXPECT_TRUE(MutexFree(device.hMutex.Get()));
}

TEST(Win32LinkSys, AsksAboutProcesses) {
  Win32LinkSys sys(nullptr, nullptr, nullptr);
  EXPECT_EQ(sys.QueryProcess(GetCurrentProcessId()), ProcessState::kRunning);
  // Process id 0, which the block holds when no plug-in is present, must not pass for a running
  // process.
  EXPECT_EQ(sys.QueryProcess(0), ProcessState::kNoSuchProcess);
  EXPECT_GT(sys.PerfFrequency(), 0);
}

}  // namespace
}  // namespace q3t
