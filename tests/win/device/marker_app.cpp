// Stands in for the editor's executable: adds one byte to "started.txt" beside itself (one per
// start) and ends; while "stay.txt" lies beside it, it runs on (at most 20 s) as an editor whose
// window has not come up yet.
#include <windows.h>

#include <cwchar>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  wchar_t* slash = std::wcsrchr(path, L'\\');
  if (slash == nullptr) return 1;
  std::wcscpy(slash + 1, L"started.txt");
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(f, "s", 1, &written, nullptr);
  CloseHandle(f);
  std::wcscpy(slash + 1, L"stay.txt");
  for (int i = 0; i < 400 && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  return 0;
}
