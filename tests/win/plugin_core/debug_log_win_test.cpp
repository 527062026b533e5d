// The process's debug log file in the temporary folder: text mode, truncation at every start.
#include "plugin/base/win32/debug_log_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "win_test_support.h"

namespace q3t::plugin {
namespace {

// The hour may have any number of digits, so it is skipped first and the remaining 11 characters
// are checked at fixed places. For "0:00:01.234 " the rest is ":00:01.234 ", with colons at 0 and
// 3, the point at 6 and the space at 10. Only these separators are compared, not the digits
// between them.
bool StartsWithStamp(const std::string& text, size_t at) {
  // "\r\n<h>:<mm>:<ss>.<mmm> "
  if (text.compare(at, 2, "\r\n") != 0) return false;
  size_t i = at + 2;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  const std::string rest = text.substr(i, 11);
  return rest.size() == 11 && rest[0] == ':' && rest[3] == ':' && rest[6] == '.' && rest[10] == ' ';
}

TEST(DebugLogFile, StartsTruncatedWithCrLfEntriesAndRestartsEmpty) {
  test::PrivateTempFolder();
  CDEBUG_LOG& log = DebugLog();
  ASSERT_TRUE(log.startDebugLog());
  // The result counts the formatted message alone, without stamp or line end: 15 characters up to
  // "0x" plus 8 hex digits make 23.
  EXPECT_EQ(log.LogWide(L"AEFX::AEFX()=0x%08x", 0xbeefu), 23);
  EXPECT_EQ(log.LogNarrow("VCL::SEEK %u:%u:%03u", 3u, 2u, 240u), 17);
  log.FlushDebugLog();
  std::string text = test::ReadDebugLogFile();
  ASSERT_TRUE(StartsWithStamp(text, 0)) << text;
  // The eight characters end in the tens digit of the seconds, so this holds only while the stamp
  // is below ten seconds.
  EXPECT_EQ(text.compare(0, 8, "\r\n0:00:0"), 0) << text;  // a few milliseconds or seconds after load
  EXPECT_NE(text.find(" CDEBUG_LOG::startDebugLog()\r\n\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" AEFX::AEFX()=0x0000beef\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" VCL::SEEK 3:2:240"), std::string::npos) << text;

  log.stopDebugLog();
  text = test::ReadDebugLogFile();
  const std::string stop = " CDEBUG_LOG::stopDebugLog()\r\n";
  ASSERT_GE(text.size(), stop.size());
  EXPECT_EQ(text.substr(text.size() - stop.size()), stop) << text;
  // Once stopped, the log rejects entries with -1 instead of a length.
  EXPECT_EQ(log.LogWide(L"off"), -1);

  // The first run left AEFX entries in the file, so their absence after this start proves the
  // truncation.
  ASSERT_TRUE(log.startDebugLog());
  log.FlushDebugLog();
  text = test::ReadDebugLogFile();
  EXPECT_EQ(text.find("AEFX"), std::string::npos) << text;
  EXPECT_NE(text.find(" CDEBUG_LOG::startDebugLog()\r\n"), std::string::npos) << text;
  log.stopDebugLog();
}

TEST(DebugLogFile, Win32FailuresNameTheObjectAndTheError) {
  test::PrivateTempFolder();
  ASSERT_TRUE(DebugLog().startDebugLog());
  // Sets a known code, 2, right before the call that has to report it.
  SetLastError(ERROR_FILE_NOT_FOUND);
  LogLastError(L"OpenEventW", L"$EVT.Q3Tavo1.00@KeStRiN$4");
  DebugLog().FlushDebugLog();
  const std::string text = test::ReadDebugLogFile();
  DebugLog().stopDebugLog();
  EXPECT_NE(text.find(" OpenEventW($EVT.Q3Tavo1.00@KeStRiN$4) failed, error 2"), std::string::npos) << text;
}

}  // namespace
}  // namespace q3t::plugin
