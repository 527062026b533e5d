// Setup.exe: the installer, or with "-U" the uninstaller.
#include <windows.h>
#include <objbase.h>

#include "setup/core/setup_rules.h"
#include "setup/res/resource.h"
#include "setup/win32/plugin_registration.h"
#include "setup/win32/setup_dialog.h"
#include "setup/win32/setup_system.h"

namespace {

// A private copy of the dialog class, so that both dialogs carry the program's icon.
void RegisterDialogClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(nullptr, L"#32770", &wc)) return;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PROGRAM));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON, 16, 16, 0));
  RegisterClassExW(&wc);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  using namespace q3t::setup;
  // Before anything loads a library: System32 only, never the folder Setup.exe was started from.
  RestrictLibrarySearch();
  q3t::setup::instance = instance;
  DetectWindowsBitness();
  RegisterDialogClass(instance);
  const HRESULT com = CoInitialize(nullptr);
  FillPluginFolderTable();
  const bool uninstall = IsUninstallCommandLine(commandLine != nullptr ? commandLine : L"");
  DialogBoxParamW(instance, MAKEINTRESOURCEW(uninstall ? IDD_UNINSTALL : IDD_INSTALL), nullptr,
                  SetupDialogProc, uninstall ? 1 : 0);
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
