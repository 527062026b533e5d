// What the plug-in's Wine tests share: the path of the module under test, a minimal VST host
// callback, and a watcher that finds the process's message boxes, records them and closes them.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/vst2/aeffect.h"

namespace q3t::plugin::test {

// An export of `module` as a function of type F (null when missing).
template <typename F>
F ProcAs(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The folder of this test program, with its "\".
std::wstring ProgramFolder();

// Answers audioMasterVersion with `version` and everything else with 0.
void SetHostVersionAnswer(intptr_t version);
intptr_t Q3T_CDECL MinimalHost(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                               void* ptr, float opt);

struct SeenBox {
  std::wstring caption;
  std::wstring text;
};

// While alive, closes (IDOK) every dialog-class window of this process and records its caption and
// text.
class MessageBoxWatcher {
 public:
  MessageBoxWatcher();
  ~MessageBoxWatcher();
  std::vector<SeenBox> Seen();

 private:
  void Run();
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::vector<SeenBox> seen_;
  CRITICAL_SECTION lock_;
  std::thread thread_;
};

}  // namespace q3t::plugin::test
