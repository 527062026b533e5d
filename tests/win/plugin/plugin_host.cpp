/*
 * Lets plug-in tests run without a person at the screen. A background thread scans the top-level
 * windows about every 10 ms; CloseIfBox picks out this process's visible dialogs and Run records
 * and dismisses them. Records pass to the test thread under lock_, while the two atomic flags
 * handle start and stop. Separately, MinimalHost answers with whatever version was last set, 2400
 * at first.
 */
#include "plugin_host.h"

namespace q3t::plugin::test {
namespace {

std::atomic<intptr_t> g_versionAnswer{2400};

// Only collects matches into the vector behind `param`; closing is left to Run. Returning TRUE in
// both cases keeps the enumeration going, so several boxes can be found in one pass.
BOOL CALLBACK CloseIfBox(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (pid != GetCurrentProcessId() || lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  auto* found = reinterpret_cast<std::vector<std::pair<HWND, SeenBox>>*>(param);
  SeenBox box;
  wchar_t text[1100] = {};
  GetWindowTextW(window, text, 1100);
  box.caption = text;
  text[0] = 0;
  // 0xFFFF is the control id a standard message box gives its text.
  GetDlgItemTextW(window, 0xFFFF, text, 1100);
  box.text = text;
  found->push_back({window, box});
  return TRUE;
}

}  // namespace

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

void SetHostVersionAnswer(intptr_t version) { g_versionAnswer = version; }

intptr_t Q3T_CDECL MinimalHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? g_versionAnswer.load() : 0;
}

// Returns once the watcher runs: a thread still starting when the caller enters the loader (a
// LoadLibrary whose module entry shows a box) would wait for the loader lock and never see the box.
MessageBoxWatcher::MessageBoxWatcher() {
  InitializeCriticalSection(&lock_);
  thread_ = std::thread([this] { Run(); });
  while (!running_) Sleep(1);
}

// The join must come before the deletion, because Run may still enter lock_ until it has ended.
MessageBoxWatcher::~MessageBoxWatcher() {
  stop_ = true;
  thread_.join();
  DeleteCriticalSection(&lock_);
}

std::vector<SeenBox> MessageBoxWatcher::Seen() {
  EnterCriticalSection(&lock_);
  std::vector<SeenBox> copy = seen_;
  LeaveCriticalSection(&lock_);
  return copy;
}

void MessageBoxWatcher::Run() {
  std::vector<HWND> closed;
  std::vector<std::pair<HWND, SeenBox>> none;
  EnumWindows(CloseIfBox, reinterpret_cast<LPARAM>(&none));  // user32 ready before the caller goes on
  running_ = true;
  while (!stop_) {
    std::vector<std::pair<HWND, SeenBox>> found;
    EnumWindows(CloseIfBox, reinterpret_cast<LPARAM>(&found));
    for (auto& [window, box] : found) {
      bool known = false;
      // A posted IDOK takes effect later, so a box can turn up in several scans; its handle is
      // remembered to record it once.
      for (HWND h : closed) known |= h == window;
      if (known) continue;
      closed.push_back(window);
      EnterCriticalSection(&lock_);
      seen_.push_back(box);
      LeaveCriticalSection(&lock_);
      PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
    Sleep(10);
  }
}

}  // namespace q3t::plugin::test
