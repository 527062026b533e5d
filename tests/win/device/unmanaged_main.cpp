// Main of the device tests that show windows. Without a window manager (Xvfb), Wine waits 2 s for
// every managed top-level window to be withdrawn when it is hidden or destroyed. Wine reads its X11
// "Managed" setting per program at start, so this program sets it to N for itself in the prefix
// and, when it had to, runs itself again under the new setting.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

bool EnsureUnmanaged() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  const wchar_t* file = std::wcsrchr(path, L'\\');
  file = file != nullptr ? file + 1 : path;
  const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + file + L"\\X11 Driver";
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &h,
                      nullptr) != ERROR_SUCCESS) {
    return true;
  }
  wchar_t value[8] = {};
  DWORD size = sizeof value;
  const bool set = RegQueryValueExW(h, L"Managed", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
                       ERROR_SUCCESS &&
                   value[0] == L'N';
  if (!set)
    RegSetValueExW(h, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
  RegCloseKey(h);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (!EnsureUnmanaged()) {
    std::wstring command = GetCommandLineW();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      WaitForSingleObject(pi.hProcess, INFINITE);
      DWORD code = 1;
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return static_cast<int>(code);
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
