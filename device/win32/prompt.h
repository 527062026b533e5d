// The connection prompt: a Retry/Cancel message box on a thread of its own, so that the audio
// thread that shows it can go on polling the link and close the box itself.
#pragma once

#include <windows.h>

#include <cstdint>

#include "device/core/drive.h"

namespace q3t::device {

inline constexpr UINT kPromptTextId = 101;
inline constexpr wchar_t kPromptCaption[] = L"Q3Tavo ReWire Synchronizer";
inline constexpr UINT kPromptStyle = MB_RETRYCANCEL | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST;
static_assert(kPromptStyle == 0x50025);
inline constexpr wchar_t kEmptyStringText[] = L"Error: Empty strings.";
inline constexpr wchar_t kNoMemoryText[] = L"Critical error: Not enough memory.";

struct Prompt {
  DWORD dwThreadId;
  HANDLE hThread;
  volatile LONG nAnswer;  // 0 while the box is open; then the message box result
  HWND hOwner;
  HINSTANCE hModule;
  UINT nTextId;
  const wchar_t* pszCaption;
  UINT nStyle;
  HANDLE hReady;
  volatile LONG nClosing;  // 1 once ClosePrompt ends the box: its 0 is then no failure
  // 2 at the start: the caller's hold and the prompt thread's. Whoever lets go last frees the
  // record (and closes hThread and hReady).
  volatile LONG nHolds;
};

// The caller's waits for the prompt thread. Its start and its end need the loader lock, which a
// thread inside a DLL's start-up holds: the audio thread that shows and closes the prompt waits
// this long at most, and the thread then finishes (and frees the record) on its own.
inline constexpr DWORD kPromptStartWaitMs = 20;
inline constexpr DWORD kPromptEndWaitMs = 20;

// Shows the prompt from `module`'s string table, owned by `owner` (none: the device's prompt has no
// window of its own to belong to); nullptr when it cannot be shown. Waits at most
// kPromptStartWaitMs for the thread: one that starts later shows the box then.
Prompt* ShowPrompt(HINSTANCE module, HWND owner = nullptr) noexcept;
// 0 while the box is open, else the message box result (IDRETRY 4, IDCANCEL 2); a box that failed
// to appear answers Cancel.
int32_t PromptAnswer(const Prompt* prompt) noexcept;
// Ends the prompt whether or not it was answered (a thread that has not shown its box yet shows
// none), waits at most kPromptEndWaitMs for its thread, and lets go of the record: `prompt` is not
// to be used afterwards.
void ClosePrompt(Prompt* prompt) noexcept;

// Message box with the text of string `textId` of `module` (fallback texts when it cannot be loaded
// or the buffer cannot be had).
int StringMessageBox(HWND owner, HINSTANCE module, UINT textId, const wchar_t* caption, UINT style) noexcept;

}  // namespace q3t::device
