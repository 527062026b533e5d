// Bounded waits for the link mutex on the editor's threads. The wave-out calls run on whatever
// editor thread makes them (its GUI thread among them) and the hand-off on its audio thread: none of
// them may wait for the other process without limit. The mutex is taken once with a bounded wait,
// and the link procedures then run through MutexHeldSys, whose own lock and unlock do nothing (a
// nested wait on a Win32 mutex would be a second server round trip under Wine).
#pragma once

#include <cstdint>

#include "common/link_sys.h"

namespace q3t::plugin {

inline constexpr uint32_t kHandOffMutexWaitMs = 20;  // editor audio thread, once per block
inline constexpr uint32_t kStreamMutexWaitMs = 100;  // wave-out calls: open, write, close

class MutexHeldSys final : public LinkSys {
 public:
  explicit MutexHeldSys(LinkSys& inner) noexcept : inner_(inner) {}
  uint32_t TickCount() override { return inner_.TickCount(); }
  int64_t PerfCounter() override { return inner_.PerfCounter(); }
  int64_t PerfFrequency() override { return inner_.PerfFrequency(); }
  void LockMutex() override {}
  void UnlockMutex() override {}
  bool LockMutexFor(uint32_t) override { return true; }
  void SetDeviceEvent() override { inner_.SetDeviceEvent(); }
  void ResetDeviceEvent() override { inner_.ResetDeviceEvent(); }
  void SetPlugInEvent() override { inner_.SetPlugInEvent(); }
  void ResetPlugInEvent() override { inner_.ResetPlugInEvent(); }
  void YieldIdle() override { inner_.YieldIdle(); }
  ProcessState QueryProcess(uint32_t pid) override { return inner_.QueryProcess(pid); }

 private:
  LinkSys& inner_;
};

}  // namespace q3t::plugin
