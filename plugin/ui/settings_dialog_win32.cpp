#include "plugin/ui/settings_dialog_win32.h"

#include <commctrl.h>

#include "plugin/base/link_client.h"
#include "plugin/base/settings.h"
#include "plugin/base/startup.h"
#include "plugin/base/win32/process_win32.h"
#include "plugin/ui/ui_ids.h"
#include "plugin/ui/ui_rules.h"
#include "plugin/ui/user_guide_win32.h"
#include "plugin/base/win32/debug_log_win32.h"
#include "plugin/base/win32/link_attach.h"
#include "plugin/base/win32/settings_registry.h"

namespace q3t::plugin::ui {
namespace {

// Top of the three up-downs. A typed precursor is limited by kMaxPrecursorMs instead, while typed
// render values are limited by the range set from this constant.
constexpr int kUpDownUpper = 1000;

HWND g_dialog = nullptr;
HBITMAP g_pictures[2] = {};
bool g_saved = false;  // OK ended the open dialog
wchar_t g_defaultText[32] = {};

HINSTANCE PluginModule() { return static_cast<HINSTANCE>(ThePluginState().hModule); }

// The text shown in place of 0. It is loaded once and kept; if string 112 cannot be loaded, the
// built-in word is used.
const wchar_t* DefaultText() {
  if (g_defaultText[0] == 0 && LoadStringW(PluginModule(), 112, g_defaultText, 32) <= 0) {
    lstrcpynW(g_defaultText, L"Default", 32);
  }
  return g_defaultText;
}

void ShowNumber(HWND dialog, int id, uint32_t value) {
  if (value == 0) {
    SetDlgItemTextW(dialog, id, DefaultText());
  } else {
    SetDlgItemInt(dialog, id, value, FALSE);
  }
}

// The precursor-value rule: nPrecursorMs, the up-down, and (when asked) the edit's text.
void ApplyPrecursor(HWND dialog, uint32_t value, bool writeText) {
  // nPrecursorItem is left alone, as Cancel restores from it. Writing the text raises EN_CHANGE,
  // whose handler calls this again with writeText false, so the nesting ends there and typed text
  // is not rewritten under the user.
  ThePluginSettings().nPrecursorMs = PrecursorMs(value);
  SendDlgItemMessageW(dialog, IDC_PRECURSOR_SPIN, UDM_SETPOS32, 0, static_cast<LPARAM>(value));
  if (writeText) ShowNumber(dialog, IDC_PRECURSOR, value);
}

int UpDownUpper(HWND upDown) {
  int lower = 0, upper = 0;
  SendMessageW(upDown, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
  return upper;
}

uint32_t EditValue(HWND dialog, int id, uint32_t upper) {
  BOOL ok = FALSE;
  // When the edit holds words, such as DefaultText(), GetDlgItemInt reports failure through ok,
  // and TypedValue is told so by its second argument.
  const UINT v = GetDlgItemInt(dialog, id, &ok, FALSE);
  return TypedValue(v, ok != FALSE, upper);
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Disabled edits keep their numbers, and Save still stores them.
void EnableRenderEdits(HWND dialog) {
  const BOOL on = Checked(dialog, IDC_RENDER_DETECT) ? TRUE : FALSE;
  EnableWindow(GetDlgItem(dialog, IDC_RENDER_AMOUNT), on);
  EnableWindow(GetDlgItem(dialog, IDC_RENDER_WINDOW), on);
}

bool HostEdition() {
  PluginLink& link = ThePluginLink();
  return SettingsTemplateId(link.Attached() ? link.view : nullptr) == IDD_SETTINGS_HOST;
}

// slot ends up null when the template has no such control or the load fails. Otherwise this dialog
// must delete the bitmap, which its WM_DESTROY does.
void LoadPicture(HWND dialog, int id, int bitmap, HBITMAP& slot) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return;
  RECT rc{};
  GetClientRect(control, &rc);
  slot = static_cast<HBITMAP>(LoadImageW(PluginModule(), MAKEINTRESOURCEW(bitmap), IMAGE_BITMAP, rc.right,
                                         rc.bottom, LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT));
  if (slot != nullptr) SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(slot));
}

void Initialise(HWND dialog) {
  g_dialog = dialog;
  g_saved = false;
  const PluginSettings& s = ThePluginSettings();
  const struct {
    int id;
    uint8_t on;
  } boxes[] = {{IDC_FOLLOW_MIXER, s.bFollowMixer},
               {IDC_START_MIXER, s.bStartMixer},
               {IDC_STOP_MIXER, s.bStopMixer},
               {IDC_LOCATE_PLAYING, s.bLocateOnJump},
               {IDC_LOCATE_STOPPED, s.bLocateWhileStopped},
               {IDC_DEBUG_LOG, s.bDebugLog},
               {IDC_RENDER_DETECT, s.bRenderDetect}};
  for (const auto& box : boxes) CheckDlgButton(dialog, box.id, box.on != 0 ? BST_CHECKED : BST_UNCHECKED);

  // The range comes before the position because an up-down clamps a position to its present range.
  // A new control's range reaches only to 100, so 500 set first would become 100.
  SendDlgItemMessageW(dialog, IDC_PRECURSOR_SPIN, UDM_SETRANGE32, 0, kUpDownUpper);
  ApplyPrecursor(dialog, s.nPrecursorItem, true);

  ProductVersion version{0, 0, 0, 0};
  ReadProductVersion(PluginModule(), version);
  SetDlgItemTextW(dialog, IDC_VERSION, FormatVersion(version.major, version.minor, version.build).text);

  const struct {
    int spin, edit;
    uint32_t value;
  } numbers[] = {{IDC_RENDER_AMOUNT_SPIN, IDC_RENDER_AMOUNT, s.nRenderAmountMs},
                 {IDC_RENDER_WINDOW_SPIN, IDC_RENDER_WINDOW, s.nRenderWindowMs}};
  for (const auto& n : numbers) {
    SendDlgItemMessageW(dialog, n.spin, UDM_SETRANGE32, 0, kUpDownUpper);
    SendDlgItemMessageW(dialog, n.spin, UDM_SETPOS32, 0, static_cast<LPARAM>(n.value));
    ShowNumber(dialog, n.edit, n.value);
  }
  EnableRenderEdits(dialog);

  // Both templates load their pictures here (not from the template), so that the dialog owns and
  // deletes them: a static control does not delete a bitmap its template named.
  if (HostEdition()) {
    LoadPicture(dialog, IDC_PICTURE_A,
                ThePluginState().nBrandVariant == 1 ? IDB_HOST_PICTURE_MIX : IDB_HOST_PICTURE_OTHER,
                g_pictures[0]);
    LoadPicture(dialog, IDC_PICTURE_B, IDB_HOST_PICTURE_B, g_pictures[1]);
  } else {
    LoadPicture(dialog, IDC_PICTURE_A, IDB_SETTINGS_PICTURE_A, g_pictures[0]);
    LoadPicture(dialog, IDC_PICTURE_B, IDB_SETTINGS_PICTURE_B, g_pictures[1]);
  }
}

void Save(HWND dialog) {
  PluginSettings& s = ThePluginSettings();
  const struct {
    int id;
    uint32_t item;
    uint8_t* field;
  } boxes[] = {{IDC_FOLLOW_MIXER, kItemFollowMixer, &s.bFollowMixer},
               {IDC_START_MIXER, kItemStartMixer, &s.bStartMixer},
               {IDC_STOP_MIXER, kItemStopMixer, &s.bStopMixer},
               {IDC_LOCATE_PLAYING, kItemLocateOnJump, &s.bLocateOnJump},
               {IDC_LOCATE_STOPPED, kItemLocateWhileStopped, &s.bLocateWhileStopped}};
  for (const auto& box : boxes) {
    *box.field = Checked(dialog, box.id) ? 1 : 0;
    WriteSetting(box.item, *box.field);
  }
  const uint8_t logWas = s.bDebugLog;
  s.bDebugLog = Checked(dialog, IDC_DEBUG_LOG) ? 1 : 0;
  WriteSetting(kItemDebugLog, s.bDebugLog);
  // The log starts only on a change from off to on, so pressing OK while it is already on does not
  // start it again.
  if (s.bDebugLog == 0) {
    DebugLog().stopDebugLog();
  } else if (logWas == 0) {
    DebugLog().startDebugLog();
  }
  s.nPrecursorItem = EditValue(dialog, IDC_PRECURSOR, kMaxPrecursorMs);
  WriteSetting(kItemPrecursorMs, s.nPrecursorItem);
  s.bRenderDetect = Checked(dialog, IDC_RENDER_DETECT) ? 1 : 0;
  WriteSetting(kItemRenderDetect, s.bRenderDetect);
  s.nRenderAmountMs =
      EditValue(dialog, IDC_RENDER_AMOUNT,
                static_cast<uint32_t>(UpDownUpper(GetDlgItem(dialog, IDC_RENDER_AMOUNT_SPIN))));
  WriteSetting(kItemRenderAmountMs, s.nRenderAmountMs);
  s.nRenderWindowMs =
      EditValue(dialog, IDC_RENDER_WINDOW,
                static_cast<uint32_t>(UpDownUpper(GetDlgItem(dialog, IDC_RENDER_WINDOW_SPIN))));
  WriteSetting(kItemRenderWindowMs, s.nRenderWindowMs);
  PluginLink& link = ThePluginLink();
  // Built from s, so it has to come after the render fields above have been read from the
  // controls.
  if (link.Attached()) link.view->wRenderDetect = RenderDetectWord(s);
  s.nPrecursorMs = PrecursorMs(s.nPrecursorItem);
  // Set before Command calls EndDialog, so that WM_DESTROY keeps the new precursor.
  g_saved = true;
}

// Works out an arrow click itself, so that 0 can be shown as words and a precursor change takes
// effect at once. Only the header is read until the code is known to be UDN_DELTAPOS, as other
// notifications carry other structures.
INT_PTR UpDownDelta(HWND dialog, const NMUPDOWN& change) {
  const int id = static_cast<int>(change.hdr.idFrom);
  if (change.hdr.code != UDN_DELTAPOS ||
      (id != IDC_PRECURSOR_SPIN && id != IDC_RENDER_AMOUNT_SPIN && id != IDC_RENDER_WINDOW_SPIN)) {
    return FALSE;
  }
  HWND upDown = change.hdr.hwndFrom;
  const int upper = id == IDC_PRECURSOR_SPIN ? kUpDownUpper : UpDownUpper(upDown);
  const int32_t value = UpDownStep(change.iPos, change.iDelta, upper);
  if (id == IDC_PRECURSOR_SPIN) {
    ApplyPrecursor(dialog, static_cast<uint32_t>(value), true);
  } else {
    SendMessageW(upDown, UDM_SETPOS32, 0, value);
    HWND buddy = reinterpret_cast<HWND>(SendMessageW(upDown, UDM_GETBUDDY, 0, 0));
    if (value == 0) {
      SetWindowTextW(buddy, DefaultText());
    } else {
      // Room for the longest int, 11 characters with its sign, and the zero.
      wchar_t text[16];
      wsprintfW(text, L"%d", value);
      SetWindowTextW(buddy, text);
    }
  }
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);  // the up-down does not apply its own change
  return TRUE;
}

INT_PTR Command(HWND dialog, WORD id, WORD code, HWND control) {
  if (code == EN_CHANGE) {
    if (id == IDC_PRECURSOR) {
      ApplyPrecursor(dialog, EditValue(dialog, IDC_PRECURSOR, kMaxPrecursorMs), false);
    } else if (id == IDC_RENDER_AMOUNT || id == IDC_RENDER_WINDOW) {
      // The up-down is found as the control after the edit, so the template must keep each pair in
      // that order.
      HWND upDown = GetWindow(control, GW_HWNDNEXT);
      const uint32_t v = EditValue(dialog, id, static_cast<uint32_t>(UpDownUpper(upDown)));
      SendMessageW(upDown, UDM_SETPOS32, 0, static_cast<LPARAM>(v));
    }
    return TRUE;
  }
  if (code != BN_CLICKED) return FALSE;
  switch (id) {
    case IDOK:
      Save(dialog);
      EndDialog(dialog, IDOK);
      return TRUE;
    // Escape comes here as well, as the dialog manager turns it into IDCANCEL.
    case IDCANCEL:
      ThePluginSettings().nPrecursorMs = PrecursorMs(ThePluginSettings().nPrecursorItem);
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case IDC_RENDER_DETECT:
      EnableRenderEdits(dialog);
      return TRUE;
    case IDC_WEB_1:
    case IDC_WEB_2:
    case IDC_WEB_3:
      // The maker's pages are the user guide installed with the product.
      OpenInstalledUserGuide(dialog, ThePluginState().host.nGeneration, PluginModule());
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK SettingsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Initialise(dialog);
      return TRUE;
    case WM_NOTIFY:
      return UpDownDelta(dialog, *reinterpret_cast<const NMUPDOWN*>(lParam));
    case WM_COMMAND:
      return Command(dialog, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
    case WM_DESTROY:
      // Ended without OK (Cancel, or its owner destroyed under it): the live precursor goes back
      // to the stored one.
      if (!g_saved) ThePluginSettings().nPrecursorMs = PrecursorMs(ThePluginSettings().nPrecursorItem);
      // Detaching first keeps a control from drawing a deleted bitmap; the children still exist
      // during WM_DESTROY. Nulling the slots leaves the globals ready for the next dialog.
      for (int i = 0; i < 2; ++i) {
        HWND control = GetDlgItem(dialog, i == 0 ? IDC_PICTURE_A : IDC_PICTURE_B);
        if (control != nullptr) SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, 0);
        if (g_pictures[i] != nullptr) DeleteObject(g_pictures[i]);
        g_pictures[i] = nullptr;
      }
      g_dialog = nullptr;
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

HWND SettingsDialogWindow() noexcept { return g_dialog; }

// Blocks until the dialog ends and returns its EndDialog code, or -1 when it cannot be created.
// Messages are still dispatched meanwhile, so the panels' timers go on. A modal dialog disables
// only its own owner, so another panel can ask for the settings too; the open dialog is then
// activated and 0 returned.
INT_PTR OpenSettingsDialog(HWND panel) noexcept {
  if (g_dialog != nullptr && IsWindow(g_dialog) && IsWindowVisible(g_dialog)) {
    SetActiveWindow(g_dialog);
    return 0;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&controls);
  PluginLink& link = ThePluginLink();
  // HostEdition makes the same choice again in Initialise, so that the pictures go with the
  // template.
  const int id = SettingsTemplateId(link.Attached() ? link.view : nullptr);
  return DialogBoxParamW(PluginModule(), MAKEINTRESOURCEW(id), panel, &SettingsProc, 0);
}

}  // namespace q3t::plugin::ui
