// Diagnostics of the simulated editor: to the debugger output and, when a report is asked for, into
// the report's "log" lines.
#pragma once

#include <string>
#include <vector>

namespace q3t::testbed {

void Log(const wchar_t* format, ...);
// Everything logged so far (thread-safe copy).
std::vector<std::wstring> LoggedLines();

}  // namespace q3t::testbed
