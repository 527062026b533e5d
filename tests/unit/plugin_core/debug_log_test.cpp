// The debug log on a virtual clock, with files kept in memory.
#include "plugin/base/debug_log.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace q3t::plugin {
namespace {

// Outlives its closing, so tests can read the text and the closed mark afterwards.
struct MemoryFile {
  std::wstring path;
  std::string text;
  bool closed = false;
  int flushes = 0;
};

// Tests declare this before the log, so it is destroyed after it: the log's destructor still
// writes and closes through it.
class FakeLogSys final : public DebugLogSys {
 public:
  // Starts away from 0, so a log that stamped raw ticks instead of elapsed time would show five
  // seconds too many.
  uint32_t now = 5000;
  std::wstring tempFolder = L"C:\\Temp\\";
  bool tempFails = false;  // GetTempPathW reports 0
  bool openFails = false;
  // Held by pointer because the file's address serves as the handle, and it must not move when the
  // vector grows.
  std::vector<std::unique_ptr<MemoryFile>> files;

  uint32_t TickCount() noexcept override { return now; }
  uint32_t TempPath(wchar_t* buffer, uint32_t capacity) noexcept override {
    if (tempFails) return 0;
    // Follows GetTempPathW: a buffer that is too small gets the needed size with the terminator,
    // success gives the length without it. The caller must therefore compare the result with its
    // capacity.
    if (tempFolder.size() + 1 > capacity) return static_cast<uint32_t>(tempFolder.size() + 1);
    std::wmemcpy(buffer, tempFolder.c_str(), tempFolder.size() + 1);
    return static_cast<uint32_t>(tempFolder.size());
  }
  void* OpenFile(const wchar_t* path) noexcept override {
    if (openFails) return nullptr;
    // Each opening adds an empty entry, even for a path used before, which is how truncation shows
    // up here.
    files.push_back(std::make_unique<MemoryFile>());
    files.back()->path = path;
    return files.back().get();
  }
  void WriteFile(void* file, const char* text, size_t length) noexcept override {
    static_cast<MemoryFile*>(file)->text.append(text, length);
  }
  void FlushFile(void* file) noexcept override { ++static_cast<MemoryFile*>(file)->flushes; }
  void CloseFile(void* file) noexcept override { static_cast<MemoryFile*>(file)->closed = true; }
  size_t ToMultiByte(const wchar_t* text, size_t length, char* out, size_t capacity) noexcept override {
    size_t n = 0;
    // Narrowing by cast is enough for the ASCII texts used here. Output stops at capacity and gets
    // no terminator, so the returned count is the length.
    for (; n < length && n < capacity; ++n) out[n] = static_cast<char>(text[n]);
    return n;
  }
};

TEST(DebugLogStamp, FormatsHoursMinutesSecondsMilliseconds) {
  // 3723004 ms is 3600000 + 120000 + 3000 + 4, hence 1:02:03.004. Hours are neither padded nor
  // wrapped at 24: the largest 32-bit count is 1193 hours with 167295 ms left over, which is
  // 2:47.295.
  struct Case {
    uint32_t ms;
    const char* text;
  } cases[] = {
      {0, "\n0:00:00.000 "},           {3723004, "\n1:02:03.004 "},        {59999, "\n0:00:59.999 "},
      {360000000, "\n100:00:00.000 "}, {0xFFFFFFFFu, "\n1193:02:47.295 "},
  };
  for (const Case& c : cases) {
    char out[32];
    const int n = FormatDebugStamp(c.ms, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.text) << c.ms;
  }
}

TEST(DebugLog, StartTruncatesAndBeginsWithStampAndStartText) {
  FakeLogSys sys;
  CDEBUG_LOG log(sys);
  // The clock moves between construction and start; the .007 in the stamp shows that counting
  // begins at construction.
  sys.now += 7;
  ASSERT_TRUE(log.startDebugLog());
  ASSERT_EQ(sys.files.size(), 1u);
  EXPECT_EQ(sys.files[0]->path, L"C:\\Temp\\Q3Tavo.log");
  EXPECT_EQ(sys.files[0]->text, "\n0:00:00.007 CDEBUG_LOG::startDebugLog()\n");
}

TEST(DebugLog, EntryAfterAnHourIsStampedFromTheLoad) {
  FakeLogSys sys;
  CDEBUG_LOG log(sys);
  ASSERT_TRUE(log.startDebugLog());
  sys.now += 3723004;
  // The result counts the message without its stamp: 15 characters up to and including 0x, plus 8
  // digits, make 23.
  EXPECT_EQ(log.LogWide(L"AEFX::AEFX()=0x%08x", 0x1234abcdu), 23);
  sys.now += 1;
  EXPECT_EQ(log.LogNarrow("VCL::PLAY delay=%ums", 250u), 21);
  // The line break belongs to the front of the stamp, so entries end without one. The start text
  // brings its own, which leaves an empty line after it.
  EXPECT_EQ(sys.files[0]->text,
            "\n0:00:00.000 CDEBUG_LOG::startDebugLog()\n"
            "\n1:02:03.004 AEFX::AEFX()=0x1234abcd"
            "\n1:02:03.005 VCL::PLAY delay=250ms");
}

TEST(DebugLog, RestartClosesWithStopEntryAndBeginsAnEmptyFileStillCountingFromTheLoad) {
  FakeLogSys sys;
  CDEBUG_LOG log(sys);
  ASSERT_TRUE(log.startDebugLog());
  sys.now += 2000;
  log.stopDebugLog();
  // An entry written while the log is off is dropped, not kept for the next file.
  EXPECT_EQ(log.LogWide(L"lost"), -1);
  sys.now += 1000;
  ASSERT_TRUE(log.startDebugLog());
  sys.now += 500;
  // The stop entry of the second file and the start entry of the third carry the same 3.500 stamp:
  // 2000 + 1000 + 500 ms since construction.
  ASSERT_TRUE(log.startDebugLog());  // a start while on restarts too
  ASSERT_EQ(sys.files.size(), 3u);
  EXPECT_TRUE(sys.files[0]->closed);
  EXPECT_EQ(sys.files[0]->text,
            "\n0:00:00.000 CDEBUG_LOG::startDebugLog()\n"
            "\n0:00:02.000 CDEBUG_LOG::stopDebugLog()\n");
  EXPECT_TRUE(sys.files[1]->closed);
  EXPECT_EQ(sys.files[1]->text,
            "\n0:00:03.000 CDEBUG_LOG::startDebugLog()\n"
            "\n0:00:03.500 CDEBUG_LOG::stopDebugLog()\n");
  EXPECT_FALSE(sys.files[2]->closed);
  EXPECT_EQ(sys.files[2]->text, "\n0:00:03.500 CDEBUG_LOG::startDebugLog()\n");
}

TEST(DebugLog, OffWritersReturnMinusOneAndCreateNoFile) {
  FakeLogSys sys;
  CDEBUG_LOG log(sys);
  EXPECT_EQ(log.LogWide(L"x=%u", 1u), -1);
  EXPECT_EQ(log.LogNarrow("x=%u", 1u), -1);
  log.FlushDebugLog();
  log.stopDebugLog();
  EXPECT_TRUE(sys.files.empty());
}

TEST(DebugLog, UnusableTemporaryFolderOrFileKeepsLoggingOff) {
  struct Case {
    const char* name;
    bool tempFails;
    std::wstring folder;
    bool openFails;
  } cases[] = {
      {"no folder", true, L"", false},
      {"folder of 248 characters", false, std::wstring(247, L'a') + L"\\", false},
      {"file cannot be opened", false, L"C:\\Temp\\", true},
  };
  for (const Case& c : cases) {
    FakeLogSys sys;
    sys.tempFails = c.tempFails;
    sys.tempFolder = c.folder;
    sys.openFails = c.openFails;
    CDEBUG_LOG log(sys);
    EXPECT_FALSE(log.startDebugLog()) << c.name;
    EXPECT_FALSE(log.IsOn()) << c.name;
    EXPECT_EQ(log.LogWide(L"x"), -1) << c.name;
    EXPECT_TRUE(sys.files.empty()) << c.name;
  }
}

TEST(DebugLog, FolderOf247CharactersIsUsed) {
  FakeLogSys sys;
  sys.tempFolder = std::wstring(246, L'a') + L"\\";
  CDEBUG_LOG log(sys);
  ASSERT_TRUE(log.startDebugLog());
  EXPECT_EQ(sys.files[0]->path, sys.tempFolder + L"Q3Tavo.log");
}

TEST(DebugLog, FlushReachesTheOpenFileAndDestructionStops) {
  FakeLogSys sys;
  {
    CDEBUG_LOG log(sys);
    ASSERT_TRUE(log.startDebugLog());
    log.FlushDebugLog();
    EXPECT_EQ(sys.files[0]->flushes, 1);
  }
  EXPECT_TRUE(sys.files[0]->closed);
  EXPECT_NE(sys.files[0]->text.find("CDEBUG_LOG::stopDebugLog()\n"), std::string::npos);
}

// The fake appends to a plain string without any lock, so whole entries depend on the log
// serialising its writes.
TEST(DebugLog, EntriesFromSeveralThreadsStayWhole) {
  FakeLogSys sys;
  CDEBUG_LOG log(sys);
  ASSERT_TRUE(log.startDebugLog());
  constexpr int kPerThread = 300;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kPerThread; ++i)
        log.LogWide(L"thread=%u entry=%u end", t, static_cast<unsigned>(i));
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string& text = sys.files[0]->text;
  size_t entries = 0;
  // The clock stands still, so every thread entry has the same stamp and can be found by fixed
  // text. The start entry lacks "thread=" and is not counted.
  for (size_t pos = text.find("\n0:00:00.000 thread="); pos != std::string::npos;
       pos = text.find("\n0:00:00.000 thread=", pos + 1)) {
    const size_t next = text.find('\n', pos + 1);
    // For the last entry next is npos; the length is then larger than the rest and substr cuts it
    // at the end of the text.
    const std::string entry = text.substr(pos, next - pos);
    EXPECT_EQ(entry.substr(entry.size() - 4), " end") << entry;
    ++entries;
  }
  EXPECT_EQ(entries, 4u * kPerThread);
}

}  // namespace
}  // namespace q3t::plugin
