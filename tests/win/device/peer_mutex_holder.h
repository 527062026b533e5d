// Another process that takes the named link mutex and hangs holding it (q3t_mutex_holder.exe, run
// from the bin folder). End() kills it, which leaves the mutex abandoned; the destructor ends it too.
#pragma once

#include <windows.h>

#include <string>

namespace q3t::test {

class PeerMutexHolder {
 public:
  explicit PeerMutexHolder(const wchar_t* mutexName) {
    const std::wstring readyName = L"q3t_peer_holder_ready_" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    std::wstring command = L"q3t_mutex_holder.exe \"" + std::wstring(mutexName) + L"\" " + readyName;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (ready != nullptr && CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                           nullptr, &si, &process_)) {
      holding_ = WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0;
    }
    if (ready != nullptr) CloseHandle(ready);
  }
  ~PeerMutexHolder() { End(); }
  PeerMutexHolder(const PeerMutexHolder&) = delete;
  PeerMutexHolder& operator=(const PeerMutexHolder&) = delete;

  bool Holding() const { return holding_; }
  DWORD Pid() const { return process_.dwProcessId; }
  void End() {
    if (process_.hProcess == nullptr) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = PROCESS_INFORMATION{};
    holding_ = false;
  }

 private:
  PROCESS_INFORMATION process_{};
  bool holding_ = false;
};

}  // namespace q3t::test
