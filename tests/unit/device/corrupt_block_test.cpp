// Ring bookkeeping and entries read from the link block are checked before they reach memory: an
// entry with a bus, data offset or frame count out of range is passed over (not mixed, not marked,
// and not retired before it has stood at the head for the retire age), and ring bookkeeping out of
// range makes the leader empty the ring, after which the link carries audio again. The block and the mixer's
// buffers are allocated exactly, so a stray access is an AddressSanitizer error.
#include <gtest/gtest.h>

#include "tests/unit/device/drive_rig.h"

namespace q3t::device::test {
namespace {

struct CorruptCase {
  const char* what;
  void (*corrupt)(LINKBLOCK& block, RINGENTRY& entry);
  bool mixed;  // the valid entry is still used
};

TEST(CorruptLinkBlock, OutOfRangeFieldsAreSkippedAsIfNotValid) {
  const CorruptCase cases[] = {
      {"intact", [](LINKBLOCK&, RINGENTRY&) {}, true},
      {"bus 31", [](LINKBLOCK&, RINGENTRY& e) { e.dwFlags |= 31u << kRingBusShift; }, false},
      {"bus 17",
       [](LINKBLOCK&, RINGENTRY& e) { e.dwFlags = (e.dwFlags & ~kRingBusMask) | (17u << kRingBusShift); },
       false},
      {"data before the data area", [](LINKBLOCK&, RINGENTRY& e) { e.nDataOffset = 0x100; }, false},
      {"data at offset 0", [](LINKBLOCK&, RINGENTRY& e) { e.nDataOffset = 0; }, false},
      {"data running past the view", [](LINKBLOCK&, RINGENTRY& e) { e.nDataOffset = kLinkBlockSize - 2048; },
       false},
      {"data beyond the view", [](LINKBLOCK&, RINGENTRY& e) { e.nDataOffset = 0xFFFFFFF0u; }, false},
      {"unaligned data", [](LINKBLOCK&, RINGENTRY& e) { e.nDataOffset += 2; }, false},
      {"frames beyond the data area", [](LINKBLOCK&, RINGENTRY& e) { e.nFrames = kDataAreaSize / 8 + 1; },
       false},
      {"frames that wrap a 32-bit byte count", [](LINKBLOCK&, RINGENTRY& e) { e.nFrames = 0x40000001u; },
       false},
      {"frames 0xFFFFFFFF", [](LINKBLOCK&, RINGENTRY& e) { e.nFrames = 0xFFFFFFFFu; }, false},
  };
  for (const CorruptCase& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.bWaveState = kWaveFollowing;
    const uint32_t i = rig.AddEntry(0, 0, 512, 1.0f);
    rig.block.aRing[i].dwTick -= 5000;  // old enough to be retired once used
    c.corrupt(rig.block, rig.block.aRing[i]);
    const RINGENTRY before = rig.block.aRing[i];
    const int32_t countBefore = rig.block.nRingCount;
    rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, 0x3));
    EXPECT_EQ(rig.buffers[0][0] != 0.0f, c.mixed) << c.what;
    EXPECT_EQ(rig.out.servedChannels[0] != 0u, c.mixed) << c.what;
    if (!c.mixed) {
      EXPECT_EQ(std::memcmp(&before, &rig.block.aRing[i], sizeof before), 0) << c.what;
      EXPECT_EQ(rig.block.nRingCount, countBefore) << c.what;
    }
  }
}

TEST(CorruptLinkBlock, RingBookkeepingOutOfRangeIsResetSoLaterBlocksMix) {
  struct Case {
    const char* what;
    void (*corrupt)(LINKBLOCK& block);
  };
  const Case cases[] = {
      {"read index 256", [](LINKBLOCK& b) { b.nRingRead = 256; }},
      {"read index 0xFFFFFFFF", [](LINKBLOCK& b) { b.nRingRead = 0xFFFFFFFFu; }},
      {"write index 300", [](LINKBLOCK& b) { b.nRingWrite = 300; }},
      {"negative count", [](LINKBLOCK& b) { b.nRingCount = -5; }},
      {"count above the ring size", [](LINKBLOCK& b) { b.nRingCount = 100000; }},
      {"ring size 0", [](LINKBLOCK& b) { b.nRingSize = 0; }},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.bWaveState = kWaveFollowing;
    rig.block.nRingRead = rig.block.nRingWrite = 40;
    rig.AddEntry(0, 0, 512, 1.0f);
    c.corrupt(rig.block);
    rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, 0x3));
    EXPECT_EQ(rig.block.nRingRead, 0u) << c.what;
    EXPECT_EQ(rig.block.nRingWrite, 0u) << c.what;
    EXPECT_EQ(rig.block.nRingCount, 0) << c.what;
    EXPECT_EQ(rig.block.nRingSize, kRingSize) << c.what;
    // The plug-in's next block goes through its claim as ever, and the next batch mixes it.
    RingClaim claim{};
    ASSERT_EQ(ClaimRingEntry(rig.sys, rig.block, 512, claim), RingClaimResult::kClaimed) << c.what;
    std::vector<float> left(512, 0.5f), right(512, -0.5f);
    PublishRingEntry(rig.sys, rig.block, claim, left.data(), right.data(), {512, 512, 0, false, false});
    rig.ResetOutput();
    rig.Drive(kAllBusDevice, rig.Input(kPlayingOn, 357, 0x3));
    EXPECT_EQ(rig.buffers[0][0], 0.5f) << c.what;
    EXPECT_EQ(rig.buffers[1][511], -0.5f) << c.what;
  }
}

TEST(CorruptLinkBlock, GarbageEverywhereStaysInsideTheViewAndTheBuffers) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.Open(4);
  uint32_t x = 0x12345678;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int round = 0; round < 50; ++round) {
    auto* words = reinterpret_cast<uint32_t*>(rig.bytes());
    for (uint32_t w = 0; w < offsetof(LINKBLOCK, nTempoPpq) / 4; ++w) words[w] = next();
    rig.block.sPlugInClock.dwFlags &= ~kClockRendering;  // no FineLock wait in this test
    rig.block.dwPlugInPid = 0;
    rig.block.nTempoCount = next() % 3;
    rig.ResetOutput();
    rig.Drive(kAllBusDevice, rig.Input(static_cast<int32_t>(next() % 3),
                                       static_cast<int32_t>(next() % 100000), 0x0000FFFFu, 0x1));
    EXPECT_EQ(rig.out.servedChannels[0] & ~0x0000FFFFu, 0u);  // only requested channels are served
    EXPECT_EQ(rig.out.servedChannels[1] & ~0x1u, 0u);
    rig.ResetOutput();
    rig.Drive(4, rig.Input(static_cast<int32_t>(next() % 3), static_cast<int32_t>(next() % 100000), 0x3));
    EXPECT_EQ(rig.out.servedChannels[0] & ~0x3u, 0u);
    EXPECT_LE(rig.out.eventsOut.count, rig.out.eventsOut.capacity);
  }
}

}  // namespace
}  // namespace q3t::device::test
