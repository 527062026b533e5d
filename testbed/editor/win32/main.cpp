// The simulated VOCALOID Editor: a small VST 2 host with the editor's windows, registry values and
// audio module, scriptable from its command line for tests. See --help.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "testbed/editor/core/options.h"
#include "testbed/editor/win32/editor.h"

#ifndef Q3T_EDITOR_GENERATION
#error "Q3T_EDITOR_GENERATION selects the editor generation (3 or 4)"
#endif

namespace {

// Writes to the standard handle when there is one that accepts the whole text, and otherwise falls
// back to a message box, so a start without a console still shows it.
void Show(const std::wstring& text, bool error) {
  HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The size n counts the terminating zero, so the string gets n - 1 characters: for "ab" n is 3
    // and two bytes go to the handle.
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, s.data(), n, nullptr, nullptr);
    if (WriteFile(out, s.data(), static_cast<DWORD>(s.size()), &written, nullptr) && written == s.size())
      return;
  }
  MessageBoxW(nullptr, text.c_str(), L"VOCALOID Editor (simulated)",
              error ? MB_ICONERROR : MB_ICONINFORMATION);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args;
  // Starts at 1 to skip the program's own path; a failed split leaves argv null and the argument
  // list empty.
  for (int i = 1; argv != nullptr && i < argc; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);

  q3t::testbed::Options options;
  std::wstring error;
  if (!q3t::testbed::ParseOptions(args, options, error)) {
    Show(error + L"\n\n" + q3t::testbed::UsageText(), true);
    return 2;
  }
  if (options.help) {
    Show(q3t::testbed::UsageText(), false);
    return 0;
  }
  // Read before the options are moved into the editor, since the moved-from object cannot be
  // relied on afterwards.
  bool exitAfter = options.exitAfter;
  q3t::testbed::Editor editor(instance, Q3T_EDITOR_GENERATION, std::move(options));
  bool ok = editor.RunScript();
  if (!exitAfter) editor.Loop();
  editor.CloseProject();
  return ok ? 0 : 1;
}
