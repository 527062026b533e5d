#include "device/win32/prompt.h"

#include "device/win32/win_log.h"

namespace q3t::device {
namespace {

constexpr SIZE_T kTextBufferBytes = 2048;  // 1,024 wide characters

bool Closing(Prompt* prompt) { return InterlockedCompareExchange(&prompt->nClosing, 0, 0) != 0; }

// Lets go of one hold; the last one frees the record.
void LetGo(Prompt* prompt) {
  if (InterlockedDecrement(&prompt->nHolds) != 0) return;
  if (prompt->hThread != nullptr) CloseHandle(prompt->hThread);
  if (prompt->hReady != nullptr) CloseHandle(prompt->hReady);
  HeapFree(GetProcessHeap(), 0, prompt);
}

DWORD WINAPI PromptThread(void* param) {
  auto* prompt = static_cast<Prompt*>(param);
  // The module may be unloaded once its audio thread has stopped waiting: this thread keeps it
  // mapped until it has left its code. Taken here, not by the audio thread: it needs the loader lock.
  HMODULE reference = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&PromptThread),
                          &reference)) {
    reference = nullptr;
  }
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread gets its message queue
  SetEvent(prompt->hReady);
  // A close that came before the queue existed posted its WM_QUIT to nobody: no box then.
  int result = 0;
  if (!Closing(prompt)) {
    result = StringMessageBox(prompt->hOwner, prompt->hModule, prompt->nTextId, prompt->pszCaption,
                              prompt->nStyle);
  }
  // A box that could not be shown (0, or -1 where the dialog itself failed) is answered by nobody: it
  // counts as Cancel, or the wait behind it would go on for ever.
  if (result <= 0 && !Closing(prompt)) LogWin32Failure("MessageBoxW", L"connection prompt", GetLastError());
  InterlockedExchange(&prompt->nAnswer, result <= 0 ? kAnswerCancel : result);
  LetGo(prompt);
  if (reference != nullptr) FreeLibraryAndExitThread(reference, 0);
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
  prompt->nHolds = 2;
  prompt->hThread = CreateThread(nullptr, 0, PromptThread, prompt, 0, &prompt->dwThreadId);
  if (prompt->hThread == nullptr) {
    LogWin32Failure("CreateThread", L"connection prompt", GetLastError());
    CloseHandle(prompt->hReady);
    HeapFree(GetProcessHeap(), 0, prompt);
    return nullptr;
  }
  // Bounded: a thread held at its start by the loader lock shows its box later.
  if (WaitForSingleObject(prompt->hReady, kPromptStartWaitMs) != WAIT_OBJECT_0)
    LogWin32Failure("WaitForSingleObject", L"connection prompt start", WAIT_TIMEOUT);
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
  if (WaitForSingleObject(prompt->hThread, kPromptEndWaitMs) != WAIT_OBJECT_0)
    LogWin32Failure("WaitForSingleObject", L"connection prompt end", WAIT_TIMEOUT);
  LetGo(prompt);
}

}  // namespace q3t::device
