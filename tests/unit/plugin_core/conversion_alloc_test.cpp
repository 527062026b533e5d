// The plug-in's conversions run under the link mutex (each prepares the tempo cache from the block
// when the map changed): after attach's reservation none of them allocates, whatever map the block
// holds. Every operator new of this program is counted while the link mutex is held.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/link_protocol.h"
#include "plugin/link_client.h"
#include "tests/unit/alloc_counter.h"
#include "tests/unit/common/fake_link_sys.h"

namespace q3t::plugin {
namespace {

using q3t::test::TestView;

// Counts allocations exactly while the link mutex is held.
class CountingMutexSys final : public LinkSys {
 public:
  int depth = 0;
  uint32_t TickCount() override { return 1000; }
  int64_t PerfCounter() override { return 1000; }
  int64_t PerfFrequency() override { return 1000; }
  void LockMutex() override { g_counting = ++depth > 0; }
  void UnlockMutex() override { g_counting = --depth > 0; }
  void SetDeviceEvent() override {}
  void ResetDeviceEvent() override {}
  void SetPlugInEvent() override {}
  void ResetPlugInEvent() override {}
  void YieldIdle() override {}
  ProcessState QueryProcess(uint32_t) override { return ProcessState::kRunning; }
};

// Fills the block with a map of `count` points and moves its version on, as the score watcher does.
void WriteMap(LINKBLOCK& block, uint32_t count, int32_t step) {
  for (uint32_t i = 0; i < count; ++i)
    block.aTempo[i] = {static_cast<int32_t>(i) * step, 60000 + static_cast<int32_t>(i % 97) * 1000};
  block.nTempoCount = count;
  ++block.nTempoVersion;
}

TEST(PlugInConversions, AfterTheAttachReservationNothingIsAllocatedUnderTheLinkMutex) {
  CountingMutexSys sys;
  TestView view;
  InitNewLinkBlock(view.block, 1000);
  PluginLink link;
  link.sys = &sys;
  link.view = &view.block;
  ASSERT_TRUE(ReserveTempoCache(link));
  sys.LockMutex();
  delete new int(1);  // the counter sees what this program allocates
  sys.UnlockMutex();
  ASSERT_EQ(g_allocations.load(), 1);
  g_allocations = 0;

  int64_t sum = 0;
  for (const uint32_t count : {1u, 1000u, kTempoCapacity, 7u, kTempoCapacity}) {
    WriteMap(view.block, count, count == 7u ? 300000 : 32);
    for (const int32_t pos : {0, 44100, 1 << 24, INT32_MAX}) {
      sum += SamplesToTicks(link, pos, 44100, 120000);
      sum += TicksToSamples(link, pos, 48000, 120000);
    }
  }
  EXPECT_EQ(sys.depth, 0);
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_NE(sum, 0);
}

}  // namespace
}  // namespace q3t::plugin
