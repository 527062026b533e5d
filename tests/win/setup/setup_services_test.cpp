// The installer's services on real files and the real registry under Wine: the version-aware copy,
// removal, the plug-in list file with its backup, the plug-in folder table and the registry readers.
// Sources are files beside this program (the simulated editors of several versions); destinations
// live in a folder of their own, removed at the end.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "setup/core/setup_names.h"
#include "setup/core/setup_rules.h"
#include "setup/win32/plugin_registration.h"
#include "setup/win32/rewire_registration.h"
#include "setup/win32/setup_dialog.h"
#include "setup/win32/setup_system.h"

namespace q3t::setup {
namespace {

// Callers append a file name straight to the result, so it has to end in a backslash.
std::wstring Bin() { return SetupFolderPath(L""); }

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// depends on the content has to check for that first.
std::string ReadAll(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
// Binary mode keeps "\r\n" and zero bytes as given. The stream closes on return, so the file is
// complete before a caller sets its time or reads it back.
void WriteAll(const std::wstring& path, const std::string& data) {
  std::ofstream f(path.c_str(), std::ios::binary | std::ios::trunc);
  f << data;
}
// Widens each character by a zero high byte, so "A" becomes the bytes 41 00. This holds for ASCII
// only, and no byte order mark is added. The braced list is what lets the zero byte be appended.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out;
}
// A failed ASSERT in here leaves only this helper; the calling test goes on.
void SetWriteTime(const std::wstring& path, uint64_t t) {
  HANDLE f =
      CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // FILETIME holds the low half first, so the 64-bit value is split into its low and then its high
  // 32 bits.
  FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  SetFileTime(f, nullptr, nullptr, &ft);
  CloseHandle(f);
}
// Joins the two halves into one number of 100 ns units that can be compared and shifted. A missing
// file gives 0, because the structure starts zeroed.
uint64_t WriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d);
  return (uint64_t{d.ftLastWriteTime.dwHighDateTime} << 32) | d.ftLastWriteTime.dwLowDateTime;
}

// Gives each test an empty folder and removes it afterwards. The folder name is fixed, so two runs
// at the same time under one user would disturb each other.
class SetupServices : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = std::wstring(temp) + L"q3t-setup-test";
    // A run that was stopped before TearDown leaves its files behind, and they would change what
    // the next test finds.
    Clean();
    CreateDirectoryW(dir_.c_str(), nullptr);
  }
  void TearDown() override { Clean(); }
  // Empties one level only: a subfolder would survive DeleteFileW and keep RemoveDirectoryW from
  // working, so tests put plain files here. The "." and ".." entries also pass through the loop,
  // where the delete simply fails.
  void Clean() {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((dir_ + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring p = dir_ + L"\\" + d.cFileName;
        // DeleteFileW refuses a read-only file, and some tests leave one.
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(p.c_str());
      } while (FindNextFileW(h, &d));
      // The search handle keeps the folder open, so it is closed before the folder is removed.
      FindClose(h);
    }
    RemoveDirectoryW(dir_.c_str());
  }
  std::wstring In(const wchar_t* name) const { return dir_ + L"\\" + name; }
  std::wstring dir_;
};

// The source is VOCALOID3.exe beside this program (file version 3.0.3.0); the destination starts as
// one of the other builds, or as the same file with another time.
TEST_F(SetupServices, InstallFileReplacesOnlyOlderFiles) {
  const std::wstring source = Bin() + L"VOCALOID3.exe";
  const std::string sourceData = ReadAll(source);
  ASSERT_FALSE(sourceData.empty());
  // Each argument packs two version parts, high word first: 3 << 16 is 3.0, so the pair is
  // 3.0.3.0. The rows below are older or newer relative to exactly this version.
  ASSERT_EQ(ReadVersion(source.c_str(), false), MakeVersion(3 << 16, 3 << 16));
  struct Case {
    const char* what;
    const wchar_t* start;  // file the destination starts as (nullptr: none)
    int64_t timeShift;     // destination time relative to the source, in FILETIME units
    bool readOnly;
    bool replaced;
  } cases[] = {
      {"missing destination", nullptr, 0, false, true},
      {"older version", L"editor-3.0.2.9\\VOCALOID3.exe", 0, false, true},
      {"newer version stays", L"editor-5.0.0.0\\VOCALOID3.exe", 0, false, false},
      {"same version, older time", L"VOCALOID3.exe", -10000000, false, true},
      {"same version, same time", L"VOCALOID3.exe", 0, false, false},
      {"same version, later time", L"VOCALOID3.exe", 10000000, false, false},
      {"read-only older version", L"editor-3.0.2.9\\VOCALOID3.exe", 0, true, true},
  };
  for (const Case& c : cases) {
    const std::wstring dest = In(L"dest.exe");
    // The destination may still be read-only from an earlier row or run, which would make the
    // delete and then the copy fail.
    SetFileAttributesW(dest.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(dest.c_str());
    std::string before;
    if (c.start != nullptr) {
      ASSERT_TRUE(CopyFileW((Bin() + c.start).c_str(), dest.c_str(), FALSE)) << c.what;
      // Same content, other time: mark it so that a replacement shows.
      if (std::wstring(c.start) == L"VOCALOID3.exe")
        WriteAll(dest, sourceData.substr(0, sourceData.size() - 1) + "#");
      // The time is set after the content, since writing moves it to now. A shift of -10000000
      // units of 100 ns is one second earlier; the unsigned cast wraps, so adding it subtracts.
      SetWriteTime(dest, WriteTime(source) + static_cast<uint64_t>(c.timeShift));
      // Read-only comes last, because the file could not be rewritten once it is set.
      if (c.readOnly) SetFileAttributesW(dest.c_str(), FILE_ATTRIBUTE_READONLY);
      before = ReadAll(dest);
    }
    // Starting at 7 instead of 0 shows that InstallFile adds to the caller's total and does not
    // overwrite it.
    uint64_t bytes = 7;
    wchar_t installed[kMaxPath] = {};
    // True is expected in every row: leaving a newer file in place counts as success, so only the
    // content tells whether a copy took place.
    EXPECT_TRUE(InstallFile(L"dest.exe", &bytes, nullptr, kLocationAbsolute, dir_.c_str(), L"VOCALOID3.exe",
                            0, installed))
        << c.what;
    EXPECT_EQ(std::wstring(installed), dest) << c.what;
    const std::string after = ReadAll(dest);
    EXPECT_EQ(after, c.replaced ? sourceData : before) << c.what;
    EXPECT_EQ(bytes, 7 + after.size()) << c.what << ": the file left in place is counted";
    // The attribute of the old file must neither block the copy nor carry over to the new file.
    if (c.replaced) {
      EXPECT_EQ(GetFileAttributesW(dest.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << c.what;
    }
  }
}

// Before anything changes, every source is checked: present, a regular file, readable, and with a
// version resource where the run reads one.
TEST_F(SetupServices, UnusableSourcesAreNamedBeforeAnyChange) {
  // Sources are looked up beside this program: the cases make their own there and remove them.
  const std::wstring text = Bin() + L"q3t-plain.txt";
  const std::wstring folder = Bin() + L"q3t-folder.dll";
  WriteAll(text, "no version resource here");
  CreateDirectoryW(folder.c_str(), nullptr);
  struct Case {
    const wchar_t* source;
    bool needsVersion;
    bool usable;
  } cases[] = {
      {L"VOCALOID3.exe", true, true},    {L"q3t-plain.txt", false, true},
      {L"q3t-plain.txt", true, false},   {L"no-such-source.dll", false, false},
      {L"q3t-folder.dll", false, false},
  };
  for (const Case& c : cases) {
    FileTransaction t(0);
    t.Add(L"dest.dll", kLocationAbsolute, dir_.c_str(), c.source, 0, true, c.needsVersion);
    const std::wstring missing = t.MissingSources();
    EXPECT_EQ(missing.empty(), c.usable) << c.source;
    if (!c.usable) {
      EXPECT_NE(missing.find(c.source), std::wstring::npos) << c.source;
    }
  }
  // One line per source, however many files come from it.
  FileTransaction t(0);
  for (const wchar_t* name : {L"a.dll", L"b.dll", L"c.dll"})
    t.Add(name, kLocationAbsolute, dir_.c_str(), L"no-such-source.dll", 0, true, true);
  EXPECT_EQ(t.MissingSources(), L"  no-such-source.dll\n");
  EXPECT_FALSE(IsPlainFile(In(L"a.dll").c_str())) << "checking changes nothing";
  DeleteFileW(text.c_str());
  RemoveDirectoryW(folder.c_str());
}

// A run of several files: each changed one is staged and swapped in, nothing is left beside them,
// folders the run needed are made and reported, unchanged files are only counted.
TEST_F(SetupServices, TransactionReplacesFilesAndLeavesNothingBeside) {
  const std::wstring source = Bin() + L"VOCALOID3.exe";
  const std::string sourceData = ReadAll(source);
  ASSERT_TRUE(CopyFileW((Bin() + L"editor-3.0.2.9\\VOCALOID3.exe").c_str(), In(L"old.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((Bin() + L"editor-5.0.0.0\\VOCALOID3.exe").c_str(), In(L"newer.exe").c_str(), FALSE));
  const std::string newer = ReadAll(In(L"newer.exe"));
  const std::wstring sub = dir_ + L"\\made\\deeper";
  FileTransaction t(0);
  t.Add(L"old.exe", kLocationAbsolute, dir_.c_str(), L"VOCALOID3.exe", 0, true, true);
  t.Add(L"newer.exe", kLocationAbsolute, dir_.c_str(), L"VOCALOID3.exe", 0, true, true);
  t.Add(L"fresh.exe", kLocationAbsolute, sub.c_str(), L"VOCALOID3.exe", 0, false, true);
  ASSERT_TRUE(t.MissingSources().empty());
  ASSERT_EQ(t.Run(nullptr), FileTransaction::Result::kDone);
  EXPECT_EQ(ReadAll(In(L"old.exe")), sourceData);
  EXPECT_EQ(ReadAll(In(L"newer.exe")), newer);
  EXPECT_EQ(ReadAll(sub + L"\\fresh.exe"), sourceData);
  EXPECT_EQ(t.InstalledBytes(), sourceData.size() + newer.size()) << "only counted files";
  ASSERT_EQ(t.CreatedFolders().size(), 2u);
  EXPECT_EQ(t.CreatedFolders()[0], dir_ + L"\\made");
  EXPECT_EQ(t.CreatedFolders()[1], sub);
  for (const wchar_t* left :
       {L"old.exe.q3tnew", L"old.exe.q3told", L"old.exe.000", L"made\\deeper\\fresh.exe.q3tnew"})
    EXPECT_FALSE(IsPlainFile(In(left).c_str())) << left;
  DeleteFileW((sub + L"\\fresh.exe").c_str());
  RemoveDirectoryW(sub.c_str());
  RemoveDirectoryW((dir_ + L"\\made").c_str());
}

TEST_F(SetupServices, RemoveFileAndFileFacts) {
  const std::wstring f = In(L"gone.txt");
  WriteAll(f, "12345");
  SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(FileSizeOf(f.c_str()), 5u);
  EXPECT_TRUE(IsPlainFile(f.c_str()));
  EXPECT_TRUE(RemoveFile(f.c_str(), false));  // read-only is cleared first
  EXPECT_FALSE(IsPlainFile(f.c_str()));
  EXPECT_TRUE(RemoveFile(f.c_str(), true));  // nothing to remove
  EXPECT_FALSE(IsPlainFile(dir_.c_str()));   // a folder is not a plain file
  EXPECT_EQ(FileSizeOf(dir_.c_str()), 0u);
  // The file was removed above, so this checks that a missing file has version 0.
  EXPECT_EQ(ReadVersion(f.c_str(), true), 0u);
}

// A path of 259 characters is the longest: one more is refused, never cut.
TEST_F(SetupServices, PathsStayBelow260Characters) {
  wchar_t out[kMaxPath];
  // The full path adds a backslash and the five characters of "x.dll", hence folder + 6. A folder
  // of 253 characters gives 259 and passes; 254 gives 260 and is refused.
  for (size_t folder = 250; folder <= 256; ++folder) {
    const std::wstring sub = L"C:\\" + std::wstring(folder - 3, L'a');
    const bool ok = ResolveInstallPath(out, kLocationAbsolute, sub.c_str(), L"x.dll", false);
    EXPECT_EQ(ok, folder + 6 < kMaxPath) << folder;
    // The buffer is looked at only after success; nothing is expected of it after a refusal.
    if (ok) {
      EXPECT_EQ(static_cast<size_t>(lstrlenW(out)), folder + 6);
    }
  }
}

std::wstring ListPath(const std::wstring& dir) { return dir + L"\\VstPluginInfo.dat"; }

TEST_F(SetupServices, PluginListFileKeepsItsBackup) {
  const std::wstring list = ListPath(dir_);
  const std::wstring backup = In(L"VstPluginInfo.org");
  const uint64_t v = MakeVersion(1 << 16, 0);
  // Missing: nothing is created.
  EXPECT_EQ(EditPluginListFile(list.c_str(), v, false), ListEdit::kNoList);
  EXPECT_FALSE(IsPlainFile(list.c_str()));
  // Empty: nothing to edit, left alone.
  WriteAll(list, "");
  EXPECT_EQ(EditPluginListFile(list.c_str(), v, false), ListEdit::kUnchanged);
  EXPECT_FALSE(IsPlainFile(backup.c_str()));
  // Unchanged: neither the list nor a backup is written.
  const std::string current =
      Utf16("PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=1000~a=1;\r\n");
  WriteAll(list, current);
  const uint64_t earlier = WriteTime(list) - 100000000;  // 10 s before now
  SetWriteTime(list, earlier);
  EXPECT_EQ(EditPluginListFile(list.c_str(), v, false), ListEdit::kUnchanged);
  EXPECT_EQ(WriteTime(list), earlier);
  EXPECT_FALSE(IsPlainFile(backup.c_str()));
  // Changed: the old list becomes the backup, an odd last byte is not text and is dropped.
  const std::string original =
      Utf16("PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0100~a=1;\r\n");
  WriteAll(list, original + "x");
  EXPECT_EQ(EditPluginListFile(list.c_str(), v, false), ListEdit::kWritten);
  EXPECT_EQ(ReadAll(list), current);
  EXPECT_EQ(ReadAll(backup), original + "x");
  // A later edit keeps the first backup: the user's list from before the first edit.
  WriteAll(list, Utf16("PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0900~a=1;\r\n"));
  EXPECT_EQ(EditPluginListFile(list.c_str(), v, false), ListEdit::kWritten);
  EXPECT_EQ(ReadAll(list), current);
  EXPECT_EQ(ReadAll(backup), original + "x");
  EXPECT_FALSE(IsPlainFile(In(L"VstPluginInfo.q3tnew").c_str()));
}

// A list that cannot be replaced stays as it was, and so does its backup.
TEST_F(SetupServices, PluginListThatCannotBeReplacedStaysAsItWas) {
  const std::wstring list = ListPath(dir_);
  const std::wstring backup = In(L"VstPluginInfo.org");
  const uint64_t v = MakeVersion(1 << 16, 0);
  const std::string old =
      Utf16("PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0100~a=1;\r\n");
  enum Hold { kReadOnly, kHeldWithoutDeleteSharing, kFolder };
  for (Hold hold : {kReadOnly, kHeldWithoutDeleteSharing, kFolder}) {
    SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(list.c_str());
    RemoveDirectoryW(list.c_str());
    WriteAll(backup, "the first backup");
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (hold == kFolder) {
      CreateDirectoryW(list.c_str(), nullptr);
    } else {
      WriteAll(list, old);
      if (hold == kReadOnly) SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_READONLY);
      if (hold == kHeldWithoutDeleteSharing)
        holder = CreateFileW(list.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    EXPECT_EQ(EditPluginListFile(list.c_str(), v, false), ListEdit::kNotReplaced) << hold;
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    if (hold != kFolder) {
      EXPECT_EQ(ReadAll(list), old) << hold;
    }
    EXPECT_EQ(ReadAll(backup), "the first backup") << hold;
    EXPECT_FALSE(IsPlainFile(In(L"VstPluginInfo.q3tnew").c_str())) << hold;
  }
  RemoveDirectoryW(list.c_str());
}

TEST_F(SetupServices, PluginFolderTableAndRegistryReaders) {
  // Generation 7: a 3-character folder is taken, a 2-character one is not.
  HKEY key = nullptr;
  const std::wstring vst = L"SOFTWARE\\VOCALOID7\\COMMON\\VST_PLUGINS";
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, vst.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  struct Case {
    const wchar_t* value;
    bool found;
  } cases[] = {{L"D:\\", true}, {L"D:", false}, {L"", false}, {L"E:\\Plugins", true}};
  for (const Case& c : cases) {
    // The size is in bytes and includes the terminator: "D:\" is 3 characters, so (3 + 1) * 2 = 8.
    RegSetValueExW(key, L"VST_PLUGINS_PATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value),
                   static_cast<DWORD>((lstrlenW(c.value) + 1) * sizeof(wchar_t)));
    // The lookups below are checked against the table, so it is filled again after each change of
    // the value. The second row also shows that a refill clears what the first row had found.
    FillPluginFolderTable();
    EXPECT_EQ(pluginFolders[7 - kFirstGeneration].found, c.found) << c.value;
    EXPECT_EQ(IsGenerationServed(7), c.found) << c.value;
    const std::wstring folder = PluginFolderOf(7);
    if (c.found) {
      EXPECT_EQ(folder, c.value);
    } else {
      // Without a usable registry value the folder falls back to a default path below the
      // generation's editor folder.
      EXPECT_NE(folder.find(L"\\VOCALOID7\\Editor\\VSTPlugins\\"), std::wstring::npos) << folder.c_str();
    }
  }
  RegCloseKey(key);
  // RegDeleteKeyW does not remove a key that has subkeys, so the deepest goes first.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, vst.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VOCALOID7\\COMMON");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VOCALOID7");
  // The table outlives this test, so it is filled once more to drop the folder of the deleted key.
  // Generations 3 and 4 are served although the test registers nothing for them.
  FillPluginFolderTable();
  EXPECT_FALSE(IsGenerationServed(7));
  EXPECT_TRUE(IsGenerationServed(3));
  EXPECT_TRUE(IsGenerationServed(4));
  EXPECT_NE(std::wstring(PluginFolderOf(3)).find(L"\\VOCALOID3\\VSTPlugins\\"), std::wstring::npos);

  // InstallDirectory, read in the 64-bit view.
  const wchar_t* sub = L"SOFTWARE\\q3t-setup-test";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t folder[] = L"C:\\Sonar";
  // Leaves the terminator out of the stored value: 9 wide characters are 18 bytes, and 16 are
  // written. The reader has to end the string itself and report 8 characters.
  RegSetValueExW(key, L"InstallDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                 sizeof folder - 2);
  wchar_t out[kMaxPath];
  EXPECT_EQ(ReadInstallDirectory(HKEY_LOCAL_MACHINE, sub, out), 8u) << "the terminator is forced";
  EXPECT_STREQ(out, L"C:\\Sonar");
  // The buffer still holds the previous answer, so this also shows that a failed read empties it.
  EXPECT_EQ(ReadInstallDirectory(HKEY_LOCAL_MACHINE, L"SOFTWARE\\q3t-no-such-key", out), 0u);
  EXPECT_STREQ(out, L"");
  RegCloseKey(key);
  // The key was created in the 64-bit view and has to be deleted there; a 32-bit program would
  // otherwise look in its own view.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, sub, KEY_WOW64_64KEY, 0);
}

TEST_F(SetupServices, HostProductAndSiblingSetting) {
  // Has to run before is64BitWindows is read for the registry view below.
  DetectWindowsBitness();
  HKEY key = nullptr;
  const REGSAM view = is64BitWindows ? KEY_WOW64_64KEY : 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRegisteredApplicationsKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t data[] = L"Software\\PORTA\\Capabilities";
  auto set = [&](const wchar_t* name) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
  };
  set(L"PORTA Song Crafter MX2");
  // With only the MX2 name present the answer is no, and it turns to yes once the MX name is added
  // beside it. The shorter name being a prefix of the longer one is not enough.
  EXPECT_FALSE(DetectHostProduct()) << "the later edition";
  set(L"PORTA Song Crafter MX");
  EXPECT_TRUE(DetectHostProduct());
  // Only the two values are removed. The key may have existed before the test, with entries of
  // other programs.
  RegDeleteValueW(key, L"PORTA Song Crafter MX");
  RegDeleteValueW(key, L"PORTA Song Crafter MX2");
  RegCloseKey(key);

  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kSiblingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  // The setting is on when the value has exactly four bytes and they are not all zero: 00 01 00 00
  // is on, while 01 00 and 01 00 00 00 00 are off because of their length. The strings carry
  // explicit lengths because they contain zero bytes.
  struct Case {
    DWORD type;
    std::string bytes;
    bool on;
  } cases[] = {{REG_DWORD, std::string("\1\0\0\0", 4), true},
               {REG_BINARY, std::string("\0\1\0\0", 4), true},  // the type does not matter
               {REG_DWORD, std::string("\0\0\0\0", 4), false},
               {REG_BINARY, std::string("\1\0", 2), false},
               {REG_BINARY, std::string("\1\0\0\0\0", 5), false}};
  for (const Case& c : cases) {
    RegSetValueExW(key, kSiblingNameValue, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                   static_cast<DWORD>(c.bytes.size()));
    EXPECT_EQ(ReadSiblingNameSetting(), c.on) << c.bytes.size();
  }
  RegCloseKey(key);
  RegDeleteKeyW(HKEY_CURRENT_USER, kSiblingKey);
  // With the key gone the setting reads as off.
  EXPECT_FALSE(ReadSiblingNameSetting());
}

}  // namespace
}  // namespace q3t::setup
