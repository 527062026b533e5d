// The audio and transport drive on a virtual clock: idle batches, play-mode normalisation, the ring
// pass, transport notices and requests, render detection and the FineLock wait with its prompt.
#include <gtest/gtest.h>

#include "tests/unit/device/drive_rig.h"

namespace q3t::device::test {
namespace {

// Bits 0 and 1 request channels 0 and 1. On the all-bus device bus b owns channels 2b and 2b + 1,
// so this is bus 0; a single-bus device gets its own bus on these two channels whatever its
// number.
constexpr uint32_t kPair01 = 0x3;

// The first batch requests channels and so counts as work. The next three request none but still
// stamp dwDeviceTick, and the one after them must leave both the block and the buffers as they
// were.
TEST(DriveAudio, IdleBatchesStopTouchingAnythingAfterThreeMore) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));  // work
  for (int i = 0; i < 3; ++i) {
    rig.sys.now += 10;
    rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, 0));
    EXPECT_EQ(rig.block.dwDeviceTick, rig.sys.now) << "idle batch " << i << " is still processed";
  }
  // The clock has to move first: if the last batch did stamp its tick, the stamp would otherwise
  // equal the old value and the comparison below could not show it.
  rig.sys.now += 10;
  // The snapshot covers everything in front of the data area, that is the clocks, mail, ring
  // entries and bookkeeping, but not the samples.
  std::vector<uint8_t> before(rig.bytes(), rig.bytes() + kDataAreaOffset);
  // The 7.0f marker is restored because the first batch requested this channel; a batch that
  // cleared or mixed it would replace the marker.
  rig.buffers[0].assign(Rig::kFrames, 7.0f);
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, 0));
  EXPECT_EQ(std::memcmp(before.data(), rig.bytes(), before.size()), 0);
  EXPECT_EQ(rig.buffers[0][0], 7.0f);
}

// Covers two independent reasons to do nothing: a link that is there with a slot that is not open,
// and an open slot without a link. Untouched buffers still hold the rig's 7.0f, not silence.
TEST(DriveAudio, ClosedLinkOrClosedSlotTouchesNoBuffer) {
  Rig rig;
  rig.Open(3);
  rig.Drive(4, rig.Input(kPlayingOn, 0, kPair01));  // slot 4 is not open
  EXPECT_EQ(rig.buffers[0][0], 7.0f);
  rig.state.pBlock = nullptr;
  rig.Drive(3, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  EXPECT_EQ(rig.buffers[0][0], 7.0f);
  EXPECT_EQ(rig.out.servedChannels[0], 0u);
  // Without a link the slot still records the mode, so the next batch has a previous mode to be
  // compared with.
  EXPECT_EQ(rig.state.aSlot[3].nPrevMode, kPlayingFromNewPosition);  // mode bookkeeping only
}

// The normalised mode shows in bit 2 of sDeviceClock: set only for "playing from a new position".
TEST(DriveAudio, PlayModeIsNormalisedAgainstTheExpectedContinuation) {
  // Each case is a second batch that follows a first one at tick 0; jump says whether it must be
  // treated as a new position.
  struct Case {
    const char* what;
    int32_t mode;
    int32_t ticks;
    int32_t mapTempo;  // 0: no tempo map
    bool jump;
  };
  // After a first batch at tick 0 (512 frames, 120 BPM, 44.1 kHz) the continuation is tick 357.
  const Case cases[] = {
      {"runs on", kPlayingOn, 357, 0, false},
      {"40 off the continuation and the sample position", kPlayingOn, 397, 0, true},
      {"40 off the continuation, 20 off the sample position (297 at 100 BPM)", kPlayingOn, 317, 100000,
       false},
      {"new position 1 tick off the continuation", kPlayingFromNewPosition, 358, 0, false},
      {"new position 2 ticks off the continuation", kPlayingFromNewPosition, 359, 0, true},
  };
  // 512 frames at 44.1 kHz and 120 BPM (30,720 ticks a second) are 356.7 ticks, rounded to 357.
  // For "playing on", being near either the continuation or the tick of the sample position is
  // enough: 317 is 40 off the first but 20 off the second. A reported new position is held to a
  // tighter limit, 1 tick passing and 2 not.
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    // The map has to be in the block before the first batch, so that both batches convert between
    // ticks and frames with the same tempo.
    if (c.mapTempo != 0) {
      const TEMPOPOINT point{0, c.mapTempo};
      WriteTempoMap(rig.sys, rig.block, {&point, 1});
    }
    rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
    // This is 357 even with the 100 BPM map: the continuation is computed from the tempo in the
    // mixer's input record, while the map affects only the sample position.
    ASSERT_EQ(rig.state.aSlot[kAllBusDevice].nExpectedTicks, 357) << c.what;
    rig.Drive(kAllBusDevice, rig.Input(c.mode, c.ticks, kPair01));
    EXPECT_EQ((rig.block.sDeviceClock.dwFlags & kClockJump) != 0, c.jump) << c.what;
    // The slot keeps the normalised mode, not the reported one. "New position" at tick 358 is
    // therefore stored as kPlayingOn.
    EXPECT_EQ(rig.state.aSlot[kAllBusDevice].nPrevMode, c.jump ? kPlayingFromNewPosition : kPlayingOn)
        << c.what;
  }
}

// The mixer reports plain "playing on", but after a stopped batch there is nothing to continue, so
// it must be announced as a new position with tempo and time signature.
TEST(DriveAudio, PlayingOnAfterAStoppedBatchPostsANewPositionNotice) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));
  // Emptying the mailbox makes sure that the notice checked below comes from the second batch.
  rig.block.bTransportMail = kMailEmpty;
  auto in = rig.Input(kPlayingOn, 15360, kPair01, 0, 90000);
  in.signatureNumerator = 3;
  in.signatureDenominator = 8;
  rig.Drive(kAllBusDevice, in);
  EXPECT_EQ(rig.block.bTransportMail, kMailNotice);
  const uint32_t flags = rig.block.sNotice.dwFlags;
  // kClockReserved3 is in the mask but not in the expected value, so the test also requires that
  // bit to stay clear.
  EXPECT_EQ(flags & (kClockPlaying | kClockJump | kClockReserved3), kClockPlaying | kClockJump);
  // The numerator is stored less one (3 becomes 2).
  EXPECT_EQ((flags & kClockNumeratorMask) >> kClockNumeratorShift, 2u);
  // The denominator is stored as its power of two (8 becomes 3).
  EXPECT_EQ((flags & kClockDenomMask) >> kClockDenomShift, 3u);
  EXPECT_EQ(rig.block.sNotice.nPos, 29400u);  // one quarter at the mixer's 90 BPM (no tempo map)
  EXPECT_EQ(rig.block.sNotice.nTempo, 90000);
  // The notice carries the start of the batch, the device clock its end: 29400 + 512 = 29912.
  EXPECT_EQ(rig.block.sDeviceClock.nPos, 29400u + Rig::kFrames);
  // The total counts the stopped batch as well, so it is 1024 here and not 512.
  EXPECT_EQ(rig.block.sDeviceClock.nTotalFrames, 2 * Rig::kFrames);
}

struct OverlapCase {
  const char* what;
  uint32_t entryPos;
  uint32_t entryFrames;
  uint32_t firstTarget;  // first buffer frame that receives audio
  uint32_t firstSource;  // the entry frame it receives
  // Number of frames mixed; 0 means that the entry and the batch do not overlap.
  uint32_t count;
};

// Both ranges are half-open: an entry ending at 44100 or starting at 44612 gives nothing. An entry
// at 44000 with 256 frames has its first 100 behind the batch, so frame 100 lands on buffer frame
// 0 and 156 frames are left. Bases start at 1.0 so that no mixed left sample can be 0 and be
// mistaken for silence.
TEST(DriveAudio, EntriesAreAddedWhereTheyOverlapTheBatch) {
  // The batch covers song frames 44100..44611 (one second in); entry frame f holds 1 + f.
  const OverlapCase cases[] = {
      {"starts 100 frames into the batch", 44200, 256, 100, 0, 256},
      {"started 100 frames before the batch", 44000, 256, 0, 100, 156},
      {"covers the whole batch", 44000, 1024, 0, 100, 512},
      {"runs past the batch end", 44500, 256, 400, 0, 112},
      {"ends at the batch start", 43844, 256, 0, 0, 0},
      {"starts at the batch end", 44612, 256, 0, 0, 0},
  };
  for (const OverlapCase& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.bWaveState = kWaveFollowing;
    rig.AddEntry(4, c.entryPos, c.entryFrames, 1.0f);
    rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 30720, 0x300));  // bus 4: channels 8, 9
    const auto& left = rig.buffers[8];
    const auto& right = rig.buffers[9];
    uint32_t touched = 0;
    // The count comes out only if the mixer's 7.0f was cleared first. In the cases without overlap
    // all 512 frames must be zero too, although the channels are not reported as served.
    for (uint32_t f = 0; f < Rig::kFrames; ++f) touched += left[f] != 0.0f;
    EXPECT_EQ(touched, c.count) << c.what;
    EXPECT_EQ(rig.out.servedChannels[0], c.count > 0 ? 0x300u : 0u) << c.what;
    if (c.count == 0) continue;
    const float first = 1.0f + static_cast<float>(c.firstSource);
    EXPECT_EQ(left[c.firstTarget], first) << c.what;
    EXPECT_EQ(right[c.firstTarget], -first) << c.what;
    EXPECT_EQ(left[c.firstTarget + c.count - 1], first + static_cast<float>(c.count - 1)) << c.what;
    // An entry is done only once its last frame was used: 100 + 156 = 256 finishes the second
    // case, while 100 + 512 = 612 of 1024 leaves the third one open for the next batch.
    const bool finished = c.firstSource + c.count == c.entryFrames;
    EXPECT_EQ((rig.block.aRing[0].dwFlags & kRingDoneAllBus) != 0, finished) << c.what;
  }
}

// Entries are added to what is already in the buffer, so two entries of one bus at the same
// position sum: frame 3 is 4 + 13 = 17. Bus 16 uses channels 32 and 33, which are bits 0 and 1 of
// the second mask word.
TEST(DriveAudio, OverlappingEntriesOfSeveralBusesSum) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.block.bWaveState = kWaveFollowing;
  rig.AddEntry(0, 0, 512, 1.0f);
  rig.AddEntry(0, 0, 512, 10.0f);
  rig.AddEntry(16, 0, 512, 5.0f);
  rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01, 0x3));  // buses 0 and 16
  EXPECT_EQ(rig.buffers[0][3], 1.0f + 3 + 10.0f + 3);
  EXPECT_EQ(rig.buffers[33][3], -(5.0f + 3));
  EXPECT_EQ(rig.out.servedChannels[1], 0x3u);
}

// Each entry has one done flag for the all-bus device and one for its bus device. It keeps its
// place in the ring until both are set, and then the leader, here the all-bus device, takes it
// out.
TEST(DriveAudio, BusEntryReachesBothDevicesAndRetiresOnlyWhenBothAreDone) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.Open(3);
  rig.block.bWaveState = kWaveFollowing;
  rig.AddEntry(3, 0, 512, 2.0f);
  rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, 0xC0));  // channels 6, 7
  EXPECT_EQ(rig.buffers[6][0], 2.0f);
  EXPECT_EQ(rig.block.aRing[0].dwFlags & (kRingDoneAllBus | kRingDoneBus), kRingDoneAllBus);
  EXPECT_EQ(rig.block.nRingCount, 1);
  rig.buffers[0].assign(Rig::kFrames, 7.0f);
  // Slot 3 plays bus 3 on its channels 0 and 1, where the all-bus device used 6 and 7 for the same
  // entry.
  rig.Drive(3, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  EXPECT_EQ(rig.buffers[0][0], 2.0f);
  EXPECT_EQ(rig.buffers[1][1], -3.0f);
  EXPECT_EQ(rig.block.nRingCount, 1);  // the bus device is not the leader
  // Tick 357 continues the first batch. The entry was added on the same clock reading, so it is
  // the two done flags, not its age, that let it go.
  rig.Drive(kAllBusDevice, rig.Input(kPlayingOn, 357, 0xC0));
  EXPECT_EQ(rig.block.nRingCount, 0);
  EXPECT_EQ(rig.block.nRingRead, 1u);
  EXPECT_EQ(rig.buffers[6][0], 0.0f);  // mixed once only
}

// With no all-bus device open, nobody would ever set its done flag and the entry would block the
// ring. The flag is set on its behalf, and the bus device, now the leader, retires the entry in
// the same batch.
TEST(DriveAudio, EntryOfAClosedDeviceKindIsDoneForItAtOnce) {
  Rig rig;
  rig.Open(5);
  rig.block.bWaveState = kWaveFollowing;
  rig.AddEntry(5, 0, 512, 1.0f);
  rig.Drive(5, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  EXPECT_EQ(rig.block.aRing[0].dwFlags & (kRingDoneAllBus | kRingDoneBus), kRingDoneAllBus | kRingDoneBus);
  EXPECT_EQ(rig.block.nRingCount, 0);
}

TEST(DriveAudio, RetireRules) {
  struct Case {
    const char* what;
    int32_t mode;
    uint32_t entryPos;
    uint32_t ageMs;
    uint8_t wave;
    bool otherGeneration;
    bool retired;
  };
  // Batches start at song frame 0 (m = 2) or continue; the entry is on bus 9, which the all-bus
  // device does not request here, so it is never mixed and only the rules retire it.
  const Case cases[] = {
      {"fresh, ahead", kPlayingFromNewPosition, 100000, 0, kWaveFollowing, false, false},
      {"stream closed", kPlayingFromNewPosition, 100000, 0, kWaveNone, false, true},
      {"older wave-out run", kPlayingFromNewPosition, 100000, 0, kWaveFollowing, true, true},
      // Every device of the cycle has had the batches it fell into: kept, it holds up the ring.
      {"passed, young", kPlayingOn, 0, 0, kWaveFollowing, false, true},
      {"passed and 2 s old", kPlayingOn, 0, 2000, kWaveFollowing, false, true},
      {"stopped, 2 s old", kStopped, 100000, 2000, kWaveFollowing, false, true},
      {"stopped, young", kStopped, 100000, 1999, kWaveFollowing, false, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.bWaveState = c.wave;
    if (c.mode == kPlayingOn) {
      rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));  // now at frame 512
    }
    rig.AddEntry(9, c.entryPos, 256, 1.0f);
    rig.block.aRing[0].dwTick = rig.sys.now - c.ageMs;
    if (c.otherGeneration) rig.block.aRing[0].nGeneration = rig.block.nGeneration + 1;
    rig.Drive(kAllBusDevice, rig.Input(c.mode, c.mode == kPlayingOn ? 357 : 0, kPair01));
    EXPECT_EQ(rig.block.nRingCount, c.retired ? 0 : 1) << c.what;
  }
}

TEST(DriveAudio, StoppedMixerPlaysTheEditorsRealtimeRunAtItsRunOffset) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.block.bWaveState = kWaveRealtime;
  rig.AddEntry(0, 88200, 1024, 0.0f, kRingRunStart);
  rig.AddEntry(0, 0, 512, 100.0f, kRingLeadIn);  // lead-in entries are skipped only while playing
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));
  EXPECT_EQ(rig.buffers[0][0], 0.0f + 100.0f);
  EXPECT_EQ(rig.buffers[0][5], 5.0f + 105.0f);
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));  // run offset 512
  EXPECT_EQ(rig.buffers[0][0], 512.0f);
  rig.block.bWaveState = kWaveFollowing;  // a following stream is not played while the mixer stands
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));
  EXPECT_EQ(rig.buffers[0][0], 0.0f);
}

// With the all-bus device and a bus device open, each follows the editor's realtime run from its
// run-start entry on, whichever of them is driven first in the cycle.
TEST(DriveAudio, EveryOpenDeviceFollowsTheRealtimeRunOnItsOwn) {
  for (const bool busFirst : {false, true}) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.Open(3);
    rig.block.bWaveState = kWaveRealtime;
    const uint32_t order[2][2] = {{kAllBusDevice, 3}, {3, kAllBusDevice}};
    for (const uint32_t index : order[0]) rig.Drive(index, rig.Input(kStopped, 0, kPair01));  // offsets 512
    rig.AddEntry(3, 44100, 2048, 0.0f, kRingRunStart);
    for (uint32_t batch = 0; batch < 3; ++batch) {
      for (const uint32_t index : order[busFirst ? 1 : 0]) {
        const uint32_t first = index == kAllBusDevice ? 6 : 0;
        rig.buffers[first].assign(Rig::kFrames, 7.0f);
        rig.Drive(index, rig.Input(kStopped, 0, index == kAllBusDevice ? 0xC0u : kPair01));
        EXPECT_EQ(rig.buffers[first][1], 512.0f * batch + 1)
            << "device " << index << " batch " << batch << (busFirst ? " (bus device first)" : "");
      }
    }
  }
}

// Entries that no open device will mix are done at once, so they never hold up the ring.
TEST(DriveAudio, EntriesNoOpenDeviceMixesAreRetiredAtOnce) {
  struct Case {
    const char* what;
    uint32_t entryBus;
    uint32_t extraFlags;
    uint32_t restingDevice;  // opened, then idle until it rests; kSlotCount: none
    int32_t mode;
  };
  const Case cases[] = {
      {"master-bus entry, only the bus-3 device open", 0, 0, kSlotCount, kPlayingFromNewPosition},
      {"lead-in entry while the mixer plays", 3, kRingLeadIn, kSlotCount, kPlayingFromNewPosition},
      {"bus-5 entry, the bus-5 device resting", 5, 0, 5, kStopped},
      {"bus-5 entry, the bus-5 and all-bus devices resting", 5, 0, kAllBusDevice, kStopped},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(3);
    if (c.restingDevice != kSlotCount) {
      rig.Open(5);
      rig.Open(c.restingDevice);
      for (const uint32_t index : {5u, c.restingDevice}) rig.Drive(index, rig.Input(kStopped, 0, 0));
    }
    rig.block.bWaveState = kWaveFollowing;
    rig.AddEntry(c.entryBus, 100000, 512, 1.0f, c.extraFlags);  // ahead of the mixer: not mixed now
    rig.AddEntry(3, 100000, 512, 2.0f);
    rig.Drive(3, rig.Input(c.mode, 0, kPair01));
    EXPECT_EQ(rig.block.nRingRead, 1u) << c.what;
    EXPECT_EQ(rig.block.nRingCount, 1) << c.what;  // the bus-3 entry ahead stays for its batch
  }
}

// A request becomes an event only where it changes something: play while playing and stop while
// standing give none. The expected order matters, as the reposition has to come before the play.
TEST(DriveAudio, RequestsBecomeRepositionPlayAndStopEvents) {
  struct Case {
    const char* what;
    int32_t mode;
    uint32_t requestFlags;
    std::vector<uint16_t> events;
  };
  const Case cases[] = {
      {"move and play while standing",
       kStopped,
       kClockJump | kClockPlaying,
       {rw::kEventRepositionRequest, rw::kEventPlayRequest}},
      {"stop while playing", kPlayingFromNewPosition, 0, {rw::kEventStopRequest}},
      {"play while playing", kPlayingFromNewPosition, kClockPlaying, {}},
      {"stop while standing", kStopped, 0, {}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    // This batch puts the device into the mode under test before the request arrives, and its
    // output is then reset so that only events of the next batch are counted.
    rig.Drive(kAllBusDevice, rig.Input(c.mode, 0, kPair01));
    rig.ResetOutput();
    PostRequestMail(rig.sys, rig.block, c.requestFlags, 44100, 120000, std::nullopt);
    // The playing cases report "new position" again, but tick 357 is the exact continuation, so it
    // counts as playing on.
    rig.Drive(kAllBusDevice, rig.Input(c.mode, c.mode == kStopped ? 0 : 357, kPair01));
    ASSERT_EQ(rig.out.eventsOut.count, static_cast<int32_t>(c.events.size())) << c.what;
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(rig.events[i].type, c.events[i]) << c.what;
      // ResetOutput fills the events with 0xEE, so a zero here shows that the event was cleared
      // before it was filled in.
      EXPECT_EQ(rig.events[i].reserved[0], 0) << c.what;
    }
    if (!c.events.empty() && c.events[0] == rw::kEventRepositionRequest) {
      EXPECT_EQ(rig.events[0].data[0], 30720u) << c.what;  // one second at 120 BPM
    }
    // The mail is taken even when no event results; left in place, it would be acted on by a later
    // batch.
    EXPECT_EQ(rig.block.bTransportMail, kMailEmpty) << c.what;
  }
}

// Each case spoils one field of the event list header. The drive must write no event and leave
// count as it found it, even when it is -1, yet still empty the mailbox.
TEST(DriveAudio, FullOrInsaneEventBufferDropsTheEventsButConsumesTheRequest) {
  struct Case {
    const char* what;
    int32_t count;
    int32_t capacity;
    int32_t eventSize;
    bool nullArray;
  };
  const Case cases[] = {{"full", 8, 8, 24, false},
                        {"negative count", -1, 8, 24, false},
                        {"no capacity", 0, 0, 24, false},
                        {"event size 4", 0, 8, 4, false},
                        {"no array", 0, 8, 24, true}};
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));
    rig.ResetOutput();
    rig.out.eventsOut.count = c.count;
    rig.out.eventsOut.capacity = c.capacity;
    rig.out.eventsOut.eventSize = c.eventSize;
    if (c.nullArray) rig.out.eventsOut.events = nullptr;
    PostRequestMail(rig.sys, rig.block, kClockJump | kClockPlaying, 100, 120000, std::nullopt);
    rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));
    EXPECT_EQ(rig.out.eventsOut.count, c.count) << c.what;
    // The 0xEE filler from ResetOutput is still in place, so no event was written over the first
    // element.
    EXPECT_EQ(rig.events[0].type, 0xEEEE) << c.what;
    EXPECT_EQ(rig.block.bTransportMail, kMailEmpty) << c.what;
  }
}

// The stated event size, not the size of the drive's own struct, limits how much is cleared.
// Twelve bytes reach to the end of data[1], so data[2] keeps its filler. Request flags of 0 mean
// stop.
TEST(DriveAudio, EventIsClearedOnlyForTheSizeTheBufferStates) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  rig.ResetOutput();
  rig.out.eventsOut.eventSize = 12;
  PostRequestMail(rig.sys, rig.block, 0, 0, 120000, std::nullopt);
  rig.Drive(kAllBusDevice, rig.Input(kPlayingOn, 357, kPair01));
  ASSERT_EQ(rig.out.eventsOut.count, 1);
  EXPECT_EQ(rig.events[0].type, rw::kEventStopRequest);
  EXPECT_EQ(rig.events[0].data[1], 0u);
  EXPECT_EQ(rig.events[0].data[2], 0xEEEEEEEEu);
}

// Render detection: with 0xFFFF at 44.1 kHz and 512-frame batches the amount is 11,025 frames and
// the window 125 ms; a mixer that plays the amount faster waits for the plug-in.
TEST(DriveAudio, FastPlaybackIsDetectedAsRenderingAndWaitsForThePlugIn) {
  struct Case {
    uint32_t msPerBatch;
    bool waits;
  };
  // 11,025 frames take 22 batches of 512. At 5 ms each that is about 110 ms, inside the 125 ms
  // window; at 6 ms it is about 132 ms, outside it.
  const Case cases[] = {{1, true}, {5, true}, {6, false}, {12, false}};
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.wRenderDetect = 0xFFFF;
    // A process id must be present, because the wait gives up at once when no plug-in is attached.
    rig.block.dwPlugInPid = 1234;
    rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
    EXPECT_EQ(rig.state.sDetect.nAmount, 11025u);
    EXPECT_EQ(rig.state.sDetect.qpcWindow, 125000);
    rig.block.bTransportMail = kMailEmpty;  // the plug-in took the notice
    // The plug-in has delivered everything: a wait that begins engages the rendering lock at once.
    rig.block.sPlugInClock.dwFlags = kClockPlaying;
    rig.block.sPlugInClock.nPos = 0xFFFFFFF0u;
    int32_t ticks = 357;
    // 30 batches are 15,360 frames, enough to pass the amount and so to reach a verdict in every
    // case.
    for (int i = 0; i < 30; ++i) {
      rig.sys.now += c.msPerBatch;
      rig.Drive(kAllBusDevice, rig.Input(kPlayingOn, ticks, kPair01));
      // Taking the next tick from the slot keeps every batch an exact continuation; a fixed step
      // would gather rounding errors and could end as a jump.
      ticks = rig.state.aSlot[kAllBusDevice].nExpectedTicks;
    }
    EXPECT_EQ(rig.state.bRenderLock, c.waits) << c.msPerBatch << " ms per batch";
    // The amount returns to 0 for slow playback as well: once the amount was played too slowly to
    // count as rendering, detection is over until it is armed again.
    EXPECT_EQ(rig.state.sDetect.nAmount, 0u) << "detection is one-shot";
    EXPECT_EQ((rig.block.sDeviceClock.dwFlags & kClockRendering) != 0, c.waits);
  }
}

TEST(DriveAudio, RenderDetectionIsNotArmedInRenderingModeOrWhenOff) {
  // A zero in either byte turns detection off, not only a setting of 0.
  for (uint16_t setting : {uint16_t{0}, uint16_t{0x0A00}, uint16_t{0x000A}}) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.wRenderDetect = setting;
    rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
    EXPECT_EQ(rig.state.sDetect.nAmount, 0u) << setting;
  }
  Rig rig;
  rig.Open(kAllBusDevice);
  // The high byte is the amount and the low byte the window, both in hundredths of a second: 0x14
  // is 20, so 0.20 s or 8820 frames, and 0x32 is 50, so 0.50 s or 500000 ticks of the rig's 1 MHz
  // counter. 0xFFFF does not follow this scale.
  rig.block.wRenderDetect = 0x1432;  // 0.20 s of audio within 0.50 s
  rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  EXPECT_EQ(rig.state.sDetect.nAmount, 8820u);
  EXPECT_EQ(rig.state.sDetect.qpcWindow, 500000);
}

// ---------------------------------------------------------------- FineLock wait
struct WaitRig : Rig {
  // The Rig base is complete before this initialiser runs, so Input can already take the addresses
  // of its buffers.
  rw::DriveAudioInput in = Input(kPlayingOn, 0, kPair01);
  WaitRig() {
    Open(kAllBusDevice);
    block.dwPlugInPid = 99;
  }
  // FineLockWait is entered with the link lock held. The helper unlocks once afterwards, so the
  // wait has to return with the lock held again.
  void Wait(uint32_t target) {
    dev.LockLink();
    FineLockWait(state, sys, dev, target, kAllBusDevice, in);
    dev.UnlockLink();
  }
  // Plays the plug-in's part: its clock runs and has reached pos. The flag is added to the others,
  // so a kClockJump set earlier stays until the wait itself clears it.
  void Deliver(uint32_t pos) {
    block.sPlugInClock.dwFlags |= kClockPlaying;
    block.sPlugInClock.nPos = pos;
  }
};

// The fake wait moves the clock by 100 ms a step, so delivery comes in the third one. Reaching the
// target exactly (5000 of 5000) is enough.
TEST(FineLockWait, EngagesTheLockWhenThePlugInCatchesUp) {
  WaitRig rig;
  rig.block.sPlugInClock.dwFlags = kClockJump;
  const uint32_t start = rig.sys.now;
  rig.dev.onWait = [&](uint32_t now) {
    if (now - start >= 300) rig.Deliver(5000);
    return true;
  };
  rig.Wait(5000);
  EXPECT_TRUE(rig.state.bRenderLock);
  EXPECT_EQ(rig.sys.now - start, 300u);
  EXPECT_EQ(rig.block.sPlugInClock.dwFlags & kClockJump, 0u);  // cleared when the lock engages
  EXPECT_EQ(rig.block.dwDeviceTick, rig.sys.now);              // heartbeat while waiting
  EXPECT_EQ(rig.block.dwBusTick[0], rig.sys.now);
  EXPECT_TRUE(rig.dev.shownAt.empty());
}

// A stream still opening publishes its clock from its first write, but its entries are mixed only
// once it follows the mixer (its third write): released on the clock alone, the batch would lose the
// start of the editor's audio.
TEST(FineLockWait, WaitsForAnOpeningStreamToFollowTheMixer) {
  WaitRig rig;
  rig.block.bWaveState = kWaveOpened;
  const uint32_t start = rig.sys.now;
  rig.dev.onWait = [&](uint32_t now) {
    rig.Deliver(6000);  // the clock is past the target from the first write on
    if (now - start >= 200) rig.block.bWaveState = kWaveFollowing;
    return true;
  };
  rig.Wait(5000);
  EXPECT_TRUE(rig.state.bRenderLock);
  // Released at the second step and not the first, although the clock was past the target from the
  // first one on.
  EXPECT_EQ(rig.sys.now - start, 200u);
}

TEST(FineLockWait, GivesUpWithoutPlugInOnARequestOrWhenTheEditorStops) {
  struct Case {
    const char* what;
    uint32_t pid;
    uint8_t mail;
    bool lockBefore;
    uint32_t plugInFlags;
  };
  const Case cases[] = {{"no plug-in", 0, kMailEmpty, true, 0},
                        {"request waiting", 99, kMailRequest, true, kClockPlaying},
                        {"editor stopped under the lock", 99, kMailEmpty, true, kClockJump}};
  // The lock is set beforehand in every case, so reading false afterwards proves that it was
  // released. kClockJump without kClockPlaying ends the wait only under an engaged lock;
  // EngagesTheLockWhenThePlugInCatchesUp starts from the same flag and goes on waiting.
  for (const Case& c : cases) {
    WaitRig rig;
    rig.block.dwPlugInPid = c.pid;
    rig.block.bTransportMail = c.mail;
    rig.block.sPlugInClock.dwFlags = c.plugInFlags;
    rig.state.bRenderLock = c.lockBefore;
    rig.Wait(5000);
    EXPECT_FALSE(rig.state.bRenderLock) << c.what;
    EXPECT_EQ(rig.dev.waits, 0u) << c.what;
  }
}

TEST(FineLockWait, PromptAfterFiveSecondsClosesWhenTheEditorCatchesUp) {
  WaitRig rig;
  const uint32_t start = rig.sys.now;
  // Returning false means that no plug-in event came. After 50 such steps, 5000 ms, the prompt
  // opens, and catching up at 7000 ms closes it without an answer.
  rig.dev.onWait = [&](uint32_t now) {
    if (now - start >= 7000) rig.Deliver(5000);
    return false;
  };
  const int sets = rig.sys.deviceEventSets;
  rig.Wait(5000);
  ASSERT_EQ(rig.dev.shownAt.size(), 1u);
  EXPECT_EQ(rig.dev.shownAt[0] - start, 5000u);
  ASSERT_EQ(rig.dev.closedAt.size(), 1u);
  EXPECT_EQ(rig.dev.closedAt[0] - start, 7000u);
  EXPECT_TRUE(rig.state.bRenderLock);
  EXPECT_EQ(rig.sys.deviceEventSets - sets, 70);  // every silent 100 ms wakes the editor
}

TEST(FineLockWait, RetryWaitsAnotherFiveSecondsAndCancelGivesUpTheLock) {
  WaitRig rig;
  rig.state.bRenderLock = true;
  const uint32_t start = rig.sys.now;
  rig.dev.onWait = [&](uint32_t now) {
    // The exact comparisons hold because the clock moves in whole 100 ms steps. ShowPrompt resets
    // the answer to 0, so the Retry given to the first box does not also answer the second.
    if (rig.dev.promptOpen && rig.dev.shownAt.size() == 1 && now - rig.dev.shownAt[0] == 300) {
      rig.dev.prompt.answer = kAnswerRetry;
    }
    if (rig.dev.promptOpen && rig.dev.shownAt.size() == 2 && now - rig.dev.shownAt[1] == 200) {
      rig.dev.prompt.answer = kAnswerCancel;
    }
    return false;
  };
  rig.Wait(5000);
  ASSERT_EQ(rig.dev.shownAt.size(), 2u);
  EXPECT_EQ(rig.dev.shownAt[0] - start, 5000u);
  EXPECT_EQ(rig.dev.closedAt[0] - start, 5300u);  // Retry closes the box ...
  EXPECT_EQ(rig.dev.shownAt[1] - start, 10300u);  // ... and the next one comes 5 s later
  EXPECT_EQ(rig.dev.closedAt[1] - start, 10500u);
  EXPECT_FALSE(rig.state.bRenderLock);
  EXPECT_EQ(rig.sys.now - start, 10500u);  // Cancel returns at once
}

TEST(FineLockWait, CancelledLockIsNotWaitedForByLaterBatches) {
  WaitRig rig;
  rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  rig.state.bRenderLock = true;
  rig.dev.onWait = [&](uint32_t) {
    if (rig.dev.promptOpen) rig.dev.prompt.answer = kAnswerCancel;
    return false;
  };
  rig.Drive(kAllBusDevice, rig.Input(kPlayingOn, 357, kPair01));
  EXPECT_FALSE(rig.state.bRenderLock);
  const uint32_t waits = rig.dev.waits;
  // 50 silent steps bring up the prompt at 5 s, and the 51st delivers the Cancel.
  EXPECT_EQ(waits, 51u);
  // Playback simply runs on, and with the lock given up the batch must not start a new 5 s wait.
  rig.Drive(kAllBusDevice, rig.Input(kPlayingOn, rig.state.aSlot[kAllBusDevice].nExpectedTicks, kPair01));
  EXPECT_EQ(rig.dev.waits, waits);
}

TEST(FineLockWait, PromptThatCannotBeShownIsTriedAgainAtEveryStep) {
  WaitRig rig;
  rig.dev.promptAvailable = false;
  const uint32_t start = rig.sys.now;
  rig.dev.onWait = [&](uint32_t now) {
    // Attempts from 5000 ms on fail until the prompt becomes available here. onWait runs before
    // the wait tries again, so the box opens in this same step and the delivery below follows one
    // step later.
    if (now - start == 5300) {
      rig.dev.promptAvailable = true;
    }
    if (rig.dev.promptOpen) rig.Deliver(5000);
    return false;
  };
  rig.Wait(5000);
  // shownAt records only prompts that did open, so the failed attempts do not count.
  ASSERT_EQ(rig.dev.shownAt.size(), 1u);
  EXPECT_EQ(rig.dev.shownAt[0] - start, 5300u);
  EXPECT_EQ(rig.dev.closedAt.size(), 1u);
}

// When the plug-in announces rendering mode, the batch that starts playback waits right away,
// without render detection having to notice fast playback first.
TEST(DriveAudio, RenderingModeOfThePlugInWaitsAtTheNoticeOfAPlayStart) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.block.dwPlugInPid = 7;
  rig.block.sPlugInClock.dwFlags = kClockRendering;
  rig.dev.onWait = [&](uint32_t) {
    rig.block.bTransportMail = kMailEmpty;  // the plug-in took the notice
    rig.block.sPlugInClock.dwFlags |= kClockPlaying;
    // 512 is the end of the first batch (0 + 512 frames), so a single event is enough to end the
    // wait.
    rig.block.sPlugInClock.nPos = 512;
    return true;
  };
  rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  EXPECT_EQ(rig.dev.waits, 1u);
  EXPECT_TRUE(rig.state.bRenderLock);
  EXPECT_EQ(rig.state.sDetect.nAmount, 0u);  // no detection while rendering mode is on
  // A new notice (the mixer stops) releases the lock.
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 357, kPair01));
  EXPECT_FALSE(rig.state.bRenderLock);
}

}  // namespace
}  // namespace q3t::device::test
