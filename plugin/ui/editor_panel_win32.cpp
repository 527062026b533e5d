#include "plugin/ui/editor_panel_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <mutex>

#include "interfaces/vocaloid/editor_surface.h"
#include "plugin/instances.h"
#include "plugin/link_client.h"
#include "plugin/score/musical_time.h"
#include "plugin/startup.h"
#include "plugin/ui/drawn_controls_win32.h"
#include "plugin/ui/settings_dialog_win32.h"
#include "plugin/ui/ui_ids.h"
#include "plugin/ui/ui_rules.h"
#include "plugin/win32/debug_log_win32.h"
#include "plugin/win32/link_attach.h"

namespace q3t::plugin::ui {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr wchar_t kMeasureClass[] = L"$wc$q3tavo:getDialogRectFromResource@kestrin$";
constexpr wchar_t kRecentSubkey[] = L"VOCALOID Editor\\Recent Directory";
constexpr wchar_t kRecentValue[] = L"File";
constexpr uint32_t kStatusPeriodMs = 250;
// The panel's waits for the link mutex (a peer hung while holding it must not freeze the editor):
// a location not shown in time is retried at the next status tick, a Rendering click is refused.
constexpr uint32_t kPanelMutexWaitMs = 20;
// A location flag of the panel's own, never posted: the status timer's retry of a location.
constexpr uint32_t kLocationRetryTick = 1u << 8;
constexpr size_t kPathUnits = plugin::kPathUnits;

struct PanelSize {
  int width = 0, height = 0;
  bool known = false;
};
// While known is false, the next CEDITOR constructed measures again and its rect_ keeps the
// fallback size.
PanelSize g_size;

HINSTANCE PluginModule() { return static_cast<HINSTANCE>(ThePluginState().hModule); }

// Null while the link is not attached. The Show methods ask again on each update instead of
// keeping the pointer, so they follow a link that attaches or detaches under an open panel.
LINKBLOCK* Block() {
  PluginLink& link = ThePluginLink();
  return link.Attached() ? link.view : nullptr;
}

// Returns TRUE for WM_INITDIALOG alone, so the measured dialog gets none of CEDITOR's timers,
// pictures or subclassing.
INT_PTR CALLBACK MeasureProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Creates dialog 1004 once inside a hidden window to learn its size in pixels for this process.
void MeasurePanel() {
  HINSTANCE module = PluginModule();
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kMeasureClass;
  const ATOM atom = RegisterClassW(&wc);
  HWND host = CreateWindowExW(0, kMeasureClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                              module, nullptr);
  if (host != nullptr) {
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_PANEL), host, &MeasureProc, 0);
    if (dialog != nullptr) {
      RECT r{};
      if (GetWindowRect(dialog, &r) && r.right > r.left && r.bottom > r.top) {
        g_size.width = r.right - r.left;
        g_size.height = r.bottom - r.top;
        g_size.known = true;
      }
      DestroyWindow(dialog);
    } else {
      LogLastError(L"CreateDialogParamW", L"panel size");
    }
    // The window goes before the class, since a class with a live window cannot be unregistered,
    // and Windows does not drop a DLL's classes when the DLL unloads.
    DestroyWindow(host);
  } else {
    LogLastError(L"CreateWindowExW", kMeasureClass);
  }
  if (atom != 0) UnregisterClassW(kMeasureClass, module);
}

// Loads a bitmap scaled to the control's client area. With no control both sizes stay 0 and
// LoadImageW uses the resource's own size. The caller owns the bitmap.
HBITMAP LoadSized(int id, HWND control) {
  RECT rc{};
  if (control != nullptr) GetClientRect(control, &rc);
  return static_cast<HBITMAP>(
      LoadImageW(PluginModule(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, rc.right, rc.bottom, LR_DEFAULTCOLOR));
}

// The bus status picture's index in busImages_ for a resource id.
int BusImageIndex(int id) {
  // Only four ids have a fixed slot here. The third set has two variants sharing slots 4 and 5, so
  // IDB_BUS_ACTIVE_2 gives 3, either third idle picture gives 4 and whatever is left gives 5. The
  // order must match ids in Initialise.
  const int ids[6] = {IDB_BUS_IDLE_1, IDB_BUS_ACTIVE_1, IDB_BUS_IDLE_2, IDB_BUS_ACTIVE_2, 0, 0};
  for (int i = 0; i < 4; ++i)
    if (ids[i] == id) return i;
  return id == IDB_BUS_IDLE_3 || id == IDB_BUS_IDLE_3B ? 4 : 5;
}

bool EditorRegistryString(const wchar_t* subkey, const wchar_t* value, wchar_t (&out)[260], DWORD& chars) {
  wchar_t key[128];
  wsprintfW(key, L"%ls\\%ls", ThePluginState().host.szRegistryRoot, subkey);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  BYTE data[520 + 2] = {};
  DWORD bytes = 520;
  const LSTATUS status = RegQueryValueExW(h, value, nullptr, nullptr, data, &bytes);
  RegCloseKey(h);
  if (status != ERROR_SUCCESS) return false;
  // A stored terminator is counted too: a four-letter text saved with its terminator is 10 bytes
  // and gives 5. The cap at 259 leaves room for the zero written after the copy, as registry
  // strings need not be terminated.
  chars = bytes / sizeof(wchar_t);
  if (chars > 259) chars = 259;
  std::memcpy(out, data, chars * sizeof(wchar_t));
  out[chars] = 0;
  return true;
}

}  // namespace

bool PanelSizeKnown() noexcept { return g_size.known; }

// The fallback rectangle is 512 wide and 256 high. The host may ask getRect before open, so the
// size has to be known without a panel window.
CEDITOR::CEDITOR(Q3TVST* effect) noexcept : AEffEditor(effect), rect_{0, 0, 256, 512}, fx_(effect) {
  if (!g_size.known) MeasurePanel();
  if (g_size.known) {
    rect_.bottom = static_cast<int16_t>(g_size.height);
    rect_.right = static_cast<int16_t>(g_size.width);
  }
}

CEDITOR::~CEDITOR() {
  // A host that deletes the effect with its window still open: the panel goes first.
  if (HWND dialog = Window()) DestroyWindow(dialog);
  DeleteBitmaps();
  if (background_ != nullptr) DeleteObject(background_);
  if (pathBrush_ != nullptr) DeleteObject(pathBrush_);
}

bool CEDITOR::getRect(vst2::ERect** rect) {
  *rect = &rect_;
  return true;
}

bool CEDITOR::open(void* parent) {
  auto* host = static_cast<HWND>(parent);
  if (host == nullptr || !IsWindow(host)) return false;  // a child dialog needs a parent
  if (Window() != nullptr) close();                      // opened twice: one panel, in the new parent
  systemWindow_ = parent;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  HWND dialog = CreateDialogParamW(PluginModule(), MAKEINTRESOURCEW(IDD_PANEL), host, &CEDITOR::DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  if (dialog == nullptr) {
    LogLastError(L"CreateDialogParamW", L"panel");
    systemWindow_ = nullptr;
    return false;
  }
  ShowWindow(dialog, SW_SHOW);
  return true;
}

// DestroyWindow sends WM_DESTROY synchronously, so Destroyed has run and Window() is null when
// this returns. It must be called on the thread that created the panel.
void CEDITOR::close() {
  if (HWND dialog = Window()) DestroyWindow(dialog);
  systemWindow_ = nullptr;
}

void CEDITOR::DeleteBitmaps() {
  for (HBITMAP& b : busImages_) {
    if (b != nullptr) DeleteObject(b);
    b = nullptr;
  }
  for (HBITMAP& b : lockImages_) {
    if (b != nullptr) DeleteObject(b);
    b = nullptr;
  }
  shownBusImage_ = 0;
}

INT_PTR CALLBACK CEDITOR::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The CEDITOR passed by open goes into DWLP_USER before Initialise runs, because Initialise
  // sends WM_PANEL_LOCATION to this same procedure. Storing dialog_ lets other threads post to the
  // panel from here on.
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CEDITOR*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    self->dialog_.store(dialog, std::memory_order_release);
    self->Initialise(dialog);
    return TRUE;
  }
  auto* self = reinterpret_cast<CEDITOR*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Null for messages that come before WM_INITDIALOG or after Destroyed.
  if (self == nullptr) return FALSE;
  return self->Handle(dialog, message, wParam, lParam);
}

void CEDITOR::Initialise(HWND dialog) {
  HWND status = GetDlgItem(dialog, IDC_BUS_STATUS);
  const int ids[6] = {IDB_BUS_IDLE_1,
                      IDB_BUS_ACTIVE_1,
                      IDB_BUS_IDLE_2,
                      IDB_BUS_ACTIVE_2,
                      ThePluginState().nBrandVariant == 1 ? IDB_BUS_IDLE_3 : IDB_BUS_IDLE_3B,
                      ThePluginState().nBrandVariant == 1 ? IDB_BUS_ACTIVE_3 : IDB_BUS_ACTIVE_3B};
  for (int i = 0; i < 6; ++i) busImages_[i] = LoadSized(ids[i], status);
  lockImages_[0] = LoadSized(IDB_LOCK_OFF, GetDlgItem(dialog, IDC_UNLOCKED));
  lockImages_[1] = LoadSized(IDB_LOCK_ON, GetDlgItem(dialog, IDC_LOCKED));
  SendDlgItemMessageW(dialog, IDC_UNLOCKED, STM_SETIMAGE, IMAGE_BITMAP,
                      reinterpret_cast<LPARAM>(lockImages_[0]));
  SendDlgItemMessageW(dialog, IDC_LOCKED, STM_SETIMAGE, IMAGE_BITMAP,
                      reinterpret_cast<LPARAM>(lockImages_[1]));

  if (background_ == nullptr) background_ = CreateSolidBrush(backgroundColour_);
  if (pathBrush_ == nullptr) pathBrush_ = CreateSolidBrush(pathColour_);
  MakeBusButtons(dialog);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF light = GetSysColor(COLOR_HIGHLIGHT);
  const Rgb hover = HoverColour(Rgb{GetRValue(light), GetGValue(light), GetBValue(light)},
                                Rgb{GetRValue(face), GetGValue(face), GetBValue(face)});
  for (int id : {IDC_SETTINGS, IDC_BROWSE, IDC_CLEAR}) {
    HWND button = GetDlgItem(dialog, id);
    if (MakeColourButton(button, face)) PaintColourImage(button, kSlotHover, RGB(hover.r, hover.g, hover.b));
  }
  AttachGlyphDisplay(GetDlgItem(dialog, IDC_SYNC_LOCATION), PluginModule());

  ReadEffectState(dialog);
  // The controls are new, so what the last window showed no longer counts. 0xFF matches neither
  // lock state, which makes the first ShowLocked set both pictures, and labelState_ 0 makes the
  // first location load its label.
  lastPosition_ = 0;
  labelState_ = 0;
  lockedState_ = 0xFF;
  ShowBusStatus(dialog);
  ShowBusLights(dialog);
  ShowLocked(dialog);
  ShowTempoCount(dialog);
  if (LINKBLOCK* block = Block())
    CheckDlgButton(dialog, IDC_RENDERING,
                   (block->sPlugInClock.dwFlags & kClockRendering) != 0 ? BST_CHECKED : BST_UNCHECKED);
  // Position -1 means no location. Flag bit 0 forces the display past the unchanged check; bit 1
  // makes ShowLocation time the blanking by this plug-in's own block length.
  SendMessageW(dialog, WM_PANEL_LOCATION, static_cast<WPARAM>(-1), 3);
  SetTimer(dialog, TIMER_PANEL_STATUS, kStatusPeriodMs, nullptr);
}

// The effect's parameters into the controls: path, bus and the reload option.
void CEDITOR::ReadEffectState(HWND dialog) {
  // Each parameter carries one 16-bit unit of the path, the form StorePath writes. The last unit
  // is forced to zero, so the text ends even if the parameters hold no terminator.
  wchar_t path[kPathUnits + 1] = {};
  for (size_t i = 0; i < kPathUnits; ++i)
    path[i] = static_cast<wchar_t>(ParamToWord(fx_->getParameter(kParamPathFirst + static_cast<int32_t>(i))));
  path[kPathUnits - 1] = 0;
  SetDlgItemTextW(dialog, IDC_SCORE_PATH, path);
  const uint32_t bus = ParamToWord(fx_->getParameter(kParamBus));
  for (int i = 0; i < static_cast<int>(kBusButtonCount); ++i)
    CheckDlgButton(dialog, IDC_BUS_FIRST + i, static_cast<uint32_t>(i) == bus ? BST_CHECKED : BST_UNCHECKED);
  // The parameter is the option's opposite: 0 ticks the box. Setting a check from code raises no
  // BN_CLICKED, so this refresh does not write back through Command.
  CheckDlgButton(dialog, IDC_AUTO_RELOAD,
                 ParamToWord(fx_->getParameter(kParamNoAutoReload)) == 0 ? BST_CHECKED : BST_UNCHECKED);
}

INT_PTR CEDITOR::Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) != 0) return FALSE;
      Command(dialog, LOWORD(wParam));
      return TRUE;
    case WM_TIMER:
      if (wParam == TIMER_PANEL_STATUS) {
        ShowBusStatus(dialog);
        ShowBusLights(dialog);
        ShowLocked(dialog);
        if (locationRetry_) ShowLocation(dialog, retryPosition_, retryFlags_ | 1u | kLocationRetryTick);
      } else if (wParam == TIMER_PANEL_BLANK) {
        KillTimer(dialog, TIMER_PANEL_BLANK);
        SendMessageW(dialog, WM_PANEL_LOCATION, static_cast<WPARAM>(-1), 3);
      } else {
        return FALSE;
      }
      return TRUE;
    case WM_PANEL_LOCATION:
      ShowLocation(dialog, static_cast<int32_t>(wParam), static_cast<uint32_t>(lParam));
      return TRUE;
    case WM_PANEL_TEMPOCOUNT:
      ShowTempoCount(dialog);
      return TRUE;
    case WM_PANEL_REFRESH:
      ReadEffectState(dialog);
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      RECT r{};
      HWND display = GetDlgItem(dialog, IDC_SYNC_LOCATION);
      if (display == nullptr || !GetWindowRect(display, &r)) return FALSE;
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
      const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (!PtInRect(&r, p)) return FALSE;
      fx_->wDisplayMode ^= 1u;
      PostMessageW(dialog, WM_PANEL_LOCATION, static_cast<WPARAM>(fx_->songPos.load()), 3);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      auto dc = reinterpret_cast<HDC>(wParam);
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_SCORE_PATH) {
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, pathColour_);
        return reinterpret_cast<INT_PTR>(pathBrush_);
      }
      SetTextColor(dc, pathColour_);
      SetBkColor(dc, backgroundColour_);
      return reinterpret_cast<INT_PTR>(background_);
    }
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(dialog, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, background_);
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
      return TRUE;
    }
    case WM_DESTROY:
      Destroyed(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

// Runs inside WM_DESTROY, when the child controls still exist, and undoes Initialise so that open
// can build a new panel on the same editor.
void CEDITOR::Destroyed(HWND dialog) {
  KillTimer(dialog, TIMER_PANEL_BLANK);
  KillTimer(dialog, TIMER_PANEL_STATUS);
  // The statics let go of the pictures before they are deleted.
  for (int id : {IDC_BUS_STATUS, IDC_UNLOCKED, IDC_LOCKED})
    SendDlgItemMessageW(dialog, id, STM_SETIMAGE, IMAGE_BITMAP, 0);
  DeleteBitmaps();
  if (background_ != nullptr) DeleteObject(background_);
  if (pathBrush_ != nullptr) DeleteObject(pathBrush_);
  background_ = pathBrush_ = nullptr;
  SetWindowLongPtrW(dialog, DWLP_USER, 0);
  dialog_.store(nullptr, std::memory_order_release);
  systemWindow_ = nullptr;
}

void CEDITOR::Command(HWND dialog, int id) {
  // The clicked id only tells that a bus button was used; the new bus is the first button found
  // checked. With only the fifth checked, b is 4 and kParamBus gets WordToParam(4).
  if (id >= IDC_BUS_FIRST && id <= IDC_BUS_LAST) {
    for (int b = 0; b < static_cast<int>(kBusButtonCount); ++b) {
      if (IsDlgButtonChecked(dialog, IDC_BUS_FIRST + b) == BST_CHECKED) {
        fx_->setParameter(kParamBus, WordToParam(static_cast<uint16_t>(b)));
        break;
      }
    }
    return;
  }
  switch (id) {
    case IDC_AUTO_RELOAD:
      fx_->setParameter(kParamNoAutoReload,
                        WordToParam(IsDlgButtonChecked(dialog, IDC_AUTO_RELOAD) == BST_CHECKED ? 0 : 1));
      return;
    case IDC_BROWSE:
      Browse(dialog);
      return;
    case IDC_CLEAR:
      StorePath(L"");
      return;
    case IDC_SETTINGS:
      // Nothing of this panel is touched after the dialog returns: the host may have closed the
      // panel, or deleted the effect, while the dialog ran.
      OpenSettingsDialog(dialog);
      return;
    case IDC_RENDERING: {
      // The two flag arguments below are the bits to set and the bits to clear: on passes
      // kClockRendering and 0, off passes 0 and kClockRendering. With no link attached nothing is
      // published and the switch stays as clicked.
      const bool on = IsDlgButtonChecked(dialog, IDC_RENDERING) == BST_CHECKED;
      PluginLink& link = ThePluginLink();
      // Through the clock's own protocol, so the wave-out device's updates of the record and this
      // switch never overwrite each other.
      if (link.Attached() &&
          !PublishPlugInClockFor(link, kPanelMutexWaitMs, std::nullopt, on ? kClockRendering : 0,
                                 on ? 0 : kClockRendering, false)) {
        // Not applied: the switch goes back to what the clock says.
        CheckDlgButton(dialog, IDC_RENDERING, on ? BST_UNCHECKED : BST_CHECKED);
        MessageBeep(MB_ICONWARNING);
        DebugLog().LogNarrow("Rendering switch: link mutex busy");
        return;
      }
      // The other open panels follow this switch. The plug-in lock guards the list and is taken
      // only after the wait for the link mutex. BM_SETCHECK raises no click, so the others do not
      // publish again.
      Guard lock(PluginLock());
      for (Q3TVST* it = Instances().head; it != nullptr; it = it->next) {
        HWND other = it != fx_ ? PanelWindowOf(*it) : nullptr;
        if (other != nullptr)
          PostMessageW(GetDlgItem(other, IDC_RENDERING), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
      }
      return;
    }
    default:
      return;
  }
}

void CEDITOR::Browse(HWND dialog) {
  wchar_t start[kPathUnits] = {};
  GetDlgItemTextW(dialog, IDC_SCORE_PATH, start, static_cast<int>(kPathUnits));
  if (start[0] == 0) {
    wchar_t recent[260];
    DWORD chars = 0;
    if (EditorRegistryString(kRecentSubkey, kRecentValue, recent, chars))
      RecentFolderStart(recent, chars, start);
  }
  wchar_t folder[kPathUnits] = {};
  wchar_t* name = nullptr;
  // GetFullPathNameW returns the needed size when the buffer is too short, so 258 or more counts
  // as no folder, as does 0 for a failure.
  const DWORD n = start[0] != 0 ? GetFullPathNameW(start, 258, folder, &name) : 0;
  bool haveFolder = n > 0 && n < 258;
  if (haveFolder) {
    // A path naming a folder (the recent folder with "\." appended comes back as the folder
    // itself) starts there; a file's path starts in the file's folder.
    const DWORD attributes = GetFileAttributesW(folder);
    const bool isFolder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!isFolder) {
      // name points at the last component inside folder, so cutting there leaves the parent:
      // C:\songs\a.vsqx becomes C:\songs\. It is null when the path ends in a backslash, and the
      // dialog then gets no start folder.
      if (name != nullptr) *name = 0;
      haveFolder = name != nullptr;
    }
  }
  wchar_t file[kPathUnits] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = L"Score Files (*.vsqx)\0*.vsqx\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = static_cast<DWORD>(kPathUnits);
  ofn.lpstrInitialDir = haveFolder ? folder : nullptr;
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (!GetOpenFileNameW(&ofn)) return;
  StorePath(file);
}

void CEDITOR::StorePath(const wchar_t* path) {
  // The effect keeps 259 units and a terminator; a longer name is cut there.
  bool ended = false;
  // All kPathUnits parameters are written, so no tail of a longer earlier path survives: for abc,
  // units 0 to 2 carry the letters and the rest become 0. Once ended is set, path is not read
  // again, so a short string is not read past its terminator.
  for (size_t i = 0; i < kPathUnits; ++i) {
    const uint16_t unit = ended || i == kPathUnits - 1 ? 0 : static_cast<uint16_t>(path[i]);
    if (unit == 0) ended = true;
    fx_->setParameter(kParamPathFirst + static_cast<int32_t>(i), WordToParam(unit));
  }
}

void CEDITOR::ShowLocation(HWND dialog, int32_t p, uint32_t flags) {
  const bool retryTick = (flags & kLocationRetryTick) != 0;
  flags &= ~kLocationRetryTick;
  // While a retry is pending (a peer holds the link mutex), only the status timer waits for it: every
  // other call records the newest position for that retry. An audio block of each open panel posts
  // one, some 86 a second, and each waiting its turn would keep the GUI thread from the user.
  if (locationRetry_ && !retryTick) {
    retryPosition_ = p;
    retryFlags_ = flags;
    return;
  }
  const int32_t asked = p;
  LINKBLOCK* block = Block();
  p = PanelPosition(block, p, flags);
  if (p == lastPosition_ && (flags & 1u) == 0) return;
  const bool measure = (fx_->wDisplayMode & 1u) != 0;
  const std::optional<int32_t> samples = p == -1 ? std::nullopt : std::optional<int32_t>(p);
  PluginLink& link = ThePluginLink();
  SyncLocationText text{};
  if (link.Attached()) {
    const std::optional<SyncLocationText> made =
        FormatSyncLocationFor(*link.sys, kPanelMutexWaitMs, *link.view, link.tempoCache, ProcessMusicalTime(),
                              samples, measure ? SyncDisplayMode::kMeasure : SyncDisplayMode::kSeconds);
    locationRetry_ = !made;
    if (!made) {
      // The last text stays; the status timer asks again.
      retryPosition_ = asked;
      retryFlags_ = flags;
      return;
    }
    text = *made;
  } else {
    locationRetry_ = false;
    text = FormatSecondsLocation(samples, ProcessMusicalTime().nEditorRate.load());
  }
  lastPosition_ = p;
  wchar_t wide[48];
  size_t i = 0;
  for (; i + 1 < 48 && text.szText[i] != 0; ++i) wide[i] = static_cast<unsigned char>(text.szText[i]);
  wide[i] = 0;
  SetDlgItemTextW(dialog, IDC_SYNC_LOCATION, wide);
  const int mode = measure ? 2 : 1;
  if (labelState_ != mode) {
    wchar_t label[32] = {};
    LoadStringW(PluginModule(), measure ? 113 : 114, label, 32);
    SetWindowTextW(GetWindow(GetDlgItem(dialog, IDC_SYNC_LOCATION), GW_HWNDNEXT), label);
    labelState_ = mode;
  }
  if (p != -1) {
    const bool own = (flags & 2u) != 0 || block == nullptr || block->dwDevicePid == 0;
    const uint32_t frames = own ? ThePluginState().nLastBlockFrames : block->sDeviceClock.nFrames;
    SetTimer(dialog, TIMER_PANEL_BLANK, BlankAfterMs(frames, ProcessMusicalTime().nEditorRate.load()),
             nullptr);
  }
}

// Without a link the last picture stays, whereas ShowBusLights turns the lights off.
void CEDITOR::ShowBusStatus(HWND dialog) {
  LINKBLOCK* block = Block();
  if (block == nullptr) return;
  const int state =
      BusState(*block, fx_->busIndex.load(), GetTickCount(), ProcessMusicalTime().nEditorRate.load());
  const int id =
      BusStatusImage(*block, state, ThePluginState().bSiblingNaming != 0, ThePluginState().nBrandVariant);
  if (id == shownBusImage_) return;
  shownBusImage_ = id;
  SendDlgItemMessageW(dialog, IDC_BUS_STATUS, STM_SETIMAGE, IMAGE_BITMAP,
                      reinterpret_cast<LPARAM>(busImages_[BusImageIndex(id)]));
}

void CEDITOR::ShowBusLights(HWND dialog) {
  LINKBLOCK* block = Block();
  // Time and rate are read once, so all buttons are judged at the same moment.
  const uint32_t now = GetTickCount();
  const uint32_t rate = ProcessMusicalTime().nEditorRate.load();
  for (uint32_t bus = 0; bus < kBusButtonCount; ++bus) {
    const bool active = block != nullptr && BusState(*block, bus, now, rate) == 1;
    SendDlgItemMessageW(dialog, IDC_BUS_FIRST + static_cast<int>(bus), WM_IMAGEBUTTON_ALTERNATE,
                        active ? 1 : 0, 0);
  }
}

void CEDITOR::ShowLocked(HWND dialog) {
  LINKBLOCK* block = Block();
  // No link counts as unlocked.
  const uint8_t locked = block != nullptr && DeviceLocked(*block) ? 1 : 0;
  if (locked == lockedState_) return;
  lockedState_ = locked;
  ShowWindow(GetDlgItem(dialog, IDC_LOCKED), locked != 0 ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(dialog, IDC_UNLOCKED), locked != 0 ? SW_HIDE : SW_SHOW);
}

void CEDITOR::ShowTempoCount(HWND dialog) {
  LINKBLOCK* block = Block();
  SetDlgItemInt(dialog, IDC_TEMPO_COUNT, block != nullptr ? block->nTempoCount : 0, FALSE);
}

// The cast is unchecked: an effect's editor must be null or a CEDITOR.
HWND PanelWindowOf(Q3TVST& fx) noexcept {
  auto* editor = static_cast<CEDITOR*>(fx.getEditor());
  return editor != nullptr ? editor->Window() : nullptr;
}

void PostTempoCountToPanels() noexcept {
  // The message is posted, not sent, because the GUI thread may itself be waiting for this lock in
  // the Rendering switch.
  Guard lock(PluginLock());
  for (Q3TVST* it = Instances().head; it != nullptr; it = it->next) {
    if (HWND panel = PanelWindowOf(*it)) PostMessageW(panel, WM_PANEL_TEMPOCOUNT, 0, 0);
  }
}

void PanelShowEffectState(Q3TVST& fx) noexcept {
  if (HWND panel = PanelWindowOf(fx)) PostMessageW(panel, WM_PANEL_REFRESH, 0, 0);
}

// The sign survives the trip: -1 becomes a WPARAM with all bits set, and Handle's cast to int32_t
// gives -1 again. With no open panel the location is dropped.
void PanelPostLocation(Q3TVST& fx, int32_t songPos, uint32_t flags) noexcept {
  if (HWND panel = PanelWindowOf(fx))
    PostMessageW(panel, WM_PANEL_LOCATION, static_cast<WPARAM>(songPos), static_cast<LPARAM>(flags));
}

}  // namespace q3t::plugin::ui
