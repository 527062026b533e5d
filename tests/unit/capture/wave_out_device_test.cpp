// The virtual wave-out device on a virtual clock: open checks, the stream state, the lead-in, the
// positions given to the effect instances, and the pacing of the editor's buffers.
#include <gtest/gtest.h>

#include "capture_rig.h"

namespace q3t::plugin::test {
namespace {

using WaveOutDeviceTest = CaptureRig;

// The table fixes the order of the checks in CheckOpen. A missing device module sends even an
// 8-bit format to the real device, so that check comes before the format. A query at a mismatched
// rate still answers 0, so the rate matters for real opens and not for queries. The four rate
// mismatches each get a result of their own, 37 to 40.
TEST_F(WaveOutDeviceTest, OpenChecksDecideBetweenRealDeviceAnswerAndVirtualDevice) {
  const struct {
    const char* name;
    uint32_t devicePid;
    uint32_t deviceTickAge;
    ProcessState process;
    uint32_t mixerRate;
    WaveFormatFields format;
    uint32_t flags;
    OpenDecision decision;
    uint32_t result;
  } cases[] = {
      {"no device module: real device",
       0,
       0,
       ProcessState::kRunning,
       44100,
       {1, 1, 22050, 1, 8},
       0,
       OpenDecision::kRealDevice,
       0},
      {"8-bit mono with a device",
       kDevicePid,
       0,
       ProcessState::kRunning,
       44100,
       {1, 1, 22050, 1, 8},
       0,
       OpenDecision::kAnswer,
       32},
      {"float format",
       kDevicePid,
       0,
       ProcessState::kRunning,
       44100,
       {3, 2, 44100, 8, 32},
       0,
       OpenDecision::kAnswer,
       32},
      {"query at any rate",
       kDevicePid,
       0,
       ProcessState::kRunning,
       48000,
       {1, 2, 22050, 4, 16},
       1,
       OpenDecision::kAnswer,
       0},
      {"device at 48000, editor 44100",
       kDevicePid,
       0,
       ProcessState::kRunning,
       48000,
       {1, 2, 44100, 4, 16},
       0,
       OpenDecision::kAnswer,
       38},
      {"device at 44100, editor 48000",
       kDevicePid,
       0,
       ProcessState::kRunning,
       44100,
       {1, 2, 48000, 4, 16},
       0,
       OpenDecision::kAnswer,
       37},
      {"device at 96000",
       kDevicePid,
       0,
       ProcessState::kRunning,
       96000,
       {1, 2, 44100, 4, 16},
       0,
       OpenDecision::kAnswer,
       39},
      {"device at 22050",
       kDevicePid,
       0,
       ProcessState::kRunning,
       22050,
       {1, 2, 44100, 4, 16},
       0,
       OpenDecision::kAnswer,
       40},
      {"device process gone: real device",
       kDevicePid,
       5000,
       ProcessState::kNoSuchProcess,
       44100,
       {1, 2, 44100, 4, 16},
       0,
       OpenDecision::kRealDevice,
       0},
      {"silent but running device",
       kDevicePid,
       5000,
       ProcessState::kRunning,
       44100,
       {1, 2, 44100, 4, 16},
       0,
       OpenDecision::kVirtual,
       0},
      {"matching rate",
       kDevicePid,
       0,
       ProcessState::kRunning,
       44100,
       {1, 2, 44100, 4, 16},
       0,
       OpenDecision::kVirtual,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    block().dwDevicePid = c.devicePid;
    // The stamp is set back from the virtual clock, so the case gives the age directly. At age
    // 5000 a missing process leads to the real device, while a running one still gets the virtual
    // device: silence alone does not count as gone.
    block().dwDeviceTick = sys.now - c.deviceTickAge;
    block().nSampleRate = c.mixerRate;
    sys.processes[kDevicePid] = c.process;
    const OpenCheck check = CheckOpen(rig, &c.format, c.flags);
    EXPECT_EQ(check.decision, c.decision);
    EXPECT_EQ(check.result, c.result);
    // The check decides and nothing more. Even after kVirtual the device is still closed, because
    // opening it is a separate step.
    EXPECT_EQ(device.bOpen, 0);
  }
  const WaveFormatFields good{1, 2, 44100, 4, 16};
  link.view = nullptr;  // detached: no device module can be reached
  EXPECT_EQ(CheckOpen(rig, &good, 0).decision, OpenDecision::kRealDevice);
}

TEST_F(WaveOutDeviceTest, OpenStartsARunAtTheEditorsPositionAndASecondOpenIsRefused) {
  Q3TVST* a = AddInstance(0);
  Q3TVST* b = AddInstance(2);
  block().nGeneration = 9;
  // 3:2:240 at 120 BPM in 4/4: nine and a half beats = 4.75 s.
  ASSERT_EQ(Open({3, 2, 240, 0, 3, 2, 240, 1}).decision, OpenDecision::kVirtual);
  // Counting starts at 1, so measure 3, beat 2 has 2 * 4 + 1 = 9 whole beats before it, and tick
  // 240 adds half a beat. 4.75 s * 44100 = 209475 frames.
  const uint32_t start = 209475;
  EXPECT_EQ(shared.nPlayStartPos.load(), start);
  EXPECT_EQ(shared.sWriteSnapshot.position.load(), start);
  EXPECT_EQ(shared.sOpenLocator.nPosMeasure, 3u);
  EXPECT_EQ(shared.sOpenLocator.nRawTick, 240u);
  EXPECT_EQ(shared.bWaveOutOpen.load(), 1);
  EXPECT_EQ(block().nGeneration, 10u);
  EXPECT_EQ(State(), kWaveOpened);
  for (Q3TVST* fx : {a, b}) {
    EXPECT_EQ(fx->songPos.load(), static_cast<int32_t>(start));
    EXPECT_EQ(fx->runBase.load(), start);
    EXPECT_EQ(fx->leadInOffset.load(), 0u);
  }
  ASSERT_EQ(env.messages.size(), 1u);
  EXPECT_EQ(env.messages[0].message, kWomOpen);
  EXPECT_EQ(block().sPlugInClock.nPos, start);
  // The busy bit must be gone once the open returns, or a reader of the clock would take the
  // record for one still being written.
  EXPECT_EQ(block().sPlugInClock.dwFlags & (kClockPlaying | kClockBusy), kClockPlaying);
  EXPECT_EQ(env.Count("waveOutOpen() sLocator=3:2:240"), 1);
  EXPECT_EQ(env.lockDepth, 0);

  // The stream is still open here. The refused open must leave nGeneration at 10, since no new run
  // stands behind it.
  EXPECT_EQ(Open().result, kResultAllocated);
  EXPECT_EQ(block().nGeneration, 10u);
}

// Each pass runs a whole stream from open to close, once with the editor stopped and once playing.
// The opening phase lasts for two writes, and the third one settles the mode from bEditorPlaying.
TEST_F(WaveOutDeviceTest, FirstTwoWritesComeBackAtOnceAndTheThirdChoosesTheMode) {
  for (const uint8_t editorPlaying : {0, 1}) {
    SCOPED_TRACE(editorPlaying);
    editor.bEditorPlaying = editorPlaying;
    // Log and messages pile up over the passes, so without this the second pass would also count
    // what the first one left.
    env.log.clear();
    env.messages.clear();
    ASSERT_EQ(Open().decision, OpenDecision::kVirtual);
    WaveHdr* first = Buffer(4410);
    WaveHdr* second = Buffer(4410);
    EXPECT_EQ(Write(first), kResultOk);
    EXPECT_EQ(Write(second), kResultOk);
    // Both are back before the writes returned, in order, done and out of the queue.
    EXPECT_EQ(env.Done(), (std::vector<WaveHdr*>{first, second}));
    EXPECT_EQ(first->dwFlags & (kWhdrDone | kWhdrInQueue | kWhdrPrepared), kWhdrDone | kWhdrPrepared);
    EXPECT_EQ(State(), kWaveOpened);
    Write(4410);
    EXPECT_EQ(State(), editorPlaying ? kWaveFollowing : kWaveRealtime);
    Write(4410);
    // Checked after a fourth write, so a count of 1 shows that the mode is entered once and not
    // again with each later buffer.
    EXPECT_EQ(env.Count("waveOutWrite() Enter Realtime Mode."), editorPlaying ? 0 : 1);
    // Buffers handed straight back count as written too: 4 * 4410 = 17640 frames.
    EXPECT_EQ(shared.nWrittenFrames.load(), 4u * 4410u);
    Close();
  }
}

TEST_F(WaveOutDeviceTest, WritingAQueuedBufferAgainIsRefused) {
  Open();
  block().bWaveState = kWaveRealtime;  // past the start: buffers stay queued
  // The count goes with the forced state. The first two writes of a run come back at once, and a
  // count of 3 puts this run beyond them.
  device.nWriteCount = 3;
  WaveHdr* hdr = Buffer(100000);
  EXPECT_EQ(Write(hdr), kResultOk);
  ASSERT_EQ(Queued(), 1u);
  // A header carries its own link to the next one, so queuing it twice would tie the list to
  // itself. The refusal also has to come before the counting, which stays at one buffer and 100000
  // frames.
  EXPECT_EQ(Write(hdr), kResultStillPlaying);
  EXPECT_EQ(Queued(), 1u);
  EXPECT_EQ(shared.nWrittenFrames.load(), 100000u);
}

TEST_F(WaveOutDeviceTest, WritesMoveEveryInstanceAndPublishTheSnapshotAndClock) {
  Q3TVST* fx = AddInstance(1);
  Open({2, 1, 0, 0, 2, 1, 0, 1});  // 2 s: 88200
  // The clock moves on after the open, so the time checked below cannot be a leftover from the
  // open.
  sys.now += 5;
  Write(1000);
  EXPECT_EQ(shared.sWriteSnapshot.position.load(), 88200u);  // before the write
  EXPECT_EQ(shared.sWriteSnapshot.qpcTime.load(), static_cast<int64_t>(sys.now) * 10);
  // The two counters agree once an update is complete, so the snapshot is not left half written.
  EXPECT_EQ(shared.sWriteSnapshot.begin.load(), shared.sWriteSnapshot.end.load());
  // The instance stands at the end of the written data, 88200 + 1000 = 89200, while the snapshot
  // holds its start. The base of the run does not move with the write.
  EXPECT_EQ(fx->songPos.load(), 89200);
  EXPECT_EQ(fx->runBase.load(), 88200u);
  EXPECT_EQ(block().sPlugInClock.nPos, 89200u);
  EXPECT_EQ(std::count(sys.trace.begin(), sys.trace.end(), "set-plg"), 1);
  Write(500);
  EXPECT_EQ(shared.sWriteSnapshot.position.load(), 89200u);
  EXPECT_EQ(fx->songPos.load(), 89700);
}

// Pre-measure starts at 120 BPM in 4/4, 44100 Hz: the lead-in is dropped from the first buffers,
// whole buffers inside it count 0 frames, the one that crosses its end counts its remainder, and
// the instances' positions run on in the lead-in range while it is dropped.
TEST_F(WaveOutDeviceTest, LeadInFromThePreMeasureAreaIsDroppedBufferByBuffer) {
  // Measure 1 is the start of the song; measures 0 and -1 lie before it. From -1:3:0 there are 2 +
  // 4 = 6 beats to go, 3 s or 132300 frames. From 0:1:0 it is 4 beats, 88200 frames, and from
  // 0:4:240 half a beat, 0.25 s or 11025 frames.
  const struct {
    const char* name;
    EditorPosition position;
    uint32_t skip;
  } cases[] = {
      {"-1:3:0", {1, 1, 0, 1, -1, 3, 0, 1}, 132300},
      {"0:1:0", {1, 1, 0, 1, 0, 1, 0, 1}, 88200},
      {"0:4:240", {1, 1, 0, 1, 0, 4, 240, 1}, 11025},
  };
  Q3TVST* fx = AddInstance(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.position);
    EXPECT_EQ(device.nSkipFrames, c.skip);
    EXPECT_EQ(device.bSkipPending, 1);
    // The run starts at song position 0 and the lead-in is kept apart in nSkipFrames, so a measure
    // before the song does not turn into a wrapped unsigned position.
    EXPECT_EQ(shared.nPlayStartPos.load(), 0u);
    Close();
  }
  Open(cases[0].position);
  const uint32_t sizes[] = {50000, 50000, 50000, 50000};
  // The third buffer ends at 150000 and the lead-in at 132300, so 150000 - 132300 = 17700 of its
  // frames count. The lead-in total stops at 132300 from there on.
  const uint32_t counted[] = {0, 0, 17700, 50000};
  const uint32_t leadIn[] = {50000, 100000, 132300, 132300};
  for (int i = 0; i < 4; ++i) {
    WaveHdr* hdr = Buffer(sizes[i]);
    Write(hdr);
    // The header's reserved field holds the frames counted for this buffer, which can be fewer
    // than its length.
    EXPECT_EQ(hdr->reserved, counted[i]) << i;
    EXPECT_EQ(fx->leadInOffset.load(), leadIn[i]) << i;
  }
  EXPECT_EQ(shared.nWrittenFrames.load(), 67700u);
  // Following the mixer, the lead-in total returns to 0 at the next write.
  block().bWaveState = kWaveFollowing;
  Write(1000);
  EXPECT_EQ(fx->leadInOffset.load(), 0u);
  EXPECT_EQ(fx->songPos.load(), 68700);
}

TEST_F(WaveOutDeviceTest, CloseGivesEverythingBackAndEndsTheRunInTheStateItsModeSays) {
  const struct {
    uint8_t stateBefore;
    uint8_t stateAfter;
  } cases[] = {{kWaveFollowing, kWaveNone},
               {kWaveRealtime, kWaveClosedAfterRealtime},
               {kWaveOpened, kWaveClosedAfterRealtime}};
  Q3TVST* fx = AddInstance(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stateBefore));
    Open();
    // The queue is filled in a forced real-time state in every case, since a stream in its opening
    // phase would hand both buffers back before the close.
    block().bWaveState = kWaveRealtime;
    device.nWriteCount = 3;
    WaveHdr* a = Buffer(100000);
    WaveHdr* b = Buffer(100000);
    Write(a);
    Write(b);
    // The state under test goes in after the writes, so it affects the close and not the filling
    // of the queue.
    block().bWaveState = c.stateBefore;
    env.messages.clear();
    const int32_t closes = shared.nWaveOutCloses.load();
    // A fresh tick lets the close time below be told from that of the open and the writes.
    sys.now += 7;
    Close();
    EXPECT_EQ(env.Done(), (std::vector<WaveHdr*>{a, b}));
    for (const auto& m : env.messages) EXPECT_FALSE(m.lockHeld);
    EXPECT_EQ(device.pQueue, nullptr);
    EXPECT_EQ(State(), c.stateAfter);
    EXPECT_EQ(device.bOpen, 0);
    EXPECT_EQ(shared.bWaveOutOpen.load(), 0);
    EXPECT_EQ(shared.nWaveOutCloses.load(), closes + 1);
    EXPECT_EQ(shared.dwWaveOutCloseTick.load(), sys.now);
    // The instance returns to the no-position mark, and the clock reports a jump without playing,
    // so nothing goes on counting from the ended run.
    EXPECT_EQ(fx->songPos.load(), kNoSongPos);
    EXPECT_EQ(block().sPlugInClock.dwFlags & (kClockPlaying | kClockJump), kClockJump);
  }
}

TEST_F(WaveOutDeviceTest, ResetReturnsTheQueueInOrderWithoutTheLockAndKeepsPauseAndCounters) {
  Open();
  block().bWaveState = kWaveRealtime;
  device.nWriteCount = 3;
  PauseDevice(rig);
  WaveHdr* a = Buffer(100);
  WaveHdr* b = Buffer(100);
  Write(a);
  Write(b);
  ASSERT_EQ(Queued(), 2u);
  env.messages.clear();
  // The caller holds the lock on entry, yet the messages must go out without it. ReturnAllBuffers
  // therefore has to release the lock around them and hold it again on return, so that the
  // caller's own leave still matches.
  env.EnterWaveOutLock();
  EXPECT_EQ(ReturnAllBuffers(rig), kResultOk);
  env.LeaveWaveOutLock();
  EXPECT_EQ(env.Done(), (std::vector<WaveHdr*>{a, b}));
  for (const auto& m : env.messages) EXPECT_FALSE(m.lockHeld);
  EXPECT_EQ(device.bPaused, 1);
  EXPECT_EQ(shared.nWrittenFrames.load(), 200u);
  // A buffer that is already back is marked done again but not announced twice.
  a->lpNext = nullptr;
  // The header kept its done flag from the first reset, and that flag is what stops a second
  // message.
  device.pQueue = a;
  env.messages.clear();
  ReturnAllBuffers(rig);
  EXPECT_TRUE(env.messages.empty());
}

// In the opened state bStartMixer picks the mode, and in real time a playing mixer moves the
// stream to following. Following is kept even when the mixer stands still. A stream that is not
// open keeps its state, even with both conditions set.
TEST_F(WaveOutDeviceTest, PositionChangeSwitchesAnOpeningOrRealtimeStreamToFollowing) {
  const struct {
    uint8_t before;
    uint8_t startMixer;
    bool mixerPlaying;
    uint8_t after;
  } cases[] = {
      {kWaveOpened, 0, false, kWaveRealtime},
      {kWaveOpened, 1, false, kWaveFollowing},
      {kWaveRealtime, 0, true, kWaveFollowing},
      {kWaveRealtime, 0, false, kWaveRealtime},
      {kWaveFollowing, 0, false, kWaveFollowing},
      {kWaveNone, 1, true, kWaveNone},
      {kWaveClosedAfterRealtime, 0, true, kWaveClosedAfterRealtime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.before) << int(c.startMixer) << c.mixerPlaying);
    block().bWaveState = c.before;
    settings.bStartMixer = c.startMixer;
    block().sDeviceClock.dwFlags = c.mixerPlaying ? kClockPlaying : 0;
    // The clock moves in each pass, so the tick must be written anew even where the state stays
    // the same.
    sys.now += 10;
    NotePositionChangeLocked(rig);
    EXPECT_EQ(State(), c.after);
    EXPECT_EQ(device.dwLastPositionChangeTick, sys.now);
  }
}

// The kind is a whole field and not single bits: 0x30000 contains both 0x10000 and 0x20000 and
// still means the function. The low bit in 0x30001 does not matter, and a callback of 0 turns even
// the function kind into none.
TEST(WaveOutDelivery, CallbackKindsAndValues) {
  const struct {
    uint32_t flags;
    uintptr_t callback;
    Delivery delivery;
  } cases[] = {
      {0x10000, 1, Delivery::kWindow}, {0x20000, 1, Delivery::kThread},   {0x30000, 1, Delivery::kFunction},
      {0x50000, 1, Delivery::kEvent},  {0x00000, 1, Delivery::kNone},     {0x40000, 1, Delivery::kNone},
      {0x30000, 0, Delivery::kNone},   {0x30001, 1, Delivery::kFunction}, {0x70000, 1, Delivery::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(DeliveryFor(c.flags, c.callback), c.delivery) << std::hex << c.flags;
}

}  // namespace
}  // namespace q3t::plugin::test

namespace q3t::plugin::test {
namespace {

// A device that keeps the link mutex never stalls the editor's thread: the open fails with
// MMSYSERR_NODRIVER before anything is opened, and an open stream goes on without publishing its
// clock until the mutex is free again.
TEST_F(WaveOutDeviceTest, LinkMutexKeptByTheDeviceNeverStallsTheEditor) {
  // Refuses the timed lock while busy, as if the other process held the mutex. The requested wait
  // is ignored, so the test itself does not wait.
  struct BusySys : q3t::test::FakeLinkSys {
    bool busy = false;
    bool LockMutexFor(uint32_t) override { return !busy && LinkSys::LockMutexFor(0); }
  } busySys;
  // Clock and processes are carried over so that the open checks still see the same device after
  // the swap, and the failure below comes from the mutex alone.
  busySys.now = sys.now;
  busySys.processes = sys.processes;
  link.sys = &busySys;
  busySys.busy = true;
  EXPECT_EQ(Open().result, kResultNoDriver);
  EXPECT_EQ(device.bOpen, 0);
  EXPECT_EQ(State(), kWaveNone);

  busySys.busy = false;
  ASSERT_EQ(Open().decision, OpenDecision::kVirtual);
  busySys.busy = true;
  const CLOCKREC before = block().sPlugInClock;
  EXPECT_EQ(Write(1000), kResultOk);
  EXPECT_EQ(env.Done().size(), 1u);
  EXPECT_EQ(block().sPlugInClock.nSeq, before.nSeq);
  EXPECT_EQ(env.Count("PublishPlugInClock() link mutex busy"), 1);
  busySys.busy = false;
  Write(1000);
  // The skipped update needs no repair. The next one carries the running total, 1000 + 1000 =
  // 2000, so the clock is right again at once.
  EXPECT_EQ(block().sPlugInClock.nPos, 2000u);
  EXPECT_EQ(busySys.lockDepth, 0);
}

}  // namespace
}  // namespace q3t::plugin::test
