// The seam between the link-block procedures and the operating system. The procedures in common/
// are portable: time and every effect (the link mutex, the two events, yielding, asking about
// another process) reach them through LinkSys. common/win32/ implements it over the real kernel
// objects; tests implement it over a virtual clock, so a 10 s heartbeat costs microseconds.
#pragma once

#include <cstdint>

namespace q3t {

// What asking the system about another process by id reports (OpenProcess with SYNCHRONIZE and a
// zero-time-out wait on it).
enum class ProcessState {
  kRunning,        // opened, not signalled
  kEnded,          // opened and signalled
  kAccessDenied,   // ERROR_ACCESS_DENIED: exists, not ours to open
  kNoSuchProcess,  // ERROR_INVALID_PARAMETER: no process with that id
  kOtherError,     // any other failure
};

class LinkSys {
 public:
  virtual ~LinkSys() = default;

  virtual uint32_t TickCount() = 0;     // GetTickCount
  virtual int64_t PerfCounter() = 0;    // QueryPerformanceCounter
  virtual int64_t PerfFrequency() = 0;  // QueryPerformanceFrequency

  // The link mutex. Re-entrant for its owner (a Win32 mutex is), so code that already holds it may
  // call a procedure that takes it again. LockMutex waits without time-out; an abandoned mutex
  // counts as acquired.
  virtual void LockMutex() = 0;
  virtual void UnlockMutex() = 0;
  // The link mutex with a bounded wait (an abandoned one counts as acquired), for threads that must
  // never be held without limit: the mixer's audio thread, and the editor's audio and GUI threads,
  // so an other side that hangs while holding it holds neither. False: not taken. Where waiting has
  // no cost (a private block) it just locks.
  virtual bool LockMutexFor(uint32_t /*ms*/) {
    LockMutex();
    return true;
  }

  virtual void SetDeviceEvent() = 0;
  virtual void ResetDeviceEvent() = 0;
  virtual void SetPlugInEvent() = 0;
  virtual void ResetPlugInEvent() = 0;

  // The plug-in's snapshot retry: lower the thread to idle priority, give up the time slice,
  // restore the priority.
  virtual void YieldIdle() = 0;

  virtual ProcessState QueryProcess(uint32_t pid) = 0;
};

// LinkSys for a block that no other program sees (a tool reading a score, a benchmark, a fuzzer, a test
// on a virtual clock): the mutex and the events do nothing, time stands at `now` milliseconds until the
// owner moves it, the performance counter runs with it at `frequency` counts a second, and every
// process counts as running.
class PrivateLinkSys final : public LinkSys {
 public:
  uint32_t now = 0;
  int64_t frequency = 1000;

  uint32_t TickCount() override { return now; }
  int64_t PerfCounter() override { return static_cast<int64_t>(now) * frequency / 1000; }
  int64_t PerfFrequency() override { return frequency; }
  void LockMutex() override {}
  void UnlockMutex() override {}
  void SetDeviceEvent() override {}
  void ResetDeviceEvent() override {}
  void SetPlugInEvent() override {}
  void ResetPlugInEvent() override {}
  void YieldIdle() override {}
  ProcessState QueryProcess(uint32_t) override { return ProcessState::kRunning; }
};

// Holds the link mutex for a scope.
class LinkMutexGuard {
 public:
  explicit LinkMutexGuard(LinkSys& sys) : sys_(sys) { sys_.LockMutex(); }
  ~LinkMutexGuard() { sys_.UnlockMutex(); }
  LinkMutexGuard(const LinkMutexGuard&) = delete;
  LinkMutexGuard& operator=(const LinkMutexGuard&) = delete;

 private:
  LinkSys& sys_;
};

}  // namespace q3t
