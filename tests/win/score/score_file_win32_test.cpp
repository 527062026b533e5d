// The Windows score opener: the reader through real files, and the sharing the open asks for.
#include "plugin/score/win32/score_file_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/score/fake_link_sys.h"

namespace q3t {
namespace {

// Runs ReadScoreMasterTrack and Win32ScoreOpener on real files, a pipe and the null device. The
// fixture writes a score text to path_, and Read opens it with Record as the failure callback,
// which collects the failed call and its error code in failures_. Tests can so check why an open
// was refused and not only that no points came back. TearDown deletes the file and checks the
// balance of the fake link system.
struct Failure {
  std::wstring call;
  uint32_t error;
};

// The context is the failures_ vector that Read hands to the opener; the unnamed third argument is
// ignored.
void Record(void* context, const wchar_t* call, const wchar_t*, uint32_t error) {
  static_cast<std::vector<Failure>*>(context)->push_back({call, error});
}

class Win32ScoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t dir[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
    // The process id keeps test programs running side by side off each other's file.
    path_ = std::wstring(dir) + L"q3t_score_" + std::to_wstring(GetCurrentProcessId()) + L".vsqx";
  }
  void TearDown() override {
    DeleteFileW(path_.c_str());
    EXPECT_TRUE(sys_.Balanced());
  }

  void Write(const std::string& text) {
    // Shared with nobody while it is written, and closed before any Read, which would otherwise be
    // refused because of the open writer.
    HANDLE h =
        CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(h);
  }

  // Each call makes a new opener, but failures_ and state_ carry over, so a test that reads twice
  // clears failures_ in between.
  ScoreTempoPoints Read() {
    Win32ScoreOpener files(Record, &failures_);
    return ReadScoreMasterTrack(files, path_.c_str(), sys_, state_);
  }

  std::wstring path_;
  std::vector<Failure> failures_;
  test::ScoreLinkSys sys_;
  MusicalTimeState state_;
};

TEST_F(Win32ScoreFileTest, ReadsAFileLargerThanOneBufferWithRepositioning) {
  // The points come after a long stretch, so each section reads past several buffers and then
  // goes back to the start of the master track.
  std::string text = "<masterTrack><resolution>480</resolution><preMeasure>1</preMeasure>";
  text += "<comment>" + std::string(20000, 'x') + "</comment>";
  text += "<timeSig><posMes>0</posMes><nume>3</nume><denomi>4</denomi></timeSig>";
  text += "<tempo><posTick>1440</posTick><bpm>12000</bpm></tempo>";
  text += "<tempo><posTick>2880</posTick><bpm>6000</bpm></tempo></masterTrack>";
  Write(text);
  const ScoreTempoPoints got = Read();
  ASSERT_EQ(got.nCount, 2u);
  // At 480 ticks a quarter, one 3/4 pre-measure lasts 3 * 480 = 1440 ticks. The tempo at 1440
  // therefore lands on tick 0 and the one at 2880 on 1440, scaled by 32 to 46080. A bpm of 6000
  // comes out as 60000.
  EXPECT_EQ(got.aPoints[0].nTick, 0);
  EXPECT_EQ(got.aPoints[1].nTick, 1440 * 32);
  EXPECT_EQ(got.aPoints[1].nTempo, 60000);
  EXPECT_EQ(state_.MeasureTable[0].numerator, 3);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(Win32ScoreFileTest, AFileOpenForWritingIsNotRead) {
  Write("<masterTrack><tempo><posTick>0</posTick><bpm>12000</bpm></tempo>");
  // Filled with a recognisable numerator, so that an untouched table can be told from one the
  // reader has reset.
  for (MeasureEntry& e : state_.MeasureTable) e = {2, 1};
  // The writer itself shares reading and writing, so the refusal can only come from the opener not
  // tolerating a writer.
  HANDLE writer = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const ScoreTempoPoints got = Read();
  CloseHandle(writer);
  EXPECT_EQ(got.nCount, 0u);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].call, L"CreateFileW");
  EXPECT_EQ(failures_[0].error, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(state_.MeasureTable[0].numerator, 2);  // not opened: the table is left alone

  failures_.clear();
  // The text has no closing masterTrack tag, and its single tempo still counts.
  EXPECT_EQ(Read().nCount, 1u);  // once the writer is gone
}

TEST_F(Win32ScoreFileTest, WritersAreDeniedWhileTheFileIsOpen) {
  Write("<masterTrack/>");
  Win32ScoreOpener files;
  std::unique_ptr<ScoreFile> open = files.Open(path_.c_str());
  ASSERT_NE(open, nullptr);
  // The reverse order of the test above: the opener holds the file first, and its share mode turns
  // the later writer away.
  HANDLE writer = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  HANDLE reader = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);  // other readers are welcome
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

// A path that names a device or a pipe is refused at the open: a read from a pipe whose other end
// never writes would never return.
TEST_F(Win32ScoreFileTest, OnlyRegularFilesAreRead) {
  const std::wstring pipe = L"\\\\.\\pipe\\q3t_score_" + std::to_wstring(GetCurrentProcessId());
  // Outbound from the server, so a client may open it for reading and the refusal has to come from
  // the file type, not from access rights.
  HANDLE server =
      CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const std::wstring& device : {pipe, std::wstring(L"NUL"), std::wstring(L"\\\\.\\NUL")}) {
    path_ = device;
    failures_.clear();
    const ScoreTempoPoints got = Read();
    EXPECT_EQ(got.nCount, 0u);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].error, static_cast<uint32_t>(ERROR_BAD_FILE_TYPE));
  }
  CloseHandle(server);
  // Keeps TearDown from calling DeleteFileW on a device name.
  path_.clear();
}

TEST_F(Win32ScoreFileTest, MissingFileIsLogged) {
  // SetUp only builds the path, so without a Write there is no file to open.
  const ScoreTempoPoints got = Read();
  EXPECT_EQ(got.nCount, 0u);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace q3t
