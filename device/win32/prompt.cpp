/*
 * Runs a message box on its own thread while another thread polls for the answer. ShowPrompt fills
 * a shared Prompt, starts PromptThread and waits until that thread has a message queue; the thread
 * then blocks in the box and leaves the result in nAnswer. Each prompt that ShowPrompt returns
 * needs one ClosePrompt, which ends the thread and frees the record.
 */
#include "device/win32/prompt.h"

#include "device/win32/win_log.h"

namespace q3t::device {
namespace {

constexpr SIZE_T kTextBufferBytes = 2048;  // 1,024 wide characters

DWORD WINAPI PromptThread(void* param) {
  auto* prompt = static_cast<Prompt*>(param);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread gets its message queue
  // Signalled only once the queue exists: a WM_QUIT posted to a thread without one would be lost.
  SetEvent(prompt->hReady);
  const int result =
      StringMessageBox(prompt->hOwner, prompt->hModule, prompt->nTextId, prompt->pszCaption, prompt->nStyle);
  // A box that could not be shown (0, or -1 where the dialog itself failed) is answered by nobody: it
  // counts as Cancel, or the wait behind it would go on for ever.
  const bool closed = InterlockedCompareExchange(&prompt->nClosing, 0, 0) != 0;
  if (result <= 0 && !closed) LogWin32Failure("MessageBoxW", L"connection prompt", GetLastError());
  InterlockedExchange(&prompt->nAnswer, result <= 0 ? kAnswerCancel : result);
  return 0;
}

}  // namespace

int StringMessageBox(HWND owner, HINSTANCE module, UINT textId, const wchar_t* caption, UINT style) noexcept {
  auto* text = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kTextBufferBytes));
  const wchar_t* shown = kNoMemoryText;
  if (text != nullptr) {
    // LoadStringW counts characters: 2048 / 2 = 1024, so longer text is cut to 1,023 and the
    // terminator. It returns 0 for a missing string.
    if (LoadStringW(module, textId, text, static_cast<int>(kTextBufferBytes / sizeof(wchar_t))) > 0) {
      shown = text;
    } else {
      LogWin32Failure("LoadStringW", L"string 101", GetLastError());
      shown = kEmptyStringText;
    }
  }
  const int result = MessageBoxW(owner, shown, caption, style);
  if (text != nullptr) HeapFree(GetProcessHeap(), 0, text);
  return result;
}

Prompt* ShowPrompt(HINSTANCE module, HWND owner) noexcept {
  // The zeroed memory matters: nAnswer 0 means still open, and nClosing 0 means not being closed.
  auto* prompt = static_cast<Prompt*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Prompt)));
  if (prompt == nullptr) return nullptr;
  prompt->hReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (prompt->hReady == nullptr) {
    LogWin32Failure("CreateEventW", L"prompt ready event", GetLastError());
    HeapFree(GetProcessHeap(), 0, prompt);
    return nullptr;
  }
  prompt->pszCaption = kPromptCaption;
  prompt->hOwner = owner;
  prompt->hModule = module;
  prompt->nTextId = kPromptTextId;
  prompt->nStyle = kPromptStyle;
  prompt->hThread = CreateThread(nullptr, 0, PromptThread, prompt, 0, &prompt->dwThreadId);
  if (prompt->hThread == nullptr) {
    LogWin32Failure("CreateThread", L"connection prompt", GetLastError());
    CloseHandle(prompt->hReady);
    HeapFree(GetProcessHeap(), 0, prompt);
    return nullptr;
  }
  // This does not wait for the user, since the event is set before the box opens. Calling it from
  // DllMain would deadlock, because the new thread cannot start while the loader lock is held.
  WaitForSingleObject(prompt->hReady, INFINITE);
  CloseHandle(prompt->hReady);
  // Cleared so that ClosePrompt does not close the handle a second time.
  prompt->hReady = nullptr;
  return prompt;
}

int32_t PromptAnswer(const Prompt* prompt) noexcept {
  // Exchanging 0 for 0 changes nothing and serves as an atomic read. A null prompt reads like an
  // open box.
  return prompt == nullptr ? 0
                           : InterlockedCompareExchange(const_cast<volatile LONG*>(&prompt->nAnswer), 0, 0);
}

void ClosePrompt(Prompt* prompt) noexcept {
  if (prompt == nullptr) return;
  // WM_QUIT ends the message box's modal loop when it is still open.
  InterlockedExchange(&prompt->nClosing, 1);
  PostThreadMessageW(prompt->dwThreadId, WM_QUIT, 0, 0);
  // The thread still writes nAnswer after the box closes, so the record may be freed only once it
  // has ended.
  WaitForSingleObject(prompt->hThread, INFINITE);
  CloseHandle(prompt->hThread);
  if (prompt->hReady != nullptr) CloseHandle(prompt->hReady);
  HeapFree(GetProcessHeap(), 0, prompt);
}

}  // namespace q3t::device
