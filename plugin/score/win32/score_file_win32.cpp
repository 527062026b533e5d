#include "plugin/score/win32/score_file_win32.h"

#include <windows.h>

#include <new>

namespace q3t {

namespace {

class Win32ScoreFile final : public ScoreFile {
 public:
  Win32ScoreFile(HANDLE file, const wchar_t* path, ScoreFileLogFn log, void* context)
      : file_(file), path_(path), log_(log), context_(context) {}
  ~Win32ScoreFile() override { CloseHandle(file_); }
  Win32ScoreFile(const Win32ScoreFile&) = delete;
  Win32ScoreFile& operator=(const Win32ScoreFile&) = delete;

  size_t Read(uint8_t* buffer, size_t size) noexcept override {
    const DWORD want = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(file_, buffer, want, &got, nullptr)) {
      Log(L"ReadFile");
      return 0;
    }
    return got;
  }

  bool Seek(uint64_t offset) noexcept override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) {
      Log(L"SetFilePointerEx");
      return false;
    }
    return true;
  }

 private:
  void Log(const wchar_t* call) {
    const DWORD error = GetLastError();
    if (log_) log_(context_, call, path_, error);
  }

  HANDLE file_;
  const wchar_t* path_;  // the caller's path, alive for the read
  ScoreFileLogFn log_;
  void* context_;
};

}  // namespace

std::unique_ptr<ScoreFile> Win32ScoreOpener::Open(const wchar_t* path) noexcept {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  held_ = false;
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    held_ = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (log_) log_(context_, L"CreateFileW", path, error);
    return nullptr;
  }
  // Only a file on a disk: a device name (COM1, NUL, CON) or a pipe would hold ReadFile for as long
  // as its other end likes, and the editor's GUI waits for this read.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    if (log_) log_(context_, L"GetFileType (not a regular file)", path, ERROR_BAD_FILE_TYPE);
    CloseHandle(file);
    return nullptr;
  }
  auto* opened = new (std::nothrow) Win32ScoreFile(file, path, log_, context_);
  if (!opened) {
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<ScoreFile>(opened);
}

}  // namespace q3t
