/*
 * Runs the link protocol on a block in ordinary memory and compares the fields it leaves behind: a
 * new block, the claim to the device, the clock records, the one-slot transport mail and the tempo
 * map. Time stands still unless a test sets a stamp, and the trace tells which locks, events and
 * process queries were asked for. Where the order of steps matters, a test hooks onCall to read
 * the live record at the moment of a signal, or to play the other process and change it in the
 * middle of a read.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/link_protocol.h"
#include "tests/unit/common/fake_link_sys.h"

namespace q3t {
namespace {

using test::FakeLinkSys;
using test::TestView;

// Reads by byte offset and not through the struct, so the tests pin the binary layout itself. The
// copy avoids an aliased or misaligned load.
uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(NewBlock, HoldsOnlyTheCreatorFields) {
  TestView view;
  // Filled with a non-zero pattern first, so a byte the initialization fails to clear shows up as
  // stray.
  std::memset(view.bytes(), 0xAB, kLinkBlockSize);
  InitNewLinkBlock(view.block, 500);
  const uint8_t* b = view.bytes();
  EXPECT_EQ(Read32(b + 0x00), 256u);
  EXPECT_EQ(Read32(b + 0x6c), 0x77def0u);
  EXPECT_EQ(b[0x13], 5);
  // The stamps start 1000 ms in the past. With a tick of 500 the subtraction wraps to 4294966796,
  // which unsigned age arithmetic still reads as 1000 ms ago.
  for (uint32_t bus = 0; bus < 17; ++bus) EXPECT_EQ(Read32(b + 0x1c + 4 * bus), 500u - 1000u) << bus;
  // The second range holds the 17 stamps: 0x1c + 17 * 4 = 0x60. A new field set by the creator
  // must be added here, or it counts as stray.
  auto creatorByte = [](uint32_t i) {
    return i < 4 || i == 0x13 || (i >= 0x1c && i < 0x60) || (i >= 0x6c && i < 0x70);
  };
  // Counted first and checked once, so a bad block gives one failure and not one for each of its 8
  // MiB.
  uint32_t stray = 0;
  for (uint32_t i = 0; i < kLinkBlockSize; ++i)
    if (!creatorByte(i) && b[i] != 0) ++stray;
  EXPECT_EQ(stray, 0u);
}

TEST(NewBlock, OnlyLayoutFiveIsAccepted) {
  TestView view;
  InitNewLinkBlock(view.block, 0);
  EXPECT_TRUE(LayoutAccepted(view.block));
  // The match is exact: a higher layout number is refused just like a lower one.
  for (uint8_t other : {0, 4, 6, 255}) {
    view.bytes()[0x13] = other;
    EXPECT_FALSE(LayoutAccepted(view.block)) << int(other);
  }
}

// ---------------------------------------------------------------- device ownership
struct OwnershipCase {
  const char* name;
  uint32_t ownerPid;
  // A negative offset puts the stamp ahead of the clock.
  int64_t stampOffset;  // dwDeviceTick = now - offset
  ProcessState owner;
  OwnershipDecision expected;
  bool refreshed;  // dwDeviceTick rewritten to now
  bool probed;     // the owner's process was asked about
};

// A stamp under 10000 ms old, or up to 1000 ms ahead, keeps the device busy without a look at the
// process, even one that has ended. Beyond that the process decides, and a running owner gets its
// stamp renewed. A process that cannot be opened counts as gone here, while the plug-in's own
// check treats it as alive.
TEST(Ownership, DecisionAtFirstOpen) {
  constexpr uint32_t kOwn = 77, kOther = 55;
  const OwnershipCase cases[] = {
      {"no owner", 0, 50000, ProcessState::kRunning, OwnershipDecision::kTake, false, false},
      {"own process", kOwn, 50000, ProcessState::kRunning, OwnershipDecision::kBusy, false, false},
      {"fresh 9999", kOther, 9999, ProcessState::kEnded, OwnershipDecision::kBusy, false, false},
      {"stale, ended", kOther, 10000, ProcessState::kEnded, OwnershipDecision::kTake, false, true},
      {"stale, gone", kOther, 10000, ProcessState::kNoSuchProcess, OwnershipDecision::kTake, false, true},
      {"stale, unopenable", kOther, 10000, ProcessState::kAccessDenied, OwnershipDecision::kTake, false,
       true},
      {"stale, error", kOther, 10000, ProcessState::kOtherError, OwnershipDecision::kTake, false, true},
      {"stale, running", kOther, 10000, ProcessState::kRunning, OwnershipDecision::kBusy, true, true},
      {"1000 ahead is fresh", kOther, -1000, ProcessState::kEnded, OwnershipDecision::kBusy, false, false},
      {"1001 ahead is stale", kOther, -1001, ProcessState::kEnded, OwnershipDecision::kTake, false, true},
      {"1001 ahead, running", kOther, -1001, ProcessState::kRunning, OwnershipDecision::kBusy, true, true},
  };
  for (const OwnershipCase& c : cases) {
    FakeLinkSys sys;
    sys.processes[kOther] = c.owner;
    TestView view;
    // Worked out in 64 bits so that negative offsets come out right: 1000000 + 1001 = 1001001.
    const uint32_t stamp = static_cast<uint32_t>(static_cast<int64_t>(sys.now) - c.stampOffset);
    view.block.dwDevicePid = c.ownerPid;
    view.block.dwDeviceTick = stamp;
    EXPECT_EQ(DecideOwnership(sys, view.block, kOwn), c.expected) << c.name;
    EXPECT_EQ(view.block.dwDeviceTick, c.refreshed ? sys.now : stamp) << c.name;
    EXPECT_EQ(!sys.trace.empty() && sys.trace.back() == "query", c.probed) << c.name;
    // The decision leaves the owner's id alone, even for kTake. Writing it is the job of
    // TakeOwnership.
    EXPECT_EQ(view.block.dwDevicePid, c.ownerPid) << c.name;
  }
}

// From 0xFFFFFFFF to 5 is 6 ms across the wrap. A stamp up to 1000 ms ahead counts as age 0, but
// at 1001 ahead the plain difference stays, a huge age that makes the stamp stale.
TEST(Ownership, HeartbeatAgeWrapsAroundTheTickCount) {
  EXPECT_EQ(HeartbeatAge(5, 0xFFFFFFFFu), 6u);
  EXPECT_EQ(HeartbeatAge(100, 1100), 0u);
  EXPECT_EQ(HeartbeatAge(100, 1101), 0xFFFFFFFFu - 1000u);
}

TEST(Ownership, TakeAndGiveUp) {
  FakeLinkSys sys;
  TestView view;
  LINKBLOCK& b = view.block;
  b.bEdition = 3;
  b.dwDeviceFlags = 0x81;
  b.sNotice.dwFlags = 0xFFF;
  b.sDeviceClock.dwFlags = 0x806;
  TakeOwnership(sys, b, 42, 48000);
  EXPECT_EQ(b.dwDevicePid, 42u);
  EXPECT_EQ(b.dwDeviceTick, sys.now);
  EXPECT_EQ(b.nSampleRate, 48000u);
  EXPECT_EQ(b.bEdition, 0);
  // Taking the device clears the low bit of the flags and keeps the others: 0x81 becomes 0x80.
  EXPECT_EQ(b.dwDeviceFlags, 0x80u);
  GiveUpOwnership(b);
  EXPECT_EQ(b.dwDevicePid, 0u);
  // Giving up clears the two bits of 0x6 in both records and keeps the rest: 0xFFF becomes 0xFF9,
  // and 0x806 becomes 0x800.
  EXPECT_EQ(b.sNotice.dwFlags, 0xFF9u);
  EXPECT_EQ(b.sDeviceClock.dwFlags, 0x800u);
}

// ---------------------------------------------------------------- plug-in's view of the device
TEST(Liveness, PlugInJudgesTheDevice) {
  struct Case {
    uint32_t pid;
    uint32_t age;
    ProcessState state;
    DeviceLiveness expected;
  };
  // Below 2000 ms the stamp alone is enough, even with no such process. From 2000 ms the process
  // is asked, and access denied still means alive. An unclear error is given the benefit of the
  // doubt until 60000 ms.
  const Case cases[] = {
      {0, 0, ProcessState::kRunning, DeviceLiveness::kNoDevice},
      {9, 1999, ProcessState::kNoSuchProcess, DeviceLiveness::kAlive},
      {9, 0xFFFFFFFFu - 999u, ProcessState::kNoSuchProcess, DeviceLiveness::kAlive},  // 1000 ms ahead
      {9, 2000, ProcessState::kRunning, DeviceLiveness::kAlive},
      {9, 2000, ProcessState::kAccessDenied, DeviceLiveness::kAlive},
      {9, 2000, ProcessState::kNoSuchProcess, DeviceLiveness::kGone},
      {9, 2000, ProcessState::kEnded, DeviceLiveness::kGone},
      {9, 59999, ProcessState::kOtherError, DeviceLiveness::kAlive},
      {9, 60000, ProcessState::kOtherError, DeviceLiveness::kGone},
  };
  for (const Case& c : cases) {
    FakeLinkSys sys;
    sys.processes[9] = c.state;
    TestView view;
    view.block.dwDevicePid = c.pid;
    view.block.dwDeviceTick = sys.now - c.age;
    EXPECT_EQ(JudgeDeviceLiveness(sys, view.block), c.expected) << c.pid << " age " << c.age;
  }
}

// ---------------------------------------------------------------- clock records
TEST(Clock, DeviceUpdateSignalsBeforeTheIncrement) {
  FakeLinkSys sys;
  TestView view;
  CLOCKREC& live = view.block.sDeviceClock;
  live.nSeq = 7;
  uint32_t seqAtSignal = 0, flagsAtSignal = 0;
  // The hook runs inside the signal call, so it catches the record halfway through the update.
  sys.onCall = [&](const std::string& what) {
    if (what == "set-dev") {
      seqAtSignal = live.nSeq;
      flagsAtSignal = live.dwFlags;
    }
  };
  // The 99 must not reach the record: the live count goes from 7 to 8. The busy bit passed in is
  // also gone at the end.
  const CLOCKREC value{99, 1234, 5678, kClockPlaying | kClockBusy, 90000, 512, 4096};
  UpdateDeviceClock(sys, view.block, value);
  EXPECT_EQ(seqAtSignal, 7u);
  EXPECT_EQ(flagsAtSignal, kClockPlaying | kClockBusy);
  EXPECT_EQ(live.nSeq, 8u);
  EXPECT_EQ(live.dwFlags, kClockPlaying);
  EXPECT_EQ(live.nPos, 1234u);
  EXPECT_EQ(live.qpcTime, 5678);
  EXPECT_EQ(live.nTempo, 90000);
  EXPECT_EQ(live.nFrames, 512u);
  EXPECT_EQ(live.nTotalFrames, 4096u);
  EXPECT_EQ(sys.lockDepth, 0);
  // The device writes its clock without the mutex, so readers have just the busy bit and nSeq to
  // detect an update in progress.
  EXPECT_EQ(std::count(sys.trace.begin(), sys.trace.end(), "lock"), 0);
}

TEST(Clock, PlugInUpdateSignalsAfterTheIncrementWhileBusy) {
  FakeLinkSys sys;
  TestView view;
  CLOCKREC& live = view.block.sPlugInClock;
  live.nSeq = 3;
  live.nPos = 11;
  live.dwFlags = kClockRendering | kClockJump;
  uint32_t seqAtSignal = 0, flagsAtSignal = 0;
  int depthAtSignal = 0;
  sys.onCall = [&](const std::string& what) {
    if (what == "set-plg") {
      seqAtSignal = live.nSeq;
      flagsAtSignal = live.dwFlags;
      depthAtSignal = sys.lockDepth;
    }
  };
  // The arguments are the position, the bits to set, the bits to clear and whether to signal. Busy
  // is in both sets: it is up while the event is raised, with the jump bit already cleared, and
  // down at the end.
  UpdatePlugInClock(sys, view.block, 500u, kClockPlaying | kClockBusy, kClockJump | kClockBusy, true);
  EXPECT_EQ(seqAtSignal, 4u);
  EXPECT_EQ(flagsAtSignal, kClockRendering | kClockPlaying | kClockBusy);
  EXPECT_EQ(depthAtSignal, 1);
  EXPECT_EQ(live.dwFlags, kClockRendering | kClockPlaying);
  EXPECT_EQ(live.nPos, 500u);
  EXPECT_EQ(sys.lockDepth, 0);

  sys.trace.clear();
  // Without a position the old one stays, but nSeq still moves, so readers notice a change of
  // flags alone.
  UpdatePlugInClock(sys, view.block, std::nullopt, 0, kClockPlaying, false);
  EXPECT_EQ(live.nPos, 500u);
  EXPECT_EQ(live.nSeq, 5u);
  EXPECT_EQ(live.dwFlags, kClockRendering);
  EXPECT_EQ(std::count(sys.trace.begin(), sys.trace.end(), "set-plg"), 0);
}

TEST(Clock, SnapshotAcceptsAStableRecordAndResetsTheOtherEvent) {
  FakeLinkSys sys;
  TestView view;
  view.block.sPlugInClock = {5, 100, 200, kClockPlaying, 120000, 0, 0};
  const CLOCKREC got = DeviceSnapshotPlugInClock(sys, view.block);
  EXPECT_EQ(std::memcmp(&got, &view.block.sPlugInClock, sizeof got), 0);
  // A stable record costs neither a lock nor a yield. Each side resets the event that the other
  // side raises.
  EXPECT_EQ(sys.trace, (std::vector<std::string>{"reset-plg"}));

  view.block.sDeviceClock = {9, 300, 400, 0, 90000, 64, 128};
  CLOCKREC dev{};
  sys.trace.clear();
  EXPECT_TRUE(PlugInSnapshotDeviceClock(sys, view.block, true, dev));
  EXPECT_EQ(std::memcmp(&dev, &view.block.sDeviceClock, sizeof dev), 0);
  EXPECT_EQ(sys.trace, (std::vector<std::string>{"reset-dev"}));
  sys.trace.clear();
  // With false the event is left as it is, and the copy is still made.
  EXPECT_TRUE(PlugInSnapshotDeviceClock(sys, view.block, false, dev));
  EXPECT_TRUE(sys.trace.empty());
}

TEST(Clock, DeviceFallsBackToACopyUnderTheMutex) {
  FakeLinkSys sys;
  TestView view;
  CLOCKREC& live = view.block.sPlugInClock;
  live = {5, 100, 200, kClockBusy, 120000, 0, 0};
  std::vector<int> depthAtReset;
  sys.onCall = [&](const std::string& what) {
    if (what == "reset-plg") depthAtReset.push_back(sys.lockDepth);
    if (what == "lock") {  // the writer holds the mutex for its update: it has finished once we get it
      live.dwFlags = kClockPlaying;
      live.nPos = 150;
    }
  };
  const CLOCKREC got = DeviceSnapshotPlugInClock(sys, view.block);
  // One try without the mutex, then one with it. This works because the plug-in updates its clock
  // under the mutex, so holding it means no update is in progress.
  EXPECT_EQ(depthAtReset, (std::vector<int>{0, 1}));
  EXPECT_EQ(got.nPos, 150u);
  EXPECT_EQ(got.dwFlags, kClockPlaying);
  EXPECT_EQ(sys.lockDepth, 0);
}

TEST(Clock, PlugInRetriesWhileTheSequenceMovesOrTheRecordIsBusy) {
  FakeLinkSys sys;
  TestView view;
  CLOCKREC& live = view.block.sDeviceClock;
  live = {1, 10, 0, 0, 120000, 0, 0};
  int resets = 0;
  sys.onCall = [&](const std::string& what) {
    // Between copy and check: the first attempt sees nSeq move, the next two a busy record.
    if (what == "reset-dev" && ++resets == 1) {
      live.nSeq = 2;
      live.nPos = 20;
      live.dwFlags = kClockBusy;
    }
    // The busy bit falls after the third failed try, so the fourth one succeeds.
    if (what == "yield" && resets == 3) live.dwFlags = 0;
  };
  CLOCKREC got{};
  EXPECT_TRUE(PlugInSnapshotDeviceClock(sys, view.block, true, got));
  // One yield for each failed try. The device writes without the mutex, so the plug-in can only
  // try again and cannot wait on a lock.
  EXPECT_EQ(std::count(sys.trace.begin(), sys.trace.end(), "yield"), 3);
  EXPECT_EQ(got.nSeq, 2u);
  EXPECT_EQ(got.nPos, 20u);
  EXPECT_EQ(got.dwFlags, 0u);
}

TEST(Clock, PlugInGivesUpOnARecordLeftBusyByADeadWriter) {
  FakeLinkSys sys;
  TestView view;
  view.block.sDeviceClock.dwFlags = kClockBusy;
  CLOCKREC got{};
  // The last argument limits the tries. A busy bit that nobody clears ends in false after 50
  // yields and not in an endless loop.
  EXPECT_FALSE(PlugInSnapshotDeviceClock(sys, view.block, false, got, 50));
  EXPECT_EQ(std::count(sys.trace.begin(), sys.trace.end(), "yield"), 50);
}

// ---------------------------------------------------------------- transport mail
TEST(Mail, RequestTravelsToTheDevice) {
  FakeLinkSys sys;
  TestView view;
  LINKBLOCK& b = view.block;
  // Old bits show what a post replaces: the numerator bits go, while 0xF000 and the rendering bit
  // stay. Busy is not stored even when passed in.
  b.sRequest.dwFlags = 0xF000 | kClockRendering | kClockNumeratorMask;
  b.sRequest.qpcTime = 77;
  // Without a time the old qpcTime of 77 stays in the record.
  PostRequestMail(sys, b, kClockPlaying | kClockJump | kClockBusy, 4410, 100000, std::nullopt);
  EXPECT_EQ(b.bTransportMail, kMailRequest);
  EXPECT_EQ(b.sRequest.dwFlags, 0xF000u | kClockRendering | kClockPlaying | kClockJump);
  EXPECT_EQ(b.sRequest.qpcTime, 77);
  // The slot holds one request, so this one replaces the first before the device has read it, and
  // the playing bit goes with it.
  PostRequestMail(sys, b, kClockJump, 8820, 90000, 555);
  EXPECT_EQ(b.sRequest.qpcTime, 555);
  EXPECT_EQ(b.sRequest.dwFlags, 0xF000u | kClockRendering | kClockJump);
  EXPECT_EQ(sys.lockDepth, 0);

  CLOCKREC got{};
  EXPECT_TRUE(TakeRequestMail(sys, b, got));
  EXPECT_EQ(b.bTransportMail, kMailEmpty);
  EXPECT_EQ(got.nPos, 8820u);
  EXPECT_EQ(got.nTempo, 90000);
  EXPECT_FALSE(TakeRequestMail(sys, b, got));
}

// Requests and notices share one slot, and the latest post wins: the request is lost, and a take
// finds none.
TEST(Mail, NoticeOverwritesAPendingRequest) {
  FakeLinkSys sys;
  TestView view;
  LINKBLOCK& b = view.block;
  b.sNotice.dwFlags = kClockRendering;
  PostRequestMail(sys, b, kClockPlaying, 1, 2, std::nullopt);
  PostNoticeMail(sys, b, 2000, 33, kClockPlaying | kClockJump | (3u << kClockNumeratorShift), 110000);
  EXPECT_EQ(b.bTransportMail, kMailNotice);
  CLOCKREC got{};
  EXPECT_FALSE(TakeRequestMail(sys, b, got));
  EXPECT_EQ(b.sNotice.dwFlags, kClockRendering | kClockPlaying | kClockJump | (3u << kClockNumeratorShift));
  EXPECT_FALSE(TakeStopNoticeMail(sys, b));  // the mixer plays
  EXPECT_EQ(b.bTransportMail, kMailNotice);
  // Copying does not consume the notice; the slot stays full until ClearNoticeMail empties it.
  const CLOCKREC notice = CopyNotice(sys, b);
  EXPECT_EQ(notice.nPos, 2000u);
  EXPECT_EQ(notice.qpcTime, 33);
  EXPECT_EQ(notice.nTempo, 110000);
  EXPECT_TRUE(ClearNoticeMail(b));
  EXPECT_EQ(b.bTransportMail, kMailEmpty);
  EXPECT_FALSE(ClearNoticeMail(b));
  EXPECT_EQ(sys.lockDepth, 0);
}

// Both ways of consuming a notice check the kind of mail first, so a request still waiting for the
// device is not thrown away.
TEST(Mail, ConsumingANoticeLeavesARequestAlone) {
  FakeLinkSys sys;
  TestView view;
  LINKBLOCK& b = view.block;
  PostRequestMail(sys, b, 0, 0, 0, std::nullopt);
  EXPECT_FALSE(ClearNoticeMail(b));
  EXPECT_FALSE(TakeStopNoticeMail(sys, b));
  EXPECT_EQ(b.bTransportMail, kMailRequest);
}

TEST(Mail, StopOnlyFormTakesAStopNotice) {
  FakeLinkSys sys;
  TestView view;
  LINKBLOCK& b = view.block;
  // A notice without the playing bit is a stop, and this form takes it.
  PostNoticeMail(sys, b, 0, 0, kClockJump, 120000);
  EXPECT_TRUE(TakeStopNoticeMail(sys, b));
  EXPECT_EQ(b.bTransportMail, kMailEmpty);
}

TEST(Mail, StopRequestAtDetachWithoutTheMutex) {
  TestView view;
  LINKBLOCK& b = view.block;
  b.sRequest = {0, 999, 5, kClockPlaying | kClockJump | kClockRendering | 0x10000, 120000, 0, 0};
  // Takes no LinkSys, so it has no way to lock. Playing and jump are cleared, position and tempo
  // go to 0, and the other flag bits stay.
  PostStopRequestUnlocked(b);
  EXPECT_EQ(b.sRequest.dwFlags, kClockRendering | 0x10000u);
  EXPECT_EQ(b.sRequest.nPos, 0u);
  EXPECT_EQ(b.sRequest.nTempo, 0);
  EXPECT_EQ(b.bTransportMail, kMailRequest);
}

// ---------------------------------------------------------------- tempo map
TEST(TempoMap, WriteAndClear) {
  FakeLinkSys sys;
  TestView view;
  LINKBLOCK& b = view.block;
  b.nTempoVersion = 41;
  const TEMPOPOINT points[] = {{0, 100000}, {15360, 60000}};
  WriteTempoMap(sys, b, points);
  // The version moves with every write and also with a clear, so a reader that compares versions
  // notices an emptied map too.
  EXPECT_EQ(b.nTempoVersion, 42u);
  EXPECT_EQ(b.nTempoPpq, 15360u);
  EXPECT_EQ(b.nTempoCount, 2u);
  EXPECT_EQ(b.aTempo[1].nTick, 15360);
  EXPECT_EQ(b.aTempo[1].nTempo, 60000);
  ClearTempoMap(sys, b);
  EXPECT_EQ(b.nTempoVersion, 43u);
  EXPECT_EQ(b.nTempoCount, 0u);
  EXPECT_EQ(sys.lockDepth, 0);

  std::vector<TEMPOPOINT> many(kTempoCapacity + 10, TEMPOPOINT{1, 2});
  // Marks the last entry that fits. Finding it in place shows that the ten extra points are cut
  // from the end of the list.
  many[kTempoCapacity - 1] = {7, 8};
  WriteTempoMap(sys, b, many);
  EXPECT_EQ(b.nTempoCount, kTempoCapacity);
  EXPECT_EQ(b.aTempo[kTempoCapacity - 1].nTick, 7);
  // The data area right after the map is untouched.
  EXPECT_EQ(view.bytes()[kDataAreaOffset], 0);
}

}  // namespace
}  // namespace q3t
