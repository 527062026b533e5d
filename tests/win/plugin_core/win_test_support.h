// Helpers shared by the plug-in core's Wine tests.
#pragma once

#include <string>

namespace q3t::plugin::test {

// Points TMP and TEMP at a private folder (made once per process) and returns it with its "\".
const std::wstring& PrivateTempFolder();
// The whole debug log file of the private folder ("" when there is none).
std::string ReadDebugLogFile();

}  // namespace q3t::plugin::test
