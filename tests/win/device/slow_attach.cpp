// A DLL whose start-up takes its time, as a plug-in's may during a DAW's plug-in scan: its
// DLL_PROCESS_ATTACH (run with the loader lock held) signals "q3t_slow_attach_entered_<pid>" and
// waits up to 10 s for "q3t_slow_attach_release_<pid>".
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, (L"q3t_slow_attach_entered_" + pid).c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (L"q3t_slow_attach_release_" + pid).c_str());
  if (entered != nullptr) SetEvent(entered);
  if (release != nullptr) WaitForSingleObject(release, 10000);
  if (entered != nullptr) CloseHandle(entered);
  if (release != nullptr) CloseHandle(release);
  return TRUE;
}
