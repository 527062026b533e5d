// Setup.exe's two dialogs (installer 131, uninstaller 9), the install and uninstall runs, the
// uninstall entry, the start-menu shortcuts, the picture button and the local web pages.
#pragma once

#include <windows.h>

#include <string>

namespace q3t::setup {

extern HINSTANCE instance;

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

bool OpenWebPage(const wchar_t* address, HWND owner);
bool CreateStartMenuShortcut(int nameStringId, const wchar_t* target, const wchar_t* arguments);
void RemoveStartMenuShortcut(int nameStringId);
BOOL CALLBACK FindEditorWindow(HWND window, LPARAM found) noexcept;
bool DetectHostProduct();
void MakePictureButton(HWND button);

}  // namespace q3t::setup
