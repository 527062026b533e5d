// The plug-in's link operations against the device-side primitives, on a virtual clock.
#include "plugin/link_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/link_protocol.h"
#include "tests/unit/common/fake_link_sys.h"

namespace q3t::plugin {
namespace {

using q3t::test::FakeLinkSys;
using q3t::test::TestView;

// A block freshly initialised at the fake's current time, with a link attached to it. The link
// points at the neighbouring members, so a fixture is used where it was built.
struct Fixture {
  FakeLinkSys sys;
  TestView view;
  PluginLink link;
  Fixture() {
    InitNewLinkBlock(view.block, sys.now);
    link.sys = &sys;
    link.view = &view.block;
  }
  // Counts whole trace entries such as "lock", which lets a test prove that a call did or did not
  // take the mutex.
  size_t Count(const std::string& what) const { return std::count(sys.trace.begin(), sys.trace.end(), what); }
};

TEST(LinkGeneration, FromTheExecutableName) {
  // The number after "vocaloid" in the file name decides, in any case, with a space allowed before
  // it and other text after it. A file name without that word falls back to 3, while the word
  // without a number gives 0. Generations 0 and 3 use the bare base names; the others append their
  // number to both mutex and block.
  struct Case {
    const wchar_t* path;
    uint32_t generation;
    const wchar_t* mutexSuffix;  // what follows the base mutex name
  } cases[] = {
      {L"C:\\Program Files\\VOCALOID4\\VOCALOID4.exe", 4, L"4"},
      {L"D:\\x\\vocaloid3.EXE", 3, L""},
      {L"VOCALOID3.exe", 3, L""},
      {L"C:\\tools\\PluginScanner.exe", 3, L""},
      {L"C:\\VOCALOID4\\VstHost.exe", 3, L""},  // the folder does not count
      {L"C:\\a\\Vocaloid12.exe", 12, L"12"},
      {L"C:\\a\\VOCALOID.exe", 0, L""},
      {L"C:\\a\\Vocaloid 5x.exe", 5, L"5"},
      {L"C:\\a\\Vocal.exe", 3, L""},
  };
  for (const Case& c : cases) {
    const uint32_t g = GenerationFromExecutablePath(c.path);
    EXPECT_EQ(g, c.generation) << testing::PrintToString(std::wstring(c.path));
    LinkNames names;
    BuildLinkNames(g, names);
    EXPECT_EQ(std::wstring(names.szMutex), std::wstring(kLinkMutexBaseName) + c.mutexSuffix);
    EXPECT_EQ(std::wstring(names.szBlock), std::wstring(kLinkBlockBaseName) + c.mutexSuffix);
  }
}

TEST(ChooseBus, RequestedUnclaimedFirstThenLowestUnclaimedThenMaster) {
  // Bit n of claims stands for bus n. With claims 0x1, bus 0 is requested but taken, so 3 wins;
  // with 0x7 the requested buses 1 and 2 are both taken, so the lowest free one, again 3, is
  // chosen. 0xFFFE0001 has just bit 0 set among the 17 that count, which leaves bus 1. When all
  // are claimed the result is 0, the master.
  struct Case {
    const char* name;
    uint32_t devicePid;
    std::vector<uint32_t> requested;  // buses stamped 500 ms ago
    uint32_t claims;
    uint32_t bus;
  } cases[] = {
      {"buses 0 and 3 requested, 0 claimed", 77, {0, 3}, 0x1, 3},
      {"nothing requested, 0 to 2 claimed", 77, {}, 0x7, 3},
      {"all 17 claimed", 77, {5}, 0x1FFFF, 0},
      {"requested but all requested claimed", 77, {1, 2}, 0x7, 3},
      {"no device: stamps do not count", 0, {9}, 0x1, 1},
      {"bits 17 to 31 are not buses", 77, {}, 0xFFFE0001u, 1},
      {"nothing at all", 77, {}, 0, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.view.block.dwDevicePid = c.devicePid;
    // An age of 1000 ms is already too old to be a request, so this clears all buses before the
    // listed ones get a fresh stamp.
    for (uint32_t b = 0; b < kBusCount; ++b) f.view.block.dwBusTick[b] = f.sys.now - 1000;
    for (uint32_t b : c.requested) f.view.block.dwBusTick[b] = f.sys.now - 500;
    f.view.block.dwBusClaims = c.claims;
    EXPECT_EQ(ChooseBus(f.link), c.bus) << c.name;
  }
}

TEST(ChooseBus, ARequestCountsForJustUnderOneSecond) {
  Fixture f;
  f.view.block.dwDevicePid = 77;
  f.view.block.dwBusClaims = 0x1;
  f.view.block.dwBusTick[6] = f.sys.now;  // initial stamps are now - 1000: not requested
  // At an age of 999 ms bus 6 is still requested; one millisecond later the choice falls back to
  // bus 1, the lowest one unclaimed.
  f.sys.now += 999;
  EXPECT_EQ(ChooseBus(f.link), 6u);
  f.sys.now += 1;
  EXPECT_EQ(ChooseBus(f.link), 1u);
}

TEST(TransportRequest, RoundTripsToTheDevice) {
  Fixture f;
  f.view.block.sRequest.dwFlags = 0xFFFFFFFFu;  // bits outside 1..10 are left alone
  f.view.block.sRequest.qpcTime = 42;
  PostTransportRequest(f.link, true, true, 88200, 120000, int64_t{123456789});
  EXPECT_EQ(f.sys.lockDepth, 0);
  // One lock for the whole post; the depth of 0 above shows that it was also released.
  EXPECT_EQ(f.Count("lock"), 1u);
  CLOCKREC got{};
  ASSERT_TRUE(TakeRequestMail(f.sys, f.view.block, got));
  // The constant has bits 3 to 10 clear, so stale flags from the earlier record do not survive a
  // new request, while bit 0 and bits 11 to 31 do.
  EXPECT_EQ(got.dwFlags, 0xFFFFF807u | kClockPlaying | kClockJump);
  EXPECT_EQ(got.nPos, 88200u);
  EXPECT_EQ(got.nTempo, 120000);
  EXPECT_EQ(got.qpcTime, 123456789);
  EXPECT_EQ(f.view.block.bTransportMail, kMailEmpty);

  PostTransportRequest(f.link, false, false, 0, 0, std::nullopt);  // the stop form
  ASSERT_TRUE(TakeRequestMail(f.sys, f.view.block, got));
  EXPECT_EQ(got.dwFlags & kClockBits1To10, 0u);
  EXPECT_EQ(got.qpcTime, 123456789);  // no time given: unchanged
}

TEST(TransportNotice, FollowerFormTakesAndCopies) {
  Fixture f;
  PostNoticeMail(f.sys, f.view.block, 44100, 99, kClockPlaying | kClockJump | (3u << kClockNumeratorShift),
                 90000);
  CLOCKREC notice{};
  ASSERT_TRUE(TakeTransportNotice(f.link, &notice));
  EXPECT_EQ(f.view.block.bTransportMail, kMailEmpty);
  EXPECT_EQ(notice.nPos, 44100u);
  EXPECT_EQ(notice.qpcTime, 99);
  EXPECT_EQ(notice.nTempo, 90000);
  EXPECT_EQ(notice.dwFlags & kClockBits1To10, kClockPlaying | kClockJump | (3u << kClockNumeratorShift));
  EXPECT_EQ(f.sys.lockDepth, 0);
  // The first take emptied the mailbox, so a notice is delivered once.
  EXPECT_FALSE(TakeTransportNotice(f.link, &notice));  // nothing pending
}

TEST(TransportNotice, FollowerFormWithoutFollowingOnlyEmptiesTheMailbox) {
  Fixture f;
  PostNoticeMail(f.sys, f.view.block, 10, 0, kClockPlaying, 120000);
  // Forgets the calls made by posting, so the lock count below belongs to the take alone.
  f.sys.trace.clear();
  // A null target means the caller does not follow the device: the notice is still consumed, so it
  // cannot linger, but no record is copied and no mutex is needed.
  EXPECT_TRUE(TakeTransportNotice(f.link, nullptr));
  EXPECT_EQ(f.view.block.bTransportMail, kMailEmpty);
  EXPECT_EQ(f.Count("lock"), 0u);
}

// Requests and notices share one mailbox byte. Taking a notice must check its kind, or the device
// would lose a request still waiting for it.
TEST(TransportNotice, FollowerFormLeavesAPendingRequestAlone) {
  Fixture f;
  PostTransportRequest(f.link, true, false, 5, 120000, std::nullopt);
  CLOCKREC notice{};
  EXPECT_FALSE(TakeTransportNotice(f.link, &notice));
  EXPECT_FALSE(TakeTransportNotice(f.link, nullptr));
  EXPECT_EQ(f.view.block.bTransportMail, kMailRequest);
}

TEST(TransportNotice, StopOnlyFormTakesOnlyStopNotices) {
  Fixture f;
  PostNoticeMail(f.sys, f.view.block, 10, 0, kClockPlaying, 120000);
  // A notice that says playing stays in the mailbox for a taker that follows the transport.
  EXPECT_FALSE(TakeTransportNoticeStopOnly(f.link));
  EXPECT_EQ(f.view.block.bTransportMail, kMailNotice);
  // Overwrites the notice still waiting. The missing playing flag makes this one a stop, whatever
  // the jump flag says.
  PostNoticeMail(f.sys, f.view.block, 10, 0, kClockJump, 120000);  // stopped, moved
  EXPECT_TRUE(TakeTransportNoticeStopOnly(f.link));
  EXPECT_EQ(f.view.block.bTransportMail, kMailEmpty);
  EXPECT_FALSE(TakeTransportNoticeStopOnly(f.link));
  EXPECT_EQ(f.sys.lockDepth, 0);
}

TEST(TransportNotice, ANoticeReplacesAPendingRequest) {
  Fixture f;
  PostTransportRequest(f.link, true, true, 5, 120000, std::nullopt);
  // The mailbox has a single slot, so the later post wins and the device finds no request any
  // more. Flags of 0 mean stopped, which is why the stop-only form accepts it.
  PostNoticeMail(f.sys, f.view.block, 7, 0, 0, 120000);
  CLOCKREC got{};
  EXPECT_FALSE(TakeRequestMail(f.sys, f.view.block, got));
  EXPECT_TRUE(TakeTransportNoticeStopOnly(f.link));
}

// Both conditions are needed, as the last two rows show by dropping one each. The request is
// written without the mutex, so detaching never waits for the other process.
TEST(DetachStop, PostedInPlaceOnlyWhenTheOptionIsOnAndTheMixerPlays) {
  struct Case {
    uint8_t stopOption;
    uint32_t deviceFlags;
    bool posted;
  } cases[] = {{1, kClockPlaying, true}, {0, kClockPlaying, false}, {1, 0, false}};
  for (const Case& c : cases) {
    Fixture f;
    PluginSettings settings{};
    settings.bStopMixer = c.stopOption;
    f.view.block.sDeviceClock.dwFlags = c.deviceFlags;
    // Old contents that must be replaced: playing and jump go, the rendering flag stays, and
    // position and tempo become 0.
    f.view.block.sRequest.dwFlags = kClockPlaying | kClockJump | kClockRendering;
    f.view.block.sRequest.nPos = 500;
    f.view.block.sRequest.nTempo = 120000;
    EXPECT_EQ(PostStopRequestAtDetach(f.link, settings), c.posted);
    EXPECT_EQ(f.Count("lock"), 0u);
    if (c.posted) {
      EXPECT_EQ(f.view.block.bTransportMail, kMailRequest);
      EXPECT_EQ(f.view.block.sRequest.dwFlags, kClockRendering);
      EXPECT_EQ(f.view.block.sRequest.nPos, 0u);
      EXPECT_EQ(f.view.block.sRequest.nTempo, 0);
    } else {
      EXPECT_EQ(f.view.block.bTransportMail, kMailEmpty);
    }
  }
}

TEST(DeviceClock, ReadsTheDevicesUpdate) {
  Fixture f;
  CLOCKREC value{};
  value.nPos = 4410;
  value.dwFlags = kClockPlaying;
  value.nTempo = 120000;
  value.nFrames = 441;
  value.nTotalFrames = 8820;
  UpdateDeviceClock(f.sys, f.view.block, value);
  CLOCKREC got{};
  ASSERT_TRUE(ReadDeviceClock(f.link, got));
  // The sequence number comes from the update itself; the value passed in had 0.
  EXPECT_EQ(got.nSeq, 1u);
  EXPECT_EQ(got.nPos, 4410u);
  EXPECT_EQ(got.dwFlags, kClockPlaying);
  EXPECT_EQ(got.nTotalFrames, 8820u);
}

// The device event is touched only once bDeviceEventOpen is set. The clock can be read either way.
TEST(DeviceClock, ResetsTheDeviceEventOnlyWhileTheStreamHoldsIt) {
  Fixture f;
  CLOCKREC got{};
  ASSERT_TRUE(ReadDeviceClock(f.link, got));
  EXPECT_EQ(f.Count("reset-dev"), 0u);
  f.link.bDeviceEventOpen = true;
  ASSERT_TRUE(ReadDeviceClock(f.link, got));
  EXPECT_EQ(f.Count("reset-dev"), 1u);
}

TEST(DeviceClock, ABusyRecordIsRetriedAfterYieldingUntilTheWriterFinishes) {
  Fixture f;
  f.view.block.sDeviceClock.dwFlags = kClockBusy;
  f.view.block.sDeviceClock.nPos = 1;
  int yields = 0;
  // Plays a writer that finishes during the third yield. It stores the fields first and replaces
  // the busy flag last, so a reader that sees the flag gone also sees the new position. Returning
  // position 1 would mean that a half-written record was accepted.
  f.sys.onCall = [&](const std::string& what) {
    if (what == "yield" && ++yields == 3) {
      f.view.block.sDeviceClock.nPos = 2;
      f.view.block.sDeviceClock.nSeq = 1;
      f.view.block.sDeviceClock.dwFlags = kClockPlaying;
    }
  };
  CLOCKREC got{};
  ASSERT_TRUE(ReadDeviceClock(f.link, got));
  EXPECT_EQ(yields, 3);
  EXPECT_EQ(got.nPos, 2u);
  EXPECT_EQ(got.dwFlags, kClockPlaying);
}

TEST(PlugInClock, TheGuiThreadsFormPublishesNothingWhileThePeerHoldsTheMutex) {
  // A mutex that the peer keeps until busy is cleared. The check on ms catches a wait longer than
  // 100 ms, and the successful path goes through LockMutex so that depth and trace stay correct.
  struct PeerHeldSys final : FakeLinkSys {
    bool busy = true;
    bool LockMutexFor(uint32_t ms) override {
      EXPECT_LE(ms, 100u);
      if (busy) return false;
      LockMutex();
      return true;
    }
  } sys;
  TestView view;
  InitNewLinkBlock(view.block, sys.now);
  PluginLink link;
  link.sys = &sys;
  link.view = &view.block;
  // On a failed wait the call reports false and leaves the record alone: flags and sequence number
  // are both still 0.
  EXPECT_FALSE(PublishPlugInClockFor(link, 20, std::nullopt, kClockRendering, 0, false));
  EXPECT_EQ(view.block.sPlugInClock.dwFlags, 0u);
  EXPECT_EQ(view.block.sPlugInClock.nSeq, 0u);
  EXPECT_EQ(std::count(sys.trace.begin(), sys.trace.end(), "lock"), 0) << "no unbounded wait";
  // With the mutex free the same call goes through and gives the record its first sequence number.
  sys.busy = false;
  EXPECT_TRUE(PublishPlugInClockFor(link, 20, std::nullopt, kClockRendering, 0, false));
  EXPECT_EQ(view.block.sPlugInClock.dwFlags, kClockRendering);
  EXPECT_EQ(view.block.sPlugInClock.nSeq, 1u);
  EXPECT_EQ(sys.lockDepth, 0);
  // A link without a block fails at once instead of waiting.
  PluginLink detached;
  EXPECT_FALSE(PublishPlugInClockFor(detached, 20, std::nullopt, kClockRendering, 0, false));
}

TEST(PlugInClock, PublishesUnderTheMutexAndSignalsBeforeClearingBusy) {
  Fixture f;
  f.view.block.sPlugInClock.dwFlags = kClockRendering;
  // Both start at values that fail the checks below, so a signal that never comes is noticed too.
  bool busyAtSignal = false;
  int depthAtSignal = -1;
  // Looks at the block at the moment of the signal, which cannot be seen after the call returns.
  // The busy flag must still be set and the mutex still held then.
  f.sys.onCall = [&](const std::string& what) {
    if (what == "set-plg") {
      busyAtSignal = (f.view.block.sPlugInClock.dwFlags & kClockBusy) != 0;
      depthAtSignal = f.sys.lockDepth;
    }
  };
  PublishPlugInClock(f.link, 1000u, kClockPlaying, 0, false);  // the stream opens
  EXPECT_EQ(f.Count("set-plg"), 0u);
  PublishPlugInClock(f.link, 1441u, 0, 0, true);  // a buffer written
  EXPECT_TRUE(busyAtSignal);
  EXPECT_EQ(depthAtSignal, 1);
  // Without a position the last one stays, so 1441 remains. The flags to set and to clear are
  // applied to the old ones: rendering was there from the start and survives all three calls,
  // playing is removed and jump added.
  PublishPlugInClock(f.link, std::nullopt, kClockJump, kClockPlaying, false);  // the stream closes
  const CLOCKREC& clock = f.view.block.sPlugInClock;
  // One step and one lock for each publication, with or without a signal.
  EXPECT_EQ(clock.nSeq, 3u);
  EXPECT_EQ(clock.nPos, 1441u);
  EXPECT_EQ(clock.dwFlags, kClockRendering | kClockJump);
  EXPECT_EQ(f.sys.lockDepth, 0);
  EXPECT_EQ(f.Count("lock"), 3u);
  // The device's snapshot sees the same.
  EXPECT_EQ(DeviceSnapshotPlugInClock(f.sys, f.view.block).nPos, 1441u);
}

TEST(Conversions, UseTheBlocksTempoMapWithTheEditorsFallback) {
  Fixture f;
  // 22050 samples at 44100 are half a second, so 15360 ticks last that long at tempo 120000. The
  // empty map makes the passed tempo count.
  EXPECT_EQ(TicksToSamples(f.link, 15360, 44100, 120000), 22050);
  EXPECT_EQ(SamplesToTicks(f.link, 22050, 44100, 120000), 15360);
  EXPECT_EQ(InitialTempo(f.link, 90000), 90000);
  const TEMPOPOINT points[] = {{15360, 60000}};
  WriteTempoMap(f.sys, f.view.block, points);
  // The first 15360 ticks take 22050 samples as before. From the map's point on the tempo is
  // halved, so the next 15360 take 44100, together 66150.
  EXPECT_EQ(TicksToSamples(f.link, 30720, 44100, 120000), 66150);
  // The map now has a point, but not at tick 0, so the stretch before it runs at 120000 and the
  // passed 90000 is ignored.
  EXPECT_EQ(InitialTempo(f.link, 90000), 120000);
  EXPECT_EQ(f.sys.lockDepth, 0);
}

TEST(RenderDetect, WrittenIntoTheBlock) {
  Fixture f;
  PluginSettings s{};
  s.bRenderDetect = 1;
  s.nRenderWindowMs = 95;
  s.nRenderAmountMs = 301;
  WriteRenderDetect(f.link, s);
  EXPECT_EQ(f.view.block.wRenderDetect, 0x1F0A);
  // Another editor that runs owns the link: its render detection stays.
  f.view.block.dwPlugInPid = 77;
  f.sys.processes[77] = ProcessState::kRunning;
  f.view.block.wRenderDetect = 0x0305;
  WriteRenderDetect(f.link, s);
  EXPECT_EQ(f.view.block.wRenderDetect, 0x0305);
  f.sys.processes[77] = ProcessState::kEnded;
  WriteRenderDetect(f.link, s);
  EXPECT_EQ(f.view.block.wRenderDetect, 0x1F0A);
}

// A default link has no block. Posts and publications return quietly, the takes and the clock read
// report false, and the bus is 0. Conversions still work, using the tempo passed in as if the map
// were empty.
TEST(Detached, OperationsDoNothing) {
  PluginLink link;
  CLOCKREC rec{};
  PostTransportRequest(link, true, true, 1, 1, std::nullopt);
  PublishPlugInClock(link, 1u, kClockPlaying, 0, true);
  EXPECT_FALSE(TakeTransportNotice(link, &rec));
  EXPECT_FALSE(TakeTransportNoticeStopOnly(link));
  EXPECT_FALSE(ReadDeviceClock(link, rec));
  EXPECT_EQ(ChooseBus(link), 0u);
  EXPECT_EQ(TicksToSamples(link, 15360, 44100, 120000), 22050);
}

}  // namespace
}  // namespace q3t::plugin

namespace q3t::plugin {
namespace {

TEST(LinkOwner, ClaimedFreeOrFromAnEndedOwnerAndKeptByOneThatMayRun) {
  constexpr uint32_t kSelf = 100, kOther = 200;
  struct Case {
    const char* name;
    uint32_t owner;
    ProcessState other;
    LinkOwnership expected;
    uint32_t ownerAfter;
  } cases[] = {
      {"free", 0, ProcessState::kRunning, LinkOwnership::kOwned, kSelf},
      {"already ours", kSelf, ProcessState::kRunning, LinkOwnership::kOwned, kSelf},
      {"another that runs", kOther, ProcessState::kRunning, LinkOwnership::kOtherOwner, kOther},
      {"another not ours to open", kOther, ProcessState::kAccessDenied, LinkOwnership::kOtherOwner, kOther},
      {"another we cannot ask about", kOther, ProcessState::kOtherError, LinkOwnership::kOtherOwner, kOther},
      {"another that has ended", kOther, ProcessState::kEnded, LinkOwnership::kOwned, kSelf},
      {"another that is gone", kOther, ProcessState::kNoSuchProcess, LinkOwnership::kOwned, kSelf},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.sys.processes[kOther] = c.other;
    f.view.block.dwPlugInPid = c.owner;
    EXPECT_EQ(LinkOwnerFor(f.link, kSelf), c.expected) << c.name;
    EXPECT_EQ(f.view.block.dwPlugInPid, c.owner) << c.name << ": asking claims nothing";
    EXPECT_EQ(ClaimLink(f.link, kSelf), c.expected) << c.name;
    EXPECT_EQ(f.view.block.dwPlugInPid, c.ownerAfter) << c.name;
    EXPECT_EQ(OwnsLink(f.link, kSelf), c.ownerAfter == kSelf) << c.name;
  }
}

TEST(LinkOwner, OnlyTheOwnerReleasesIt) {
  Fixture f;
  f.view.block.dwPlugInPid = 200;
  EXPECT_FALSE(ReleaseLink(f.link, 100));
  EXPECT_EQ(f.view.block.dwPlugInPid, 200u);
  EXPECT_TRUE(ReleaseLink(f.link, 200));
  EXPECT_EQ(f.view.block.dwPlugInPid, 0u);
  EXPECT_FALSE(ReleaseLink(f.link, 0));

  PluginLink detached;
  EXPECT_EQ(ClaimLink(detached, 100), LinkOwnership::kDetached);
  EXPECT_FALSE(OwnsLink(detached, 100));
}

// A device that died inside its clock update leaves the record busy: the read gives up once its
// time has passed on the counter, not after thousands of yields.
TEST(DeviceClock, ARecordLeftBusyIsGivenUpByTheClock) {
  Fixture f;
  f.link.counterFrequency = f.sys.PerfFrequency();
  f.view.block.sDeviceClock.dwFlags = kClockBusy;
  int yields = 0;
  f.sys.onCall = [&](const std::string& what) {
    if (what == "yield") {
      ++yields;
      f.sys.now += 1;  // a busy core: every yield costs a millisecond
    }
  };
  const uint32_t start = f.sys.now;
  CLOCKREC got{};
  EXPECT_FALSE(ReadDeviceClock(f.link, got));
  f.sys.onCall = nullptr;
  EXPECT_LE(f.sys.now - start, kDeviceClockReadMs + 1);
  EXPECT_GE(yields, 1);
}

}  // namespace
}  // namespace q3t::plugin
