// q3tedctl.exe: works the simulated editor's transport bar from outside, as its user does, for tests
// and the demo: press play or stop, enter a position, read the displays, wait for them.
//
//   q3tedctl [--pid PID] ITEM...
//     show                 {"position":"12:3:240","tempo":"120.00","signature":"4/4"}
//     play | stop          click the button
//     locate M:B:T         double-click the position display, type the entry, confirm it
//     seek TICKS           the same entry made the way a program does it: "1:1:<editor ticks>" for
//                          a position in 1/15,360 quarter notes, a '0' typed, confirmed by command
//     wait-moving MS       until the position display changes (at most MS)
//     wait-text ID TEXT MS until control ID shows TEXT (at most MS)
//     sleep MS             wait
//     close                ask the main frame to close
// Every item prints one JSON line with "ms", the performance counter in milliseconds (the same
// clock in every process of the machine). Exit status: 0 done, 1 usage, 2 no editor, 3 timed out.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interfaces/vocaloid/editor_surface.h"

namespace {

using namespace q3t;

DWORD g_pid = 0;

struct Found {
  HWND bar = nullptr;
  HWND frame = nullptr;
};

double NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

std::wstring ClassOf(HWND h) {
  wchar_t c[64] = {};
  GetClassNameW(h, c, 64);
  return c;
}

std::wstring TextOf(HWND h) {
  wchar_t t[128] = {};
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(t), SMTO_ABORTIFHUNG, 1000, &n))
    return L"";
  return t;
}

BOOL CALLBACK ChildSearch(HWND h, LPARAM p) {
  auto* f = reinterpret_cast<Found*>(p);
  if (ClassOf(h) == editor::kDialogClass) {
    HWND play = GetDlgItem(h, editor::kIdPlay);
    if (play != nullptr && TextOf(play) == editor::kPlayButtonText) {
      f->bar = h;
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CALLBACK TopSearch(HWND h, LPARAM p) {
  auto* f = reinterpret_cast<Found*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (g_pid != 0 && pid != g_pid) return TRUE;
  std::wstring title = TextOf(h);
  if (f->frame == nullptr && title.rfind(L"VOCALOID", 0) == 0 &&
      title.find(L" Editor - ") != std::wstring::npos)
    f->frame = h;
  if (f->bar == nullptr) EnumChildWindows(h, ChildSearch, p);
  return TRUE;
}

Found Find() {
  Found f;
  EnumWindows(TopSearch, reinterpret_cast<LPARAM>(&f));
  return f;
}

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += (c > 0 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '?';
  return s;
}

void Print(const char* item, const std::string& rest) {
  std::printf("{\"ms\":%.3f,\"item\":\"%s\"%s%s}\n", NowMs(), item, rest.empty() ? "" : ",", rest.c_str());
}

std::string Displays(HWND bar) {
  return "\"position\":\"" + Narrow(TextOf(GetDlgItem(bar, editor::kIdPositionDisplay))) + "\",\"tempo\":\"" +
         Narrow(TextOf(GetDlgItem(bar, editor::kIdTempoDisplay))) + "\",\"signature\":\"" +
         Narrow(TextOf(GetDlgItem(bar, editor::kIdTimeSigDisplay))) + "\"";
}

bool Send(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(h, msg, wp, lp, SMTO_NORMAL, 15000, &r) != 0;
}

// Double-click the centre of the position display; the bar opens its edit.
HWND OpenEntry(HWND bar) {
  HWND display = GetDlgItem(bar, editor::kIdPositionDisplay);
  if (display == nullptr) return nullptr;
  RECT r{};
  GetClientRect(display, &r);
  POINT p{(r.right - r.left) / 2, (r.bottom - r.top) / 2};
  MapWindowPoints(display, bar, &p, 1);
  Send(bar, WM_LBUTTONDBLCLK, 0, MAKELPARAM(p.x, p.y));
  HWND edit = FindWindowExW(bar, nullptr, L"EDIT", nullptr);
  return edit != nullptr && GetDlgCtrlID(edit) == editor::kIdPositionEdit ? edit : nullptr;
}

bool Confirm(HWND bar, HWND edit) {
  return Send(bar, WM_COMMAND, MAKEWPARAM(editor::kIdPositionEdit, editor::kPositionEditConfirm),
              reinterpret_cast<LPARAM>(edit));
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "q3tedctl: %s\nitems: show, play, stop, locate M:B:T, seek TICKS, wait-moving MS, "
               "wait-text ID TEXT MS, sleep MS, close\n",
               why);
  return 1;
}

int Main(const std::vector<std::wstring>& args) {
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == L"--pid") {
    g_pid = static_cast<DWORD>(std::wcstoul(args[i + 1].c_str(), nullptr, 10));
    i += 2;
  }
  if (i >= args.size()) return Usage("no item");
  for (; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    auto arg = [&](std::wstring& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::wstring v, w, x;
    if (a == L"sleep") {
      if (!arg(v)) return Usage("sleep MS");
      Sleep(static_cast<DWORD>(std::wcstoul(v.c_str(), nullptr, 10)));
      Print("sleep", "");
      continue;
    }
    Found f = Find();
    if (f.bar == nullptr) {
      Print("error", "\"what\":\"no transport bar found\"");
      return 2;
    }
    if (a == L"show") {
      Print("show", Displays(f.bar));
    } else if (a == L"play" || a == L"stop") {
      const int id = a == L"play" ? editor::kIdPlay : editor::kIdStop;
      double t0 = NowMs();
      bool ok = Send(f.bar, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(f.bar, id)));
      char rest[96];
      std::snprintf(rest, sizeof rest, "\"sent\":%.3f,\"ok\":%s", t0, ok ? "true" : "false");
      Print(a == L"play" ? "play" : "stop", rest);
    } else if (a == L"locate" || a == L"seek") {
      if (!arg(v)) return Usage("locate M:B:T / seek TICKS");
      HWND edit = OpenEntry(f.bar);
      if (edit == nullptr) {
        Print("error", "\"what\":\"no position edit 1043 after the double-click\"");
        return 2;
      }
      if (a == L"locate") {
        Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(v.c_str()));
      } else {
        wchar_t text[48];
        std::swprintf(text, 48, L"1:1:%lu", std::wcstoul(v.c_str(), nullptr, 10) / 32);
        Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
        Send(edit, WM_CHAR, L'0', 0);
      }
      bool ok = Confirm(f.bar, edit);
      Print(a == L"locate" ? "locate" : "seek",
            std::string("\"ok\":") + (ok ? "true," : "false,") + Displays(f.bar));
    } else if (a == L"wait-moving") {
      if (!arg(v)) return Usage("wait-moving MS");
      const double until = NowMs() + std::wcstod(v.c_str(), nullptr);
      const std::wstring first = TextOf(GetDlgItem(f.bar, editor::kIdPositionDisplay));
      while (TextOf(GetDlgItem(f.bar, editor::kIdPositionDisplay)) == first) {
        if (NowMs() > until) {
          Print("timeout", "\"waiting\":\"position moving\"," + Displays(f.bar));
          return 3;
        }
        Sleep(5);
      }
      Print("moving", Displays(f.bar));
    } else if (a == L"wait-text") {
      if (!arg(v) || !arg(w) || !arg(x)) return Usage("wait-text ID TEXT MS");
      const int id = static_cast<int>(std::wcstol(v.c_str(), nullptr, 10));
      const double until = NowMs() + std::wcstod(x.c_str(), nullptr);
      while (TextOf(GetDlgItem(f.bar, id)) != w) {
        if (NowMs() > until) {
          Print("timeout", "\"waiting\":\"" + Narrow(w) + "\"," + Displays(f.bar));
          return 3;
        }
        Sleep(5);
      }
      Print("text", Displays(f.bar));
    } else if (a == L"close") {
      PostMessageW(f.frame != nullptr ? f.frame : GetAncestor(f.bar, GA_ROOT), WM_CLOSE, 0, 0);
      Print("close", "");
    } else {
      return Usage("unknown item");
    }
  }
  return 0;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args;
  for (int k = 1; argv && k < argc; ++k) args.emplace_back(argv[k]);
  if (argv) LocalFree(argv);
  return Main(args);
}
