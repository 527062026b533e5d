#include "setup/win32/setup_dialog.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <vector>

#include "setup/core/install_paths.h"
#include "setup/core/setup_names.h"
#include "setup/core/setup_rules.h"
#include "setup/res/resource.h"
#include "setup/win32/plugin_registration.h"
#include "setup/win32/rewire_registration.h"
#include "setup/win32/setup_system.h"

namespace q3t::setup {

// Module from which the disclaimer and the button pictures are loaded. It has to be set before the
// dialog opens, since LoadImageW with a null module looks for system pictures instead.
HINSTANCE instance = nullptr;

namespace {

// Set once in InitDialog and read by the button handlers, so only one Setup dialog can be in use
// at a time.
bool uninstallMode = false;
// Stays set for the life of the process, so the question about the multi-device option comes at
// most once.
bool recommendationShown = false;

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// The pages the buttons open: the user guide installed with the product, else the one beside Setup.
std::wstring GuidePage() {
  wchar_t installed[kMaxPath];
  if (ResolveInstallPath(installed, kCsidlProgramFiles, kProductFolder, kUserGuide, false) &&
      IsPlainFile(installed))
    return installed;
  return SetupFolderPath(kUserGuide);
}

// ---------------------------------------------------------------- picture button

struct PictureButton {
  // The button's own window procedure. It still gets every message except the ticks of the picture
  // timer.
  WNDPROC previous = nullptr;
  HBITMAP images[3] = {};  // normal, hover, pressed
  // Index into images of the picture last set. It starts at 0 to match the picture
  // MakePictureButton puts on the button.
  int shown = 0;
  // Number of PictureButtonProc calls now running for this button. It can exceed 1, because
  // messages sent from inside the procedure come back to it.
  int nesting = 0;
  // Set at WM_NCDESTROY, when outer calls may still be using this record, so freeing it is put off
  // until nesting is back to 0.
  bool destroyed = false;
};

constexpr wchar_t kPictureProp[] = L"q3t.picture";

// Sets the picture only when it changes, but renews the timer on every call with hover or pressed.
// No mouse message arrives once the cursor has left the button, so the timer is what notices it:
// the next tick finds the cursor outside, picture 0 is set and the timer stops.
void ShowPicture(HWND button, PictureButton& p, int which) {
  if (which != p.shown) {
    p.shown = which;
    SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(p.images[which]));
  }
  if (which != 0)
    SetTimer(button, PICTURE_TIMER_ID, PICTURE_TIMER_MS, nullptr);
  else
    KillTimer(button, PICTURE_TIMER_ID);
}

void UpdatePicture(HWND button, PictureButton& p) {
  // Pressed wins over hover. The message goes through PictureButtonProc again, which is one of the
  // cases that nesting counts.
  if (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) {
    ShowPicture(button, p, 2);
    return;
  }
  POINT cursor{};
  RECT r{};
  GetCursorPos(&cursor);
  GetWindowRect(button, &r);
  // Cursor and window rectangle are both in screen coordinates, so they can be compared without
  // conversion.
  ShowPicture(button, p, PtInRect(&r, cursor) ? 1 : 0);
}

// The order matters. The old procedure goes back first, or BM_SETIMAGE would re-enter
// PictureButtonProc, find nesting at 0 and destroyed set, and release the record a second time.
// The button then lets go of its picture before the bitmaps are deleted, and the property goes
// before the record it points to.
void ReleasePicture(HWND button, PictureButton* p) {
  SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(p->previous));
  SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, 0);
  for (HBITMAP b : p->images)
    if (b != nullptr) DeleteObject(b);
  RemovePropW(button, kPictureProp);
  delete p;
}

LRESULT CALLBACK PictureButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  auto* p = static_cast<PictureButton*>(GetPropW(button, kPictureProp));
  if (p == nullptr) return DefWindowProcW(button, message, wParam, lParam);
  ++p->nesting;
  // The cursor position is already known here, so the picture can change before the button handles
  // the move.
  if (message == WM_MOUSEMOVE) UpdatePicture(button, *p);
  LRESULT result = 0;
  if (message == WM_TIMER && wParam == PICTURE_TIMER_ID) {
    UpdatePicture(button, *p);
  } else {
    // The button may send or dispatch further messages in here, so other calls of this procedure
    // can start and end before this one goes on.
    result = CallWindowProcW(p->previous, button, message, wParam, lParam);
    switch (message) {
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
        // The button changes its pushed state while it handles these messages, so the state is
        // read only afterwards.
        UpdatePicture(button, *p);
        break;
      case WM_NCDESTROY:
        p->destroyed = true;
        break;
      default:
        break;
    }
  }
  // The record goes once no call of this procedure runs any more.
  if (--p->nesting == 0 && p->destroyed) ReleasePicture(button, p);
  return result;
}

// ---------------------------------------------------------------- runs

void SetVersionText(HWND dialog, int id, int stringId, uint64_t v, bool withBuild) {
  // The string resource must hold three number fields when withBuild is set and two otherwise,
  // because wsprintfW trusts the format.
  const std::wstring format = LoadText(stringId, kMessageChars);
  wchar_t text[kMessageChars + 1] = {};
  if (withBuild)
    wsprintfW(text, format.c_str(), VersionPart(v, 0), VersionPart(v, 1), VersionPart(v, 2));
  else
    wsprintfW(text, format.c_str(), VersionPart(v, 0), VersionPart(v, 1));
  SetDlgItemTextW(dialog, id, text);
}

// ReWire.dll is not ours to ship: the option exists only when its builds lie beside Setup.
bool ReWireDeliveredHere() {
  // 64-bit Windows needs both builds, since InstallRun copies the 32-bit and the 64-bit file
  // there.
  return IsPlainFile(SetupFolderPath(kReWireSource32).c_str()) &&
         (!is64BitWindows || IsPlainFile(SetupFolderPath(kReWireSource64).c_str()));
}

// Call this after any change to the two options or the agreement box. When installing, an option
// alone is not enough: with both options ticked and no agreement, the start button stays disabled.
// When uninstalling, one option suffices.
void UpdateStartButton(HWND dialog) {
  const bool option = Checked(dialog, IDC_REWIRE_OPTION) || Checked(dialog, IDC_PRODUCT_OPTION);
  if (uninstallMode) {
    EnableWindow(GetDlgItem(dialog, IDOK), option);
    return;
  }
  EnableWindow(GetDlgItem(dialog, IDOK), option && Checked(dialog, IDC_AGREE));
  // The multi-device choice is read only while the product is being registered, so it is offered
  // only together with the product option.
  EnableWindow(GetDlgItem(dialog, IDC_MULTI_DEVICE), Checked(dialog, IDC_PRODUCT_OPTION));
}

// Returns false only when installing and the disclaimer cannot be loaded or shown, in which case
// the caller closes the dialog. A missing ReWire.dll just disables its option.
bool InitDialog(HWND dialog, LPARAM mode) {
  uninstallMode = mode == 1;
  MakePictureButton(GetDlgItem(dialog, IDC_PICTURE_BUTTON));
  if (uninstallMode) {
    CheckDlgButton(dialog, IDC_REWIRE_OPTION, BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_PRODUCT_OPTION, BST_CHECKED);
    wchar_t path[kMaxPath];
    // These are the places from which UninstallRun deletes ReWire.dll, apart from the SONAR
    // folders. One hit is enough to offer the option.
    const bool found =
        (ResolveInstallPath(path, kCsidlProgramFilesCommon, kReWireFolder, kReWireDll, false) &&
         IsPlainFile(path)) ||
        (ResolveInstallPath(path, kLocationCommonFiles64, kReWireFolder, kReWireDll, false) &&
         IsPlainFile(path)) ||
        (ResolveInstallPath(path, kCsidlSystem, nullptr, kReWireDll, false) && IsPlainFile(path));
    if (!found) EnableWindow(GetDlgItem(dialog, IDC_REWIRE_OPTION), FALSE);
    return true;
  }
  const bool rewire = ReWireDeliveredHere();
  CheckDlgButton(dialog, IDC_REWIRE_OPTION, rewire ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_PRODUCT_OPTION, BST_CHECKED);
  if (DetectHostProduct()) CheckDlgButton(dialog, IDC_MULTI_DEVICE, BST_CHECKED);
  // A version of 0 stands for none read, so the 32-bit build is asked when the 64-bit one gives
  // nothing.
  uint64_t rewireVersion = ReadVersion(SetupFolderPath(kReWireSource64).c_str(), true);
  if (rewireVersion == 0) rewireVersion = ReadVersion(SetupFolderPath(kReWireSource32).c_str(), true);
  SetVersionText(dialog, IDC_REWIRE_OPTION, IDS_REWIRE_OPTION, rewireVersion, false);
  SetVersionText(dialog, IDC_PRODUCT_OPTION, IDS_PRODUCT_OPTION,
                 ReadVersion(SetupFolderPath(kPluginDll).c_str(), true), true);
  if (!rewire) {
    EnableWindow(GetDlgItem(dialog, IDC_REWIRE_OPTION), FALSE);
    SetDlgItemTextW(dialog, IDC_REWIRE_NOTE, LoadText(IDS_REWIRE_MISSING, kMessageChars).c_str());
  }
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(IDR_DISCLAIMER), L"TEXT");
  HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return false;
  const DWORD bytes = SizeofResource(instance, found);
  // Resource text carries no terminator of its own, so the buffer has one extra zero character.
  // With 101 bytes it holds 51 characters, of which 50 are copied and the odd byte is left out.
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, 0);
  CopyMemory(text.data(), data, bytes / sizeof(wchar_t) * sizeof(wchar_t));
  const wchar_t* start = text.data();
  if (*start == 0xFEFF) ++start;  // the byte-order mark is not text
  if (!SetDlgItemTextW(dialog, IDC_DISCLAIMER, start)) return false;
  // Comes after the boxes have been set, because it derives the state of the start button from
  // them.
  UpdateStartButton(dialog);
  return true;
}

// What install made that was not there before: folders, and "32:"/"64:" + HKLM keys. Kept in the
// uninstall entry, so that the uninstall removes exactly these (once empty) and nothing else.
constexpr wchar_t kCreatedFoldersValue[] = L"InstalledFolders";
constexpr wchar_t kCreatedKeysValue[] = L"InstalledKeys";

std::vector<std::wstring> ReadList(HKEY key, const wchar_t* value) {
  std::vector<std::wstring> items;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ || bytes < sizeof(wchar_t) || bytes > 256 * 1024)
    return items;
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, 0);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
      ERROR_SUCCESS)
    return items;
  for (size_t i = 0; i < data.size() && data[i] != 0;) {
    const std::wstring item(&data[i]);
    items.push_back(item);
    i += item.size() + 1;
  }
  return items;
}

void Merge(std::vector<std::wstring>& into, const std::vector<std::wstring>& more) {
  for (const std::wstring& m : more) {
    bool known = false;
    for (const std::wstring& i : into) known = known || lstrcmpiW(i.c_str(), m.c_str()) == 0;
    if (!known) into.push_back(m);
  }
}

void WriteList(HKEY key, const wchar_t* value, const std::vector<std::wstring>& items) {
  std::wstring data;
  for (const std::wstring& i : items) data += i + L'\0';
  data += L'\0';
  RegSetValueExW(key, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                 static_cast<DWORD>(data.size() * sizeof(wchar_t)));
}

std::wstring UninstallKeyName() { return std::wstring(kUninstallParent) + L"\\" + kUninstallSubkey; }

void ReadCreated(std::vector<std::wstring>& folders, std::vector<std::wstring>& keys) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, UninstallKeyName().c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS)
    return;
  Merge(folders, ReadList(key, kCreatedFoldersValue));
  Merge(keys, ReadList(key, kCreatedKeysValue));
  RegCloseKey(key);
}

void WriteUninstallEntry(const wchar_t* setupPath, uint64_t installedBytes, std::vector<std::wstring> folders,
                         std::vector<std::wstring> keys) {
  ReadCreated(folders, keys);
  const bool parentExisted = [] {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallParent, 0, KEY_READ | KEY_WOW64_32KEY, &k) !=
        ERROR_SUCCESS)
      return false;
    RegCloseKey(k);
    return true;
  }();
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, UninstallKeyName().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE | KEY_QUERY_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  if (!parentExisted) Merge(keys, {std::wstring(L"32:") + kUninstallParent});
  auto text = [&](const wchar_t* value, const std::wstring& data) {
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  };
  text(L"DisplayName", kDisplayName);
  text(L"Publisher", kPublisher);
  const DWORD size = static_cast<DWORD>(installedBytes / 1000);
  RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof size);
  text(L"UninstallString", FormatText(L"\"%ls\" -U", setupPath));
  text(L"DisplayIcon", setupPath);
  const std::wstring version = DisplayVersionText(ReadVersion(SetupFolderPath(kPluginDll).c_str(), true));
  if (!version.empty()) text(L"DisplayVersion", version);
  WriteList(key, kCreatedFoldersValue, folders);
  WriteList(key, kCreatedKeysValue, keys);
  RegCloseKey(key);
}

// The user whose token a process runs with; empty when it cannot be read.
std::vector<BYTE> TokenUserOf(HANDLE process) {
  std::vector<BYTE> sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return sid;
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> buffer(bytes);
  if (bytes != 0 && GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes)) {
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (IsValidSid(user)) {
      const BYTE* b = static_cast<const BYTE*>(user);
      sid.assign(b, b + GetLengthSid(user));
    }
  }
  CloseHandle(token);
  return sid;
}

// Elevation with another account's credentials: the desktop's shell runs as the signed-in user,
// this program as the account whose password was typed. Unknown (no shell window, no access) counts
// as the same user.
bool RunsAsAnotherUser() {
  HWND shell = GetShellWindow();
  DWORD pid = 0;
  if (shell == nullptr || GetWindowThreadProcessId(shell, &pid) == 0 || pid == 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  const std::vector<BYTE> desktopUser = TokenUserOf(process);
  CloseHandle(process);
  const std::vector<BYTE> ownUser = TokenUserOf(GetCurrentProcess());
  return !desktopUser.empty() && !ownUser.empty() && desktopUser != ownUser;
}

bool ConfirmAccount(HWND dialog) {
  if (!RunsAsAnotherUser()) return true;
  return ShowMessage(dialog, IDS_OTHER_ACCOUNT, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void InstallRun(HWND dialog) {
  const bool rewire = Checked(dialog, IDC_REWIRE_OPTION);
  const bool product = Checked(dialog, IDC_PRODUCT_OPTION);
  const bool multi = Checked(dialog, IDC_MULTI_DEVICE);
  if (!ConfirmAccount(dialog)) return;
  // Every file of the run is known, and every source checked, before anything changes.
  FileTransaction files(IDS_INSTALL_STOPPED);
  if (rewire) {
    files.Add(kReWireDll, kCsidlProgramFilesCommon, kReWireFolder, kReWireSource32, IDS_PHRASE_DAW, false,
              true);
    files.Add(kReWireDll, kCsidlSystem, nullptr, kReWireSource32, IDS_PHRASE_DAW, false, true);
    if (is64BitWindows) {
      files.Add(kReWireDll, kLocationCommonFiles64, kReWireFolder, kReWireSource64, IDS_PHRASE_DAW, false,
                true);
      for (const std::wstring& folder : SonarFolders(true))
        files.Add(kReWireDll, kLocationAbsolute, folder.c_str(), kReWireSource64, IDS_PHRASE_DAW, false,
                  true);
    }
  }
  std::vector<unsigned> generations;
  std::vector<size_t> pluginSteps;
  size_t setupStep = 0;
  size_t readMeStep = 0;
  if (product) {
    setupStep = files.Size();
    files.Add(kSetupExe, kCsidlProgramFiles, kProductFolder, kSetupExe, 0, true, true);
    for (unsigned g = kFirstGeneration; g <= kLastGeneration; ++g) {
      if (!IsGenerationServed(g)) continue;
      generations.push_back(g);
      pluginSteps.push_back(files.Size());
      files.Add(kPluginDll, kLocationAbsolute, PluginFolderOf(g), kPluginDll, IDS_PHRASE_EDITOR, true, true);
      AddDeviceFiles(files, g, kCsidlProgramFiles, 32, multi);
      if (is64BitWindows) AddDeviceFiles(files, g, kLocationProgramFiles64, 64, multi);
    }
    readMeStep = files.Size();
    files.Add(kReadMe, kCsidlProgramFiles, kProductFolder, kReadMe, 0, true, false);
    files.Add(kUserGuide, kCsidlProgramFiles, kProductFolder, kUserGuide, 0, true, false);
  }
  const std::wstring missing = files.MissingSources();
  if (!missing.empty()) {
    ShowMessageFormatted(dialog, IDS_SOURCES_MISSING, MB_ICONERROR, missing.c_str());
    return;
  }
  while (product) {
    HWND editorWindow = nullptr;
    EnumWindows(FindEditorWindow, reinterpret_cast<LPARAM>(&editorWindow));
    if (editorWindow == nullptr) break;
    const int answer =
        ShowMessage(dialog, IDS_EDITOR_RUNNING, MB_CANCELTRYCONTINUE | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer == IDCONTINUE) break;
    if (answer != IDTRYAGAIN && answer != IDRETRY) return;
  }
  // All files, or none: a Cancel or a failure puts every earlier file back.
  if (files.Run(dialog) != FileTransaction::Result::kDone) return;
  if (!product) {
    ShowMessage(dialog, IDS_ONLY_REWIRE, MB_ICONINFORMATION);
    EndDialog(dialog, 1);
    return;
  }
  // Every new file is in place: the registrations follow, the stale ones go last.
  std::vector<std::wstring> createdKeys;
  if (!WriteReWireRegistrations(generations, multi, &createdKeys)) {
    ShowMessage(dialog, IDS_REGISTRY_FAILED, MB_ICONERROR);
    return;
  }
  std::wstring notUpdated;
  for (size_t i = 0; i < generations.size(); ++i) {
    const uint64_t v = ReadVersion(files.DestinationOf(pluginSteps[i]).c_str(), false);
    if (EditPluginList(generations[i], static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)) ==
        ListEdit::kNotReplaced)
      notUpdated += L"  " + PluginListPath(generations[i]) + L"\n";
  }
  const std::wstring& setupPath = files.DestinationOf(setupStep);
  WriteUninstallEntry(setupPath.c_str(), files.InstalledBytes(), files.CreatedFolders(), createdKeys);
  wchar_t target[kMaxPath];
  if (ResolveInstallPath(target, kCsidlProgramFiles, kProductFolder, kSetupExeShortcutTarget, false))
    CreateStartMenuShortcut(IDS_UNINSTALL_SHORTCUT, target, L" -U");
  if (ResolveInstallPath(target, kCsidlProgramFiles, kProductFolder, kReadMe, false))
    CreateStartMenuShortcut(IDS_RELEASE_NOTE_SHORTCUT, target, L"");
  if (!notUpdated.empty())
    ShowMessageFormatted(dialog, IDS_LISTS_NOT_UPDATED, MB_ICONWARNING, notUpdated.c_str());
  if (ShowMessage(dialog, IDS_INSTALL_DONE, MB_YESNO | MB_ICONINFORMATION) == IDYES) {
    const std::wstring& readMe = files.DestinationOf(readMeStep);
    const std::wstring notepad = SystemFolderPath(L"notepad.exe");
    OpenAsDesktopUser(notepad.c_str(), (L"\"" + readMe + L"\"").c_str(), dialog);
  }
  EndDialog(dialog, 1);
}

void RemoveProductFile(int location, const wchar_t* name) {
  wchar_t path[kMaxPath];
  if (ResolveInstallPath(path, location, kProductFolder, name, false)) RemoveFile(path, true);
}

// True when every entry of the folder is a file moved aside for removal at restart (a three-digit
// extension), so that the folder can follow them then.
bool HoldsOnlyDeferredFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool only = true;
  do {
    const std::wstring name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    const size_t dot = name.find_last_of(L'.');
    const bool numbered = dot != std::wstring::npos && name.size() - dot == 4 && iswdigit(name[dot + 1]) &&
                          iswdigit(name[dot + 2]) && iswdigit(name[dot + 3]);
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !numbered) only = false;
  } while (only && FindNextFileW(h, &d));
  FindClose(h);
  return only;
}

// An empty folder goes now; one that holds only files removed at restart goes at restart after them.
void RemoveFolder(const std::wstring& folder) {
  if (RemoveDirectoryW(folder.c_str())) return;
  const DWORD a = GetFileAttributesW(folder.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (HoldsOnlyDeferredFiles(folder)) MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void RemoveCreatedFolders(std::vector<std::wstring> folders) {
  // Deepest first: a longer path is never the parent of a shorter one.
  std::sort(folders.begin(), folders.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& f : folders) RemoveFolder(f);
}

void UninstallRun(HWND dialog) {
  std::vector<std::wstring> createdFolders;
  std::vector<std::wstring> createdKeys;
  ReadCreated(createdFolders, createdKeys);
  if (Checked(dialog, IDC_PRODUCT_OPTION)) {
    if (ShowMessage(dialog, IDS_CONFIRM_UNINSTALL, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
      return;
    if (!ConfirmAccount(dialog)) return;
    ClearReWireDevices(true);
    for (unsigned g = kFirstGeneration; g <= kLastGeneration; ++g) {
      if (!IsGenerationServed(g)) continue;
      std::wstring path = PluginFolderOf(g);
      if (JoinPath(path, kPluginDll)) RemoveFile(path.c_str(), true);
    }
    RemoveProductFile(kCsidlProgramFiles, kSetupExe);
    RemoveProductFile(kCsidlProgramFiles, kReadMe);
    RemoveProductFile(kCsidlProgramFiles, kUserGuide);
    wchar_t folder[kMaxPath];
    if (ResolveInstallPath(folder, kCsidlProgramFiles, kProductFolder, L"", false)) RemoveFolder(folder);
    if (is64BitWindows && ResolveInstallPath(folder, kLocationProgramFiles64, kProductFolder, L"", false))
      RemoveFolder(folder);
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyParent, 0, KEY_ALL_ACCESS, &software) == ERROR_SUCCESS) {
      RegDeleteKeyExW(software, kSettingsSubkey, KEY_WOW64_32KEY, 0);
      RegCloseKey(software);
    }
    HKEY uninstall = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallParent, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                      &uninstall) == ERROR_SUCCESS) {
      RegDeleteKeyExW(uninstall, kUninstallSubkey, KEY_WOW64_32KEY, 0);
      RegCloseKey(uninstall);
    }
    RemoveStartMenuShortcut(IDS_UNINSTALL_SHORTCUT);
    RemoveStartMenuShortcut(IDS_RELEASE_NOTE_SHORTCUT);
    wchar_t programs[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, programs, CSIDL_COMMON_PROGRAMS, TRUE)) {
      std::wstring menu = programs;
      if (JoinPath(menu, kShortcutFolder)) RemoveDirectoryW(menu.c_str());
    }
    RemoveCreatedKeys(createdKeys);
  }
  if (Checked(dialog, IDC_REWIRE_OPTION)) {
    if (ShowMessage(dialog, IDS_CONFIRM_REWIRE_UNINSTALL, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
        IDYES) {
      RemoveCreatedFolders(createdFolders);
      return;
    }
    wchar_t path[kMaxPath];
    if (ResolveInstallPath(path, kCsidlProgramFilesCommon, kReWireFolder, kReWireDll, false))
      RemoveFile(path, true);
    if (is64BitWindows) {
      if (ResolveInstallPath(path, kLocationCommonFiles64, kReWireFolder, kReWireDll, false))
        RemoveFile(path, true);
      UpdateSonarReWireCopies(dialog, true);
    }
    if (ResolveInstallPath(path, kCsidlSystem, nullptr, kReWireDll, false)) RemoveFile(path, true);
    // ReWire.dll's own folders (and their parent) go once empty, also when a product uninstall
    // before this one took the record of what install made with it.
    for (int location : {kCsidlProgramFilesCommon, kLocationCommonFiles64}) {
      if (location == kLocationCommonFiles64 && !is64BitWindows) continue;
      if (!ResolveInstallPath(path, location, kReWireFolder, L"", false)) continue;
      std::wstring folder = path;
      while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
      if (!RemoveDirectoryW(folder.c_str())) continue;
      folder.resize(folder.find_last_of(L'\\'));
      RemoveDirectoryW(folder.c_str());
    }
  }
  // Folders install made go once empty; one still holding ReWire.dll (kept) stays.
  RemoveCreatedFolders(createdFolders);
  ShowMessage(dialog, IDS_UNINSTALL_DONE, MB_ICONINFORMATION);
  EndDialog(dialog, 1);
}

void Command(HWND dialog, int id, int code) {
  switch (id) {
    case IDOK:
      if (uninstallMode)
        UninstallRun(dialog);
      else
        InstallRun(dialog);
      return;
    case IDCANCEL:
      return;  // Escape does not close the dialog; the close box does
    case IDC_BLOG:
    case IDC_VIDEO:
    case IDC_TWEETS:
    case IDC_PICTURE_BUTTON:
      OpenAsDesktopUser(GuidePage().c_str(), nullptr, dialog);
      return;
    case IDC_REWIRE_OPTION:
    case IDC_PRODUCT_OPTION:
      UpdateStartButton(dialog);
      return;
    case IDC_AGREE:
      if (!uninstallMode && code == BN_CLICKED) UpdateStartButton(dialog);
      return;
    case IDC_MULTI_DEVICE:
      if (code == BN_CLICKED && Checked(dialog, IDC_MULTI_DEVICE) && !recommendationShown) {
        recommendationShown = true;
        const std::wstring page = GuidePage();
        if (ShowMessageFormatted(dialog, IDS_RECOMMENDATION, MB_YESNO | MB_ICONQUESTION, page.c_str()) ==
            IDYES) {
          CheckDlgButton(dialog, IDC_MULTI_DEVICE, BST_UNCHECKED);
          OpenAsDesktopUser(page.c_str(), nullptr, dialog);
        }
      }
      return;
    default:
      return;
  }
}

}  // namespace

// Without a button or memory for the record nothing is changed, and the control remains an
// ordinary button. On success the record belongs to the window and is freed by PictureButtonProc
// after the window is destroyed.
void MakePictureButton(HWND button) {
  if (button == nullptr) return;
  auto* p = new (std::nothrow) PictureButton;
  if (p == nullptr) return;
  RECT client{};
  GetClientRect(button, &client);
  const int ids[3] = {IDB_PICTURE_NORMAL, IDB_PICTURE_HOVER, IDB_PICTURE_PRESSED};
  // Pictures are stretched to the client area as it is now. One that fails to load stays null,
  // which ReleasePicture allows for.
  for (int i = 0; i < 3; ++i)
    p->images[i] = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(ids[i]), IMAGE_BITMAP,
                                                   client.right, client.bottom, LR_VGACOLOR));
  // The property has to be there before the procedure is replaced, because PictureButtonProc sends
  // messages to DefWindowProcW when it finds no record.
  SetPropW(button, kPictureProp, p);
  p->previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PictureButtonProc)));
  SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(p->images[0]));
}

// The dialog result tells how it ended: 1 after a finished run, 2 when the user closed it and -1
// when it could not be set up.
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  switch (message) {
    case WM_INITDIALOG:
      if (!InitDialog(dialog, lParam)) {
        ShowMessage(dialog, IDS_INIT_FAILED, MB_ICONERROR);
        EndDialog(dialog, -1);
      }
      return TRUE;
    case WM_COMMAND:
      Command(dialog, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      EndDialog(dialog, 2);
      return TRUE;
    default:
      return FALSE;
  }
}

namespace {

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;  // unknown: assume so
  TOKEN_ELEVATION elevation{};
  DWORD bytes = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &bytes);
  CloseHandle(token);
  return !ok || elevation.TokenIsElevated != 0;
}

// The desktop's own shell (explorer, running with the signed-in user's unelevated token) is asked
// to start the program, so that it runs with that token, not the administrator's.
bool ShellExecuteThroughDesktop(const wchar_t* file, const wchar_t* parameters) {
  bool done = false;
  IShellWindows* windows = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              reinterpret_cast<void**>(&windows))))
    return false;
  VARIANT empty;
  VariantInit(&empty);
  long window = 0;
  IDispatch* dispatch = nullptr;
  if (windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &dispatch) == S_OK &&
      dispatch != nullptr) {
    IServiceProvider* provider = nullptr;
    if (SUCCEEDED(dispatch->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider)))) {
      IShellBrowser* browser = nullptr;
      if (SUCCEEDED(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                           reinterpret_cast<void**>(&browser)))) {
        IShellView* view = nullptr;
        if (SUCCEEDED(browser->QueryActiveShellView(&view))) {
          IDispatch* background = nullptr;
          if (SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch,
                                            reinterpret_cast<void**>(&background)))) {
            IShellFolderViewDual* folderView = nullptr;
            if (SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual,
                                                     reinterpret_cast<void**>(&folderView)))) {
              IDispatch* application = nullptr;
              if (SUCCEEDED(folderView->get_Application(&application)) && application != nullptr) {
                IShellDispatch2* shell = nullptr;
                if (SUCCEEDED(
                        application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&shell)))) {
                  BSTR f = SysAllocString(file);
                  VARIANT args;
                  VariantInit(&args);
                  if (parameters != nullptr) {
                    args.vt = VT_BSTR;
                    args.bstrVal = SysAllocString(parameters);
                  }
                  VARIANT none;
                  VariantInit(&none);
                  VARIANT show;
                  VariantInit(&show);
                  show.vt = VT_I4;
                  show.lVal = SW_SHOWNORMAL;
                  done = f != nullptr && SUCCEEDED(shell->ShellExecute(f, args, none, none, show));
                  VariantClear(&args);
                  SysFreeString(f);
                  shell->Release();
                }
                application->Release();
              }
              folderView->Release();
            }
            background->Release();
          }
          view->Release();
        }
        browser->Release();
      }
      provider->Release();
    }
    dispatch->Release();
  }
  windows->Release();
  return done;
}

}  // namespace

bool OpenAsDesktopUser(const wchar_t* file, const wchar_t* parameters, HWND owner) {
  if (file == nullptr || *file == 0) return false;
  if (!IsElevated()) {
    if (parameters == nullptr) return OpenWebPage(file, owner);
    return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, nullptr, file, parameters, nullptr, SW_SHOW)) >= 32;
  }
  if (ShellExecuteThroughDesktop(file, parameters)) return true;
  // No way to reach the user's own shell: nothing runs as administrator; the user opens it.
  ShowMessageFormatted(owner, IDS_OPEN_YOURSELF, MB_ICONINFORMATION,
                       parameters != nullptr ? parameters : file);
  return false;
}

// Tries the program registered for the address first. If that fails, it reads the user's browser
// command from the registry and starts that program with the address itself.
bool OpenWebPage(const wchar_t* address, HWND owner) {
  if (reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", address, nullptr, nullptr, SW_SHOWNORMAL)) >=
      32)
    return true;
  wchar_t command[516] = {};
  LONG bytes = sizeof command;
  // The size includes the terminator, so a command needs at least seven characters: seven make 16
  // bytes and pass, six make 14 and are refused.
  if (RegQueryValueW(HKEY_CURRENT_USER, kHttpCommandKey, command, &bytes) != ERROR_SUCCESS || bytes < 16)
    return false;
  command[515] = 0;
  std::wstring program;
  std::wstring parameters;
  if (!BrowserCommandFor(command, address, program, parameters)) return false;
  return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, nullptr, program.c_str(), parameters.c_str(), nullptr,
                                                 SW_SHOWNORMAL)) >= 32;
}

namespace {

// Returns the shortcut folder in the Start menu shared by all users, or an empty string when it
// cannot be determined. Callers have to test for that before they add a file name.
std::wstring ShortcutFolder() {
  wchar_t programs[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, programs, CSIDL_COMMON_PROGRAMS, TRUE)) return {};
  std::wstring folder = programs;
  if (!JoinPath(folder, kShortcutFolder)) return {};
  return folder;
}

}  // namespace

bool CreateStartMenuShortcut(int nameStringId, const wchar_t* target, const wchar_t* arguments) {
  const std::wstring folder = ShortcutFolder();
  if (folder.empty()) return false;
  // The result does not matter, since the call also fails when the folder already exists, as it
  // does for the second shortcut.
  CreateDirectoryW(folder.c_str(), nullptr);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  link->SetPath(target);
  link->SetArguments(arguments);
  IPersistFile* file = nullptr;
  // The link object holds the settings, but only its IPersistFile interface can write them to a
  // file. Each interface has its own reference and is released separately.
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    std::wstring path = folder;
    if (JoinPath(path, LoadText(nameStringId, kMessageChars) + L".lnk")) file->Save(path.c_str(), TRUE);
    file->Release();
  }
  link->Release();
  return true;
}

namespace {

// A string of the given language's table (the install may have run in another language than the
// uninstall); empty when that table lacks it.
std::wstring TextInLanguage(int stringId, LANGID language) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC block = FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(stringId / 16 + 1), language);
  HGLOBAL loaded = block != nullptr ? LoadResource(self, block) : nullptr;
  const auto* data = static_cast<const wchar_t*>(loaded != nullptr ? LockResource(loaded) : nullptr);
  if (data == nullptr) return {};
  const wchar_t* end = data + SizeofResource(self, block) / sizeof(wchar_t);
  for (int i = 0; i < stringId % 16; ++i) {
    if (data >= end) return {};
    data += 1 + *data;
  }
  if (data >= end || data + 1 + *data > end) return {};
  return std::wstring(data + 1, *data);
}

}  // namespace

void RemoveStartMenuShortcut(int nameStringId) {
  const std::wstring folder = ShortcutFolder();
  if (folder.empty()) return;
  const std::wstring names[] = {LoadText(nameStringId, kMessageChars),
                                TextInLanguage(nameStringId, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK)),
                                TextInLanguage(nameStringId, MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT))};
  for (const std::wstring& name : names) {
    std::wstring path = folder;
    if (!name.empty() && JoinPath(path, name + L".lnk")) DeleteFileW(path.c_str());
  }
}

// Called by EnumWindows for each top-level window: TRUE goes on to the next, FALSE stops at the
// first match. The handle variable is written only on a match, so the caller has to set it to null
// beforehand.
BOOL CALLBACK FindEditorWindow(HWND window, LPARAM found) noexcept {
  // Holds 18 characters and the terminator; longer titles arrive cut to 18, and the test works on
  // that.
  wchar_t title[19] = {};
  const int n = GetWindowTextW(window, title, 19);
  if (!IsEditorWindowTitle(std::wstring_view(title, n > 0 ? static_cast<size_t>(n) : 0), n)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

bool DetectHostProduct() {
  HKEY key = nullptr;
  const REGSAM access = KEY_READ | (is64BitWindows ? KEY_WOW64_64KEY : 0);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRegisteredApplicationsKey, 0, access, &key) != ERROR_SUCCESS)
    return false;
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    wchar_t name[1025];
    DWORD chars = 1025;
    DWORD type = 0;
    DWORD bytes = 0;
    // Asks for the size of the data without reading it. A size above 2 bytes means there is more
    // than a terminator, and chars comes back as the length of the name.
    const LONG rc = RegEnumValueW(key, i, name, &chars, nullptr, &type, nullptr, &bytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // An entry that cannot be read, such as one with a name too long for the buffer, is passed
    // over.
    if (rc != ERROR_SUCCESS) continue;
    // The product registers itself with a capabilities path: a non-empty string.
    found = type == REG_SZ && bytes > sizeof(wchar_t) && IsHostProductName(std::wstring_view(name, chars));
  }
  RegCloseKey(key);
  return found;
}

}  // namespace q3t::setup
