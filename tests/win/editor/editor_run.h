// Runs the simulated editor as a test would: a program with arguments, waited for with a bound, and
// its report read back.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace q3t::editortest {

struct Report {
  std::vector<std::string> lines;
  // Lines beginning with `key` + ' ', without the key.
  std::vector<std::string> All(const std::string& key) const;
  // The first such line; empty when none.
  std::string One(const std::string& key) const;
  // Parameter `index` of instance `instance` as read back (NaN when missing).
  float Param(int instance, int index) const;
  // Every failure and log line, for a failing test's message.
  std::string Diagnostics() const;
  // import name -> holder
  std::map<std::string, std::string> Imports() const;
};

struct EditorRun {
  bool finished = false;  // ended by itself within the bound
  DWORD exitCode = 0;
  Report report;
};

// Folder of the test program (where the editor, its audio modules and the plug-ins are built).
std::wstring BinFolder();
// A fresh folder for one test's files; removed with its files by the destructor.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::wstring path;
  std::wstring File(const wchar_t* name) const { return path + L"\\" + name; }
};

// Starts `exe` (relative to BinFolder) with `args`; adds --report. When `whileReady` is given, the
// run gets --ready-event, the callback runs once the editor has run its script (with the process id),
// and the editor is then asked to close through its main frame; otherwise the run gets --exit-after.
// `afterStart`, when given with `whileReady`, runs right after the process starts, with the ready
// event (not yet set unless the editor is that fast).
EditorRun RunEditor(const std::wstring& exe, const std::wstring& args, const std::wstring& reportPath,
                    const std::function<void(DWORD pid)>& whileReady = nullptr,
                    const std::function<void(HANDLE ready)>& afterStart = nullptr);

// The simulated editor's main frame in process `pid`, or null.
HWND FrameOf(DWORD pid);

bool ReadText(const std::wstring& path, std::string& out);

}  // namespace q3t::editortest
