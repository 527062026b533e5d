// A LinkSys for the score tests: only the link mutex matters here. It records how deep the lock is
// held and whether it was ever released more often than taken.
#pragma once

#include <cstdint>

#include "common/link_sys.h"

namespace q3t::test {

class ScoreLinkSys final : public LinkSys {
 public:
  uint32_t TickCount() override { return 0; }
  int64_t PerfCounter() override { return 0; }
  int64_t PerfFrequency() override { return 1; }
  void LockMutex() override {
    if (depth == 0 && busy) hungWait = true;  // another process holds it: this wait would never end
    ++depth;
  }
  bool LockMutexFor(uint32_t) override {
    if (depth == 0 && busy) return false;
    ++depth;
    return true;
  }
  void UnlockMutex() override {
    if (depth == 0)
      underflow = true;
    else
      --depth;
  }
  void SetDeviceEvent() override {}
  void ResetDeviceEvent() override {}
  void SetPlugInEvent() override {}
  void ResetPlugInEvent() override {}
  void YieldIdle() override {}
  ProcessState QueryProcess(uint32_t) override { return ProcessState::kNoSuchProcess; }

  bool Balanced() const { return depth == 0 && !underflow; }

  int depth = 0;
  bool underflow = false;
  bool busy = false;      // another process holds the link mutex
  bool hungWait = false;  // an unbounded wait was made while it did
};

}  // namespace q3t::test
