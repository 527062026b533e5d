// The hand-off of effect blocks into the ring: the entry's fields and samples, its position on the
// song timeline, the data area's wrap, and the blocks that never reach the ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture_rig.h"
#include "plugin/capture/hand_off.h"

namespace q3t::plugin::test {
namespace {

class HandOffTest : public CaptureRig {
 protected:
  // Distinct samples per channel, so a swap or an offset shows.
  void Fill(uint32_t frames) {
    left.resize(frames);
    right.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) {
      left[i] = static_cast<float>(i) + 0.25f;
      right[i] = -static_cast<float>(i) - 0.5f;
    }
  }
  HandOffResult HandOff(Q3TVST& fx, uint32_t frames) {
    Fill(frames);
    return HandOffBlock(link, fx, left.data(), right.data(), frames);
  }
  const float* Data(const RINGENTRY& e) {
    return reinterpret_cast<const float*>(view.bytes() + e.nDataOffset);
  }

  std::vector<float> left, right;
};

TEST_F(HandOffTest, EntryCarriesPositionBusAndSamplesWithTheValidBitSet) {
  Q3TVST* fx = AddInstance(5);
  fx->songPos = 44100;
  fx->runBase = 44100;
  block().nGeneration = 3;
  sys.trace.clear();
  ASSERT_EQ(HandOff(*fx, 512), HandOffResult::kHandedOff);
  // One wait and one release of the link mutex per block (each a kernel round trip).
  EXPECT_EQ(sys.trace, (std::vector<std::string>{"lock", "unlock"}));
  const RINGENTRY& e = block().aRing[0];
  EXPECT_EQ(e.nPos, 44100u);
  EXPECT_EQ(e.nRunBase, 44100u);
  EXPECT_EQ(e.dwFlags, 0x95u);
  EXPECT_EQ(e.nFrames, 512u);
  EXPECT_EQ(e.nDataOffset, kDataAreaOffset);
  EXPECT_EQ(e.nGeneration, 3u);
  EXPECT_EQ(e.dwTick, sys.now);
  EXPECT_EQ(std::memcmp(Data(e), left.data(), 512 * 4), 0);
  EXPECT_EQ(std::memcmp(Data(e) + 512, right.data(), 512 * 4), 0);
  EXPECT_EQ(block().nRingCount, 1);
  EXPECT_EQ(block().nDataWrite, 512u * 8u);

  // No wave-out write in between: the next block carries the same position and run start again.
  ASSERT_EQ(HandOff(*fx, 512), HandOffResult::kHandedOff);
  EXPECT_EQ(block().aRing[1].nPos, 44100u);
  EXPECT_EQ(block().aRing[1].dwFlags, 0x95u);
  EXPECT_EQ(block().aRing[1].nDataOffset, kDataAreaOffset + 4096u);

  // While a lead-in is dropped the position runs on in the lead-in range, flagged.
  fx->leadInOffset = 2048;
  ASSERT_EQ(HandOff(*fx, 512), HandOffResult::kHandedOff);
  EXPECT_EQ(block().aRing[2].nPos, 44100u + 2048u);
  EXPECT_EQ(block().aRing[2].dwFlags, kRingValid | kRingLeadIn | (5u << kRingBusShift));
}

TEST_F(HandOffTest, BlockThatDoesNotFitBeforeTheEndStartsTheDataAreaAgain) {
  Q3TVST* fx = AddInstance(0);
  fx->songPos = 0;
  block().nDataWrite = kDataAreaSize - 8;
  ASSERT_EQ(HandOff(*fx, 2), HandOffResult::kHandedOff);
  EXPECT_EQ(block().aRing[0].nDataOffset, kDataAreaOffset);
  EXPECT_EQ(block().nDataWrite, 16u);
}

// Dropped blocks and blocks that must never reach the ring leave the whole block as it was.
TEST_F(HandOffTest, DroppedAndRefusedBlocksChangeNothing) {
  const struct {
    const char* name;
    uint32_t bus;
    int32_t ringCount;
    uint32_t frames;
    bool mutexBusy;
    HandOffResult result;
  } cases[] = {
      {"ring full", 0, 256, 512, false, HandOffResult::kRingFull},
      {"larger than the data area", 0, 0, kDataAreaSize / 8 + 1, false, HandOffResult::kTooBig},
      {"bus 17", 17, 0, 512, false, HandOffResult::kBadBus},
      {"bus 37 (would alias bus 5)", 37, 0, 512, false, HandOffResult::kBadBus},
      {"bus 65535", 65535, 0, 512, false, HandOffResult::kBadBus},
      {"link mutex held elsewhere", 3, 0, 512, true, HandOffResult::kMutexBusy},
  };
  struct BusySys : q3t::test::FakeLinkSys {
    bool busy = false;
    bool LockMutexFor(uint32_t) override { return !busy && LinkSys::LockMutexFor(0); }
  } busySys;
  Q3TVST* fx = AddInstance(0);
  fx->songPos = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    block().nRingCount = c.ringCount;
    block().nRingWrite = 7;
    block().nDataWrite = 4096;
    fx->busIndex = c.bus;
    busySys.busy = c.mutexBusy;
    link.sys = &busySys;
    std::vector<uint8_t> before(view.bytes(), view.bytes() + kDataAreaOffset);
    EXPECT_EQ(HandOff(*fx, c.frames), c.result);
    EXPECT_EQ(std::memcmp(before.data(), view.bytes(), kDataAreaOffset), 0);
    EXPECT_EQ(busySys.lockDepth, 0);
  }
  // Bus 16 is the last one that reaches the ring.
  fx->busIndex = 16;
  block().nRingCount = 0;
  busySys.busy = false;
  ASSERT_EQ(HandOff(*fx, 4), HandOffResult::kHandedOff);
  EXPECT_EQ(RingEntryBus(block().aRing[7].dwFlags), 16u);
}

}  // namespace
}  // namespace q3t::plugin::test
