// A LinkSys on a virtual clock, with the processes it knows and a trace of the effects asked of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/link_sys.h"
#include "common/linkblock.h"

namespace q3t::test {

class FakeLinkSys : public LinkSys {
 public:
  uint32_t now = 1000000;
  std::map<uint32_t, ProcessState> processes;  // unknown ids report kNoSuchProcess
  int lockDepth = 0;
  std::vector<std::string> trace;                  // "set-dev", "reset-plg", "lock", "yield", ...
  std::function<void(const std::string&)> onCall;  // runs at each traced effect

  uint32_t TickCount() override { return now; }
  int64_t PerfCounter() override { return static_cast<int64_t>(now) * 10000; }
  int64_t PerfFrequency() override { return 10000000; }
  void LockMutex() override {
    ++lockDepth;
    Note("lock");
  }
  void UnlockMutex() override {
    --lockDepth;
    Note("unlock");
  }
  void SetDeviceEvent() override { Note("set-dev"); }
  void ResetDeviceEvent() override { Note("reset-dev"); }
  void SetPlugInEvent() override { Note("set-plg"); }
  void ResetPlugInEvent() override { Note("reset-plg"); }
  void YieldIdle() override { Note("yield"); }
  ProcessState QueryProcess(uint32_t pid) override {
    Note("query");
    auto it = processes.find(pid);
    return it == processes.end() ? ProcessState::kNoSuchProcess : it->second;
  }

 private:
  void Note(const std::string& what) {
    trace.push_back(what);
    if (onCall) onCall(what);
  }
};

// A whole 8 MiB view in ordinary memory, zeroed.
struct TestView {
  std::unique_ptr<uint64_t[]> memory{new uint64_t[kLinkBlockSize / 8]()};
  LINKBLOCK& block = *reinterpret_cast<LINKBLOCK*>(memory.get());
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(memory.get()); }
};

}  // namespace q3t::test
