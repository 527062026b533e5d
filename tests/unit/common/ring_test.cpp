#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/link_protocol.h"
#include "tests/unit/common/fake_link_sys.h"

namespace q3t {
namespace {

using test::FakeLinkSys;
using test::TestView;

class Ring : public ::testing::Test {
 protected:
  void SetUp() override { InitNewLinkBlock(b, 0); }
  RingClaimResult Claim(uint32_t frames) { return ClaimRingEntry(sys, b, frames, claim); }

  FakeLinkSys sys;
  TestView view;
  // A reference into view, so view has to stay declared before it: members are initialised in
  // declaration order.
  LINKBLOCK& b = view.block;
  RingClaim claim{};
};

TEST_F(Ring, The257thEntryIsDropped) {
  // Sixteen frames take 128 bytes, two float channels of 4 bytes a sample, so 256 entries use only
  // 32,768 bytes. The refusal below can therefore come only from the entry count.
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(Claim(16), RingClaimResult::kClaimed) << i;
    EXPECT_EQ(claim.nEntry, i);
  }
  // The write index is back at 0, equal to the read index, so only the count tells this full ring
  // from an empty one.
  EXPECT_EQ(b.nRingWrite, 0u);
  const uint32_t dataWrite = b.nDataWrite;
  EXPECT_EQ(Claim(16), RingClaimResult::kFull);
  EXPECT_EQ(b.nRingCount, 256);
  EXPECT_EQ(b.nDataWrite, dataWrite);
  EXPECT_EQ(sys.lockDepth, 0);

  EXPECT_TRUE(RetireRingEntry(b, 0));
  EXPECT_EQ(b.nRingRead, 1u);
  ASSERT_EQ(Claim(16), RingClaimResult::kClaimed);
  EXPECT_EQ(claim.nEntry, 0u);
}

TEST_F(Ring, BlockLargerThanTheDataAreaIsDropped) {
  // 981,982 frames of 8 bytes are 7,855,856 bytes, exactly the data area; one frame more cannot
  // fit even in an empty ring.
  ASSERT_EQ(Claim(981982), RingClaimResult::kClaimed);
  EXPECT_EQ(claim.nDataOffset, kDataAreaOffset);
  EXPECT_EQ(b.nDataWrite, kDataAreaSize);
  EXPECT_EQ(Claim(981983), RingClaimResult::kTooBig);
  EXPECT_EQ(b.nRingCount, 1);
  EXPECT_EQ(b.nRingWrite, 1u);
}

TEST_F(Ring, AllocationThatDoesNotFitWrapsToTheStart) {
  // Leaves room for exactly 99 frames, 792 bytes. A claim that ends on the last byte does not
  // wrap; the next one needs 800 bytes, starts again at the front and leaves the write offset at
  // 800.
  b.nDataWrite = kDataAreaSize - 8 * 99;
  ASSERT_EQ(Claim(99), RingClaimResult::kClaimed);
  EXPECT_EQ(claim.nDataOffset, kDataAreaOffset + kDataAreaSize - 8 * 99);
  ASSERT_EQ(Claim(100), RingClaimResult::kClaimed);
  EXPECT_EQ(claim.nDataOffset, 0x82110u);
  EXPECT_EQ(b.nDataWrite, 800u);
}

TEST_F(Ring, GarbageIndicesInTheBlockStayInside) {
  b.nRingWrite = 1000;
  b.nDataWrite = 0xFFFFFFF0u;
  b.nDataSize = 0xFFFFFFFFu;
  ASSERT_EQ(Claim(10), RingClaimResult::kClaimed);
  EXPECT_EQ(claim.nEntry, 0u);
  EXPECT_EQ(claim.nDataOffset, kDataAreaOffset);
  ASSERT_TRUE(RetireRingEntry(b, 0));                   // its samples would be in the way of the whole area
  EXPECT_EQ(Claim(981982), RingClaimResult::kClaimed);  // the area is never taken as larger than it is
  EXPECT_EQ(claim.nDataOffset, kDataAreaOffset);

  ASSERT_TRUE(RetireRingEntry(b, 1));
  b.nDataWrite = 6;  // not sample-aligned
  ASSERT_EQ(Claim(1), RingClaimResult::kClaimed);
  EXPECT_EQ(claim.nDataOffset, kDataAreaOffset);
}

// The data area is circular in allocation order; a claim never reaches into the samples of the
// oldest entry still in the ring (the head), which the device may not have mixed yet.
TEST_F(Ring, ClaimNeverReusesSamplesOfAnEntryStillInTheRing) {
  constexpr uint32_t kBlock = kDataAreaSize / 8 / 4;  // four blocks fill the area but for a remainder
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Claim(kBlock), RingClaimResult::kClaimed) << i;
  EXPECT_EQ(b.aRing[0].nDataOffset, kDataAreaOffset);  // known from the claim on, before publishing
  const uint32_t write = b.nDataWrite;
  EXPECT_EQ(Claim(kBlock), RingClaimResult::kDataFull);  // would wrap over entry 0's samples
  EXPECT_EQ(b.nDataWrite, write);
  EXPECT_EQ(b.nRingCount, 4);
  EXPECT_EQ(RingRoomFor(b, kBlock).nDataBlocks, 0u);
  EXPECT_EQ(RingRoomFor(b, kBlock).nEntries, 252u);

  ASSERT_TRUE(RetireRingEntry(b, 0));
  EXPECT_EQ(RingRoomFor(b, kBlock).nDataBlocks, 1u);
  ASSERT_EQ(Claim(kBlock), RingClaimResult::kClaimed);  // wraps into entry 0's old place
  EXPECT_EQ(claim.nDataOffset, kDataAreaOffset);
  // Live samples now run from entry 1 round to the wrapped block, which ends where entry 1 begins.
  EXPECT_EQ(Claim(8), RingClaimResult::kDataFull);
  ASSERT_TRUE(RetireRingEntry(b, 1));
  ASSERT_EQ(Claim(8), RingClaimResult::kClaimed);
  EXPECT_EQ(claim.nDataOffset, kDataAreaOffset + kBlock * 8);
}

TEST_F(Ring, DataFitsAroundTheLiveSamples) {
  constexpr uint32_t kSize = 1000;
  struct Case {
    const char* what;
    uint32_t write, bytes;
    std::optional<uint32_t> live;
    bool fits;
  };
  const Case cases[] = {
      {"nothing live", 900, 200, std::nullopt, true},
      {"after the live span", 600, 400, 100, true},
      {"wraps, past the live span's start", 950, 100 + 1, 100, false},
      {"wraps exactly up to it", 950, 100, 100, true},
      {"live span wrapped: in the gap", 200, 300, 500, true},
      {"live span wrapped: into it", 200, 301, 500, false},
      {"live span wrapped: past the end", 900, 200, 950, false},
      {"live samples all the way round", 300, 8, 300, false},
      {"nothing to allocate", 300, 0, 300, true},
  };
  for (const Case& c : cases) EXPECT_EQ(DataFits(c.write, c.bytes, c.live, kSize), c.fits) << c.what;
}

TEST_F(Ring, PublishedEntryCarriesItsSamplesAndIsValidLast) {
  b.nGeneration = 9;
  sys.now = 4242;
  b.aRing[0].dwReserved = 0xDEAD;  // left from an older entry: the claim zeroes it
  ASSERT_EQ(Claim(3), RingClaimResult::kClaimed);
  RINGENTRY copy{};
  EXPECT_FALSE(LoadRingEntry(b, claim.nEntry, copy));  // claimed, not yet published
  EXPECT_EQ(b.aRing[0].dwReserved, 0u);

  const float left[] = {0.5f, -0.25f, 1.0f}, right[] = {2.0f, 3.0f, 4.0f};
  PublishRingEntry(sys, b, claim, left, right, {1000, 900, 5, true, false});
  ASSERT_TRUE(LoadRingEntry(b, claim.nEntry, copy));
  EXPECT_EQ(copy.dwFlags, kRingValid | (5u << kRingBusShift) | kRingRunStart);
  EXPECT_EQ(copy.nPos, 1000u);
  EXPECT_EQ(copy.nRunBase, 900u);
  EXPECT_EQ(copy.nFrames, 3u);
  EXPECT_EQ(copy.dwTick, 4242u);
  EXPECT_EQ(copy.nGeneration, 9u);
  RingSamples s{};
  ASSERT_TRUE(RingEntrySamples(b, copy, s));
  EXPECT_EQ(std::vector<float>(s.left, s.left + 3), std::vector<float>(left, left + 3));
  EXPECT_EQ(std::vector<float>(s.right, s.right + 3), std::vector<float>(right, right + 3));

  // The top bit is not a done bit and must be dropped, while the flags set by the publish stay.
  MarkRingEntry(b, claim.nEntry, kRingDoneAllBus | kRingValid | 0x80000000u);
  ASSERT_TRUE(LoadRingEntry(b, claim.nEntry, copy));
  EXPECT_EQ(copy.dwFlags, kRingValid | (5u << kRingBusShift) | kRingRunStart | kRingDoneAllBus);
}

TEST_F(Ring, ReaderWindowRunsFromTheReadToTheWriteIndex) {
  struct Case {
    uint32_t read, write;
    int32_t count;
    uint32_t first, n;
  };
  // The distance between the indices, modulo 256, gives the length: from 250 to 2 it is 8. The
  // count matters only when the indices are equal, to tell full from empty.
  const Case cases[] = {{10, 13, 3, 10, 3},  {250, 2, 8, 250, 8},  // wraps
                        {10, 13, 2, 10, 3},                        // a retire half done: the count is behind
                        {10, 13, 4, 10, 3},  // a claim half done: its entry is not published yet
                        {7, 7, 0, 7, 0},     {7, 7, 1, 7, 0},      // a claim half done on an empty ring
                        {7, 7, 256, 7, 256}, {7, 7, 300, 7, 256},  // full
                        {256, 1, 1, 0, 1},   {7, 9, -4, 7, 2}};
  for (const Case& c : cases) {
    b.nRingRead = c.read;
    b.nRingWrite = c.write;
    b.nRingCount = c.count;
    const RingWindow w = ReadRingWindow(b);
    EXPECT_EQ(w.nFirst, c.first) << c.read << "/" << c.write << "/" << c.count;
    EXPECT_EQ(w.nCount, c.n) << c.read << "/" << c.write << "/" << c.count;
  }
  EXPECT_EQ(RingIndex(250, 10), 4u);
  EXPECT_EQ(RingEntryAt(b, 255), &b.aRing[255]);
  EXPECT_EQ(RingEntryAt(b, 256), nullptr);
  RINGENTRY copy{};
  EXPECT_FALSE(LoadRingEntry(b, 256, copy));
}

TEST_F(Ring, RetireMovesTheHeadOnceAndWraps) {
  b.nRingRead = 255;
  b.nRingCount = 2;
  EXPECT_TRUE(RetireRingEntry(b, 255));
  EXPECT_EQ(b.nRingRead, 0u);
  EXPECT_EQ(b.nRingCount, 1);
  // A second device that saw the same head loses: neither the index nor the count moves again.
  EXPECT_FALSE(RetireRingEntry(b, 255));
  EXPECT_EQ(b.nRingRead, 0u);
  EXPECT_EQ(b.nRingCount, 1);
  EXPECT_FALSE(RetireRingEntry(b, 4000));
  EXPECT_EQ(b.nRingCount, 1);
}

TEST_F(Ring, BrokenBookkeepingIsFoundAndResetToEmpty) {
  struct Case {
    uint32_t size, read, write;
    int32_t count;
    bool broken;
  };
  // Valid means a size of 256, both indices below 256 and a count from 0 to 256. The last case
  // leaves the size at 255, so the reset below has to restore the size too.
  const Case cases[] = {{256, 0, 255, 255, false}, {256, 9, 9, 256, false}, {256, 256, 0, 0, true},
                        {256, 0, 256, 0, true},    {256, 0, 0, -1, true},   {256, 0, 0, 257, true},
                        {255, 0, 0, 0, true}};
  for (const Case& c : cases) {
    b.nRingSize = c.size;
    b.nRingRead = c.read;
    b.nRingWrite = c.write;
    b.nRingCount = c.count;
    EXPECT_EQ(RingBookkeepingBroken(b), c.broken)
        << c.size << "/" << c.read << "/" << c.write << "/" << c.count;
  }
  ResetRing(b);
  EXPECT_FALSE(RingBookkeepingBroken(b));
  EXPECT_EQ(b.nRingRead, 0u);
  EXPECT_EQ(b.nRingWrite, 0u);
  EXPECT_EQ(b.nRingCount, 0);
  ASSERT_EQ(Claim(16), RingClaimResult::kClaimed);
  EXPECT_EQ(claim.nEntry, 0u);
}

TEST_F(Ring, SamplesOutsideTheDataAreaAreRefused) {
  struct Case {
    uint32_t offset, frames;
    bool valid;
  };
  // An entry needs 8 bytes a frame between the start of the data area and the end of the block. At
  // 0xFFFFFFF8 that end wraps to 0 in 32 bits, which must not pass as inside.
  const Case cases[] = {
      {kDataAreaOffset, 981982, true},
      {kDataAreaOffset, 981983, false},
      {kLinkBlockSize - 8, 1, true},
      {kLinkBlockSize - 4, 1, false},
      {kDataAreaOffset - 8, 1, false},  // in the tempo map
      {kDataAreaOffset + 2, 1, false},  // misaligned
      {0xFFFFFFF8u, 1, false},
      {kDataAreaOffset, 0x80000000u, false},  // 2 x frames x 4 leaves 32
                                              // bits
      {kLinkBlockSize, 0, true},
  };
  for (const Case& c : cases) {
    RINGENTRY e{};
    e.nDataOffset = c.offset;
    e.nFrames = c.frames;
    RingSamples s{};
    EXPECT_EQ(RingEntrySamples(b, e, s), c.valid) << std::hex << c.offset << " " << c.frames;
  }
}

}  // namespace
}  // namespace q3t
