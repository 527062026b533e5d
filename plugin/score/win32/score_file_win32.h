// Opens score files for the reader: shared for reading, other writers denied while it reads, so
// the editor cannot rewrite the file under the reader (its save waits or fails and is retried).
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/score/score_reader.h"

namespace q3t {

// Called for each failing Win32 call: the call's name, the file's path and GetLastError().
using ScoreFileLogFn = void (*)(void* context, const wchar_t* call, const wchar_t* path, uint32_t error);

class Win32ScoreOpener final : public ScoreFileOpener {
 public:
  explicit Win32ScoreOpener(ScoreFileLogFn log = nullptr, void* context = nullptr) noexcept
      : log_(log), context_(context) {}
  std::unique_ptr<ScoreFile> Open(const wchar_t* path) noexcept override;
  // After a failed Open: whether another program held the file so that it could not be read then
  // (a save in progress); trying again later may succeed.
  bool HeldByAnother() const noexcept { return held_; }

 private:
  ScoreFileLogFn log_;
  void* context_;
  bool held_ = false;
};

}  // namespace q3t
