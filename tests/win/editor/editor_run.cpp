/*
 * Starts the simulated editor as a child process, limits how long it may take and turns the report
 * file it writes into lines that tests look up by key. RunEditor either lets the editor exit by
 * itself or waits for its ready event, hands control to the test's callback and then closes the
 * frame that FrameOf finds. The report is read only after the process has ended, and the Report
 * methods search its lines anew on each call. If the process can't be started, the result has
 * finished false and no lines.
 */
#include "tests/win/editor/editor_run.h"

#include <cwchar>

#include <cmath>
#include <cstdlib>

#include "interfaces/vocaloid/editor_surface.h"

namespace q3t::editortest {
namespace {

// Applies to the wait for the ready event and again to the wait for the exit, so a run with a
// callback can take twice this long, plus the callback's own time.
constexpr DWORD kRunBoundMs = 30000;

// A final newline adds no empty line, and a last line without one is kept: "a\n\nb" gives "a", ""
// and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

struct FindFrame {
  DWORD pid;
  HWND frame;
};

BOOL CALLBACK VisitFrame(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<FindFrame*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  // Any of the frame's classes: the title tells the frame from the floating transport bar.
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  // Matches a title such as "VOCALOID3 Editor - song.vpr". The process id keeps out an editor
  // started by another test program.
  if (pid == f->pid && wcsncmp(title, L"VOCALOID", 8) == 0 && wcsstr(title, L" Editor - ") != nullptr) {
    f->frame = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::vector<std::string> Report::All(const std::string& key) const {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    // The space must follow the key directly, so "play" does not pick up "play-error". The length
    // test comes first because l[key.size()] needs a character there.
    if (l.size() > key.size() && l.compare(0, key.size(), key) == 0 && l[key.size()] == ' ')
      out.push_back(l.substr(key.size() + 1));
  }
  return out;
}

std::string Report::One(const std::string& key) const {
  std::vector<std::string> all = All(key);
  return all.empty() ? std::string() : all.front();
}

float Report::Param(int instance, int index) const {
  // The trailing space keeps index 26 from matching the line of 262. A missing line gives NaN,
  // which equals nothing, so an equality check on it fails.
  std::string prefix = std::to_string(instance) + " " + std::to_string(index) + " ";
  for (const std::string& l : All("param")) {
    if (l.compare(0, prefix.size(), prefix) == 0) return std::strtof(l.c_str() + prefix.size(), nullptr);
  }
  return NAN;
}

std::string Report::Diagnostics() const {
  std::string out;
  for (const std::string& l : lines) {
    if (l.rfind("failure ", 0) == 0 || l.rfind("log ", 0) == 0 || l.rfind("play", 0) == 0) out += "\n  " + l;
  }
  return out;
}

std::map<std::string, std::string> Report::Imports() const {
  std::map<std::string, std::string> out;
  for (const std::string& l : All("import")) {
    size_t space = l.find(' ');
    if (space != std::string::npos) out[l.substr(0, space)] = l.substr(space + 1);
  }
  return out;
}

// Has no trailing backslash: callers put the folder in quotes on command lines, where a backslash
// before the closing quote would escape it.
std::wstring BinFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L'\\'));
}

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  static int counter = 0;
  path = std::wstring(base) + L"q3t-editor-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter);
  CreateDirectoryW(path.c_str(), nullptr);
}

TempFolder::~TempFolder() {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(File(fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(path.c_str());
}

HWND FrameOf(DWORD pid) {
  FindFrame f{pid, nullptr};
  EnumWindows(VisitFrame, reinterpret_cast<LPARAM>(&f));
  return f.frame;
}

bool ReadText(const std::wstring& path, std::string& out) {
  out.clear();
  // Shares for reading only, so this fails while a writer still has the file open. An empty file
  // counts as success.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(f);
  return true;
}

EditorRun RunEditor(const std::wstring& exe, const std::wstring& args, const std::wstring& reportPath,
                    const std::function<void(DWORD pid)>& whileReady,
                    const std::function<void(HANDLE ready)>& afterStart) {
  EditorRun run;
  std::wstring eventName = L"q3t-editor-test-ready-" + std::to_wstring(GetCurrentProcessId());
  HANDLE ready = nullptr;
  std::wstring cmd = L"\"" + BinFolder() + L"\\" + exe + L"\" " + args + L" --report \"" + reportPath + L"\"";
  if (whileReady) {
    // Created before the process starts, so the editor finds it by name. It is manual-reset: once
    // set it stays set, so a wait in afterStart doesn't use up the signal the wait below needs.
    ready = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    cmd += L" --ready-event " + eventName;
  } else {
    cmd += L" --exit-after";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cwd = BinFolder();
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si, &pi)) {
    if (ready) CloseHandle(ready);
    return run;
  }
  if (whileReady) {
    if (afterStart) afterStart(ready);
    // Waiting on the process as well ends the wait at once if the editor dies early. If both are
    // signalled, the lower index is reported, so ready wins.
    HANDLE waits[2] = {ready, pi.hProcess};
    if (WaitForMultipleObjects(2, waits, FALSE, kRunBoundMs) == WAIT_OBJECT_0) {
      whileReady(pi.dwProcessId);
      HWND frame = FrameOf(pi.dwProcessId);
      // Posted and not sent, so an editor that hangs can't block the test here.
      if (frame != nullptr) PostMessageW(frame, WM_CLOSE, 0, 0);
    }
    CloseHandle(ready);
  }
  run.finished = WaitForSingleObject(pi.hProcess, kRunBoundMs) == WAIT_OBJECT_0;
  if (!run.finished) {
    TerminateProcess(pi.hProcess, 99);
    // Termination finishes in the background; the wait lets the exit code settle and the report
    // file be released before both are read.
    WaitForSingleObject(pi.hProcess, 5000);
  }
  GetExitCodeProcess(pi.hProcess, &run.exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::string text;
  if (ReadText(reportPath, text)) run.report.lines = SplitLines(text);
  return run;
}

}  // namespace q3t::editortest
