// Setup.exe's two dialogs (installer 131, uninstaller 9), the install and uninstall runs, the
// uninstall entry, the start-menu shortcuts, the picture button and the local web pages.
#pragma once

#include <windows.h>

#include <string>

namespace q3t::setup {

extern HINSTANCE instance;

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

bool OpenWebPage(const wchar_t* address, HWND owner);
// Opens a document (parameters null) or starts a program with the signed-in user's own token: from
// an elevated Setup through the desktop's shell, else as OpenWebPage does. When the desktop's shell
// cannot be reached, nothing is started and a message names what to open.
bool OpenAsDesktopUser(const wchar_t* file, const wchar_t* parameters, HWND owner);
bool CreateStartMenuShortcut(int nameStringId, const wchar_t* target, const wchar_t* arguments);
void RemoveStartMenuShortcut(int nameStringId);
BOOL CALLBACK FindEditorWindow(HWND window, LPARAM found) noexcept;
bool DetectHostProduct();
void MakePictureButton(HWND button);

}  // namespace q3t::setup
