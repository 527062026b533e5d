#include "win_test_support.h"
#include "tests/win/read_file.h"

#include <windows.h>

#include <cstdio>

namespace q3t::plugin::test {

const std::wstring& PrivateTempFolder() {
  static const std::wstring folder = [] {
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    wchar_t path[MAX_PATH];
    std::swprintf(path, MAX_PATH, L"%ls\\plugcore_tmp_%lu\\", cwd, GetCurrentProcessId());
    CreateDirectoryW(path, nullptr);
    SetEnvironmentVariableW(L"TMP", path);
    SetEnvironmentVariableW(L"TEMP", path);
    return std::wstring(path);
  }();
  return folder;
}

std::string ReadDebugLogFile() { return ReadWholeFile(PrivateTempFolder() + L"Q3Tavo.log"); }

}  // namespace q3t::plugin::test

#include <gtest/gtest.h>

#include "plugin/base/win32/debug_log_win32.h"

namespace {

// Removes the private folder after the last test.
class PrivateFolderCleanup : public testing::Environment {
 public:
  void TearDown() override {
    // Stopped before the deletion, since an open log could block it, and RemoveDirectoryW takes
    // only an empty folder.
    q3t::plugin::DebugLog().stopDebugLog();
    const std::wstring& folder = q3t::plugin::test::PrivateTempFolder();
    DeleteFileW((folder + L"Q3Tavo.log").c_str());
    RemoveDirectoryW(folder.c_str());
  }
};

// The framework owns the environment and deletes it.
const testing::Environment* const g_cleanup = testing::AddGlobalTestEnvironment(new PrivateFolderCleanup);

}  // namespace
