// A batch allocates nothing: every operator new in this program is counted while batches run.
#include <gtest/gtest.h>

#include "tests/unit/alloc_counter.h"
#include "tests/unit/device/drive_rig.h"

namespace q3t::device::test {
namespace {

TEST(DriveAudioAllocation, BatchesWithAudioRequestsAndATempoMapAllocateNothing) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.Open(2);
  rig.block.bWaveState = kWaveFollowing;
  std::vector<TEMPOPOINT> map;
  for (int32_t i = 0; i < 100; ++i) map.push_back({i * 15360, 100000 + i * 500});
  WriteTempoMap(rig.sys, rig.block, map);
  rig.block.wRenderDetect = 0xFFFF;
  int32_t ticks = 0;
  uint32_t pos = 0;
  g_counting = true;
  delete new int(1);  // the counter sees what this program allocates
  ASSERT_EQ(g_allocations.load(), 1);
  g_allocations = 0;
  for (int batch = 0; batch < 400; ++batch) {
    rig.ResetOutput();
    for (uint32_t bus = 0; bus < 17; bus += 4) {
      if (rig.block.nRingCount < 200) rig.AddEntry(bus, pos, 512, 0.5f);
    }
    if (rig.block.nDataWrite > kDataAreaSize - 64 * 1024) rig.block.nDataWrite = 0;
    if (batch % 50 == 10)
      PostRequestMail(rig.sys, rig.block, kClockJump | kClockPlaying, pos, 120000, std::nullopt);
    if (batch == 200) {  // the editor rewrites its tempo map while the mixer plays
      map[50].nTempo = 60000;
      WriteTempoMap(rig.sys, rig.block, map);
    }
    const int32_t mode = batch % 100 == 0 ? kPlayingFromNewPosition : kPlayingOn;
    rig.Drive(kAllBusDevice, rig.Input(mode, ticks, 0xFFFFFFFFu, 0x3));
    rig.Drive(2, rig.Input(mode, ticks, 0x3));
    ticks = rig.state.aSlot[kAllBusDevice].nExpectedTicks;
    pos += 512;
    rig.sys.now += 12;
  }
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_GT(rig.block.sDeviceClock.nTotalFrames, 0u);
  EXPECT_NE(rig.buffers[0][0], 7.0f);
}

}  // namespace
}  // namespace q3t::device::test
