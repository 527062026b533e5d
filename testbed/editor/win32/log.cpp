/*
 * Formats a line, sends it to the debugger with a prefix and a newline, and keeps the bare text in
 * a list guarded by a mutex, so that threads can log and copy the list concurrently.
 */
#include "testbed/editor/win32/log.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <mutex>

namespace q3t::testbed {
namespace {
std::mutex g_lock;
std::vector<std::wstring> g_lines;
}  // namespace

void Log(const wchar_t* format, ...) {
  wchar_t text[1024];
  va_list args;
  va_start(args, format);
  std::vswprintf(text, 1024, format, args);
  va_end(args);
  std::wstring line = L"VOCALOID (simulated): ";
  line += text;
  line += L"\n";
  OutputDebugStringW(line.c_str());
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.emplace_back(text);
}

std::vector<std::wstring> LoggedLines() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_lines;
}

}  // namespace q3t::testbed
