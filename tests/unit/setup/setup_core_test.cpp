// Install locations, version order and the installer's small rules, on a simulated system.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "setup/core/install_paths.h"
#include "setup/core/setup_names.h"
#include "setup/core/setup_rules.h"

namespace q3t::setup {
namespace {

// A system whose folders and variables each test sets; records the folders it was asked to create.
class FakeSystem final : public PathServices {
 public:
  bool wow64 = true;
  // A name that is not in the map counts as a variable that does not exist; the same holds for
  // folders in the map below.
  std::map<std::wstring, std::wstring> environment;
  std::map<int, std::wstring> shell;
  // Setting this to an empty string makes WindowsFolder fail.
  std::wstring windows = L"C:\\Windows";
  // Keeps only the latest request; empty means that no folder was asked for since it was last
  // cleared.
  std::wstring created;

  bool Is64BitWindows() const override { return wow64; }
  bool Environment(const wchar_t* name, std::wstring& value) override {
    auto it = environment.find(name);
    // The caller's string is left as it was on failure, as in ShellFolder.
    if (it == environment.end()) return false;
    value = it->second;
    return true;
  }
  bool ShellFolder(int csidl, std::wstring& folder) override {
    auto it = shell.find(csidl);
    if (it == shell.end()) return false;
    folder = it->second;
    return true;
  }
  bool WindowsFolder(std::wstring& folder) override {
    folder = windows;
    return !windows.empty();
  }
  // Enough of GetFullPathNameW for "X:\a\..\b": each "\.." drops the folder before it.
  bool FullPath(const std::wstring& path, std::wstring& full) override {
    full = path;
    // For "X:\a\..\b" the match is at 4 and the backslash before it at 2, so five characters go
    // and "X:\b" remains. The loop repeats until no "\.." is left. Each one needs a folder in
    // front of it, since otherwise there is no earlier backslash to erase from.
    for (size_t at; (at = full.find(L"\\..")) != std::wstring::npos;) {
      const size_t before = full.rfind(L'\\', at - 1);
      full.erase(before, at + 3 - before);
    }
    return true;
  }
  void CreateFolders(const std::wstring& folder) override { created = folder; }
};

// Gives strings of an exact length for the cases around the path limit.
std::wstring Repeat(size_t n) { return std::wstring(n, L'a'); }

// An empty path gets no separator and a trailing backslash is not doubled. An empty part still
// adds one, which is why 259 characters joined with nothing are refused: the backslash would make
// 260.
TEST(JoinPath, SeparatorOnlyWhereNeededAndNeverAt260) {
  struct Case {
    std::wstring path, part;
    bool ok;
    std::wstring result;
  } cases[] = {
      {L"", L"x", true, L"x"},
      {L"C:\\", L"x", true, L"C:\\x"},
      {L"C:\\a", L"b", true, L"C:\\a\\b"},
      {L"C:\\a", L"", true, L"C:\\a\\"},
      {Repeat(250), L"bcdefghi", true, Repeat(250) + L"\\bcdefghi"},  // 250 + 8 + 1 = 259
      {Repeat(251), L"bcdefghi", false, Repeat(251)},                 // 260: refused, not cut
      {Repeat(259), L"", false, Repeat(259)},
  };
  for (const Case& c : cases) {
    // JoinPath changes its first argument in place, so it works on a copy and the row stays intact
    // for the messages.
    std::wstring p = c.path;
    EXPECT_EQ(JoinPath(p, c.part), c.ok) << c.path.size() << " + " << c.part.size();
    // Also checked after a refusal, when the path must be exactly what it was before.
    EXPECT_EQ(p, c.result);
    EXPECT_LT(p.size(), kMaxPath);
  }
}

// The set values lie on D: and the fallbacks on C:, so the result shows which source was used. The
// 64-bit locations read variables, the others the shell folders. On 32-bit Windows the 64-bit
// programs folder is refused even when its variable exists, while the 64-bit common files folder
// is not.
TEST(ResolveBaseFolder, EachLocationWithItsFallback) {
  struct Case {
    const char* what;
    int location;
    bool wow64;
    // One switch for both sources: when false, both maps stay empty and only the Windows folder is
    // known.
    bool shellAndEnvironment;  // the shell folders and variables exist
    bool ok;
    std::wstring base;
  } cases[] = {
      {"absolute", kLocationAbsolute, true, true, true, L""},
      {"64-bit programs from the variable", kLocationProgramFiles64, true, true, true, L"D:\\Programs64"},
      {"64-bit programs without the variable", kLocationProgramFiles64, true, false, true,
       L"C:\\Program Files"},
      {"64-bit programs on 32-bit Windows", kLocationProgramFiles64, false, true, false, L""},
      {"64-bit common files", kLocationCommonFiles64, true, true, true, L"D:\\Common64"},
      {"64-bit common files on 32-bit Windows still read the variable", kLocationCommonFiles64, false, true,
       true, L"D:\\Common64"},
      {"64-bit common files fallback", kLocationCommonFiles64, true, false, true,
       L"C:\\Program Files\\Common Files"},
      {"programs from the shell", kCsidlProgramFiles, true, true, true, L"D:\\Programs32"},
      {"programs fallback under WOW64", kCsidlProgramFiles, true, false, true, L"C:\\Program Files (x86)"},
      {"programs fallback on 32-bit Windows", kCsidlProgramFiles, false, false, true, L"C:\\Program Files"},
      {"common files fallback under WOW64", kCsidlProgramFilesCommon, true, false, true,
       L"C:\\Program Files (x86)\\Common Files"},
      {"common files fallback on 32-bit Windows", kCsidlProgramFilesCommon, false, false, true,
       L"C:\\Program Files\\Common Files"},
      {"system folder", kCsidlSystem, true, true, true, L"C:\\Windows\\SysWOW64"},
      {"system folder has no fallback", kCsidlSystem, true, false, false, L""},
  };
  for (const Case& c : cases) {
    // A new system for each row, so that no variable or folder carries over from the row before.
    FakeSystem system;
    system.wow64 = c.wow64;
    if (c.shellAndEnvironment) {
      system.environment = {{kEnvProgramFiles64, L"D:\\Programs64"}, {kEnvCommonFiles64, L"D:\\Common64"}};
      system.shell = {{kCsidlProgramFiles, L"D:\\Programs32"},
                      {kCsidlProgramFilesCommon, L"D:\\Common32"},
                      {kCsidlSystem, L"C:\\Windows\\SysWOW64"}};
    }
    // Text that must not survive a success. The absolute location shows this best: its base is
    // empty, so the function has to clear the string and not just leave it alone.
    std::wstring base = L"stale";
    EXPECT_EQ(ResolveBaseFolder(c.location, system, base), c.ok) << c.what;
    // After a failure the content of base is not specified here.
    if (c.ok) {
      EXPECT_EQ(base, c.base) << c.what;
    }
  }
}

TEST(ResolveBaseFolder, VariableOf260CharactersCountsAsMissing) {
  FakeSystem system;
  std::wstring base;
  system.environment[kEnvProgramFiles64] = L"D:\\" + Repeat(255);  // 258 characters + terminator fit
  ASSERT_TRUE(ResolveBaseFolder(kLocationProgramFiles64, system, base));
  EXPECT_EQ(base.size(), 258u);
  system.environment[kEnvProgramFiles64] = L"D:\\" + Repeat(256);  // needs 260 with its terminator
  // A variable that is too long is no error: the call succeeds with the fallback, and the 258
  // characters left in base from the first call must be gone.
  ASSERT_TRUE(ResolveBaseFolder(kLocationProgramFiles64, system, base));
  EXPECT_EQ(base, L"C:\\Program Files");
}

TEST(ResolveInstallPath, JoinsCreatesTheFolderAndRefusesLongPaths) {
  FakeSystem system;
  system.shell[kCsidlProgramFiles] = L"C:\\Program Files (x86)";
  std::wstring out;
  // With the flag set, the folder is requested without the file name, as the check on
  // system.created shows.
  ASSERT_TRUE(ResolveInstallPath(out, kCsidlProgramFiles, kProductFolder, L"Q3Tavo32.dll", true, system));
  EXPECT_EQ(out, L"C:\\Program Files (x86)\\Q3TavoReWireSynchronizer\\Q3Tavo32.dll");
  EXPECT_EQ(system.created, L"C:\\Program Files (x86)\\Q3TavoReWireSynchronizer");

  // Without this the folder from the first call would still be there and hide whether the second
  // call asked for one.
  system.created.clear();
  // For the absolute location the sub-folder is the complete folder. Its trailing backslash must
  // not be doubled.
  ASSERT_TRUE(ResolveInstallPath(out, kLocationAbsolute, L"E:\\VSTPlugins\\", L"q3tVst.dll", false, system));
  EXPECT_EQ(out, L"E:\\VSTPlugins\\q3tVst.dll");
  EXPECT_TRUE(system.created.empty());

  // A folder of 246 characters: + "\q3tVst.dll" makes 257 (accepted); one more folder character per step
  // up to the first refusal at 260.
  for (size_t folder = 246; folder <= 250; ++folder) {
    // "E:\" already accounts for three of the folder's characters.
    const std::wstring sub = L"E:\\" + Repeat(folder - 3);
    const bool ok = ResolveInstallPath(out, kLocationAbsolute, sub.c_str(), L"q3tVst.dll", false, system);
    // One for the separator and 10 for "q3tVst.dll".
    EXPECT_EQ(ok, folder + 1 + 10 < kMaxPath) << folder;
    if (ok) {
      EXPECT_EQ(out.size(), folder + 11);
    }
  }
}

TEST(Versions, ReplaceByVersionThenByTime) {
  const uint64_t v1 = MakeVersion(0x00010000, 0x00000000);    // 1.0.0.0
  const uint64_t v1b = MakeVersion(0x00010000, 0x00000001);   // 1.0.0.1
  const uint64_t v0_9 = MakeVersion(0x00000009, 0x00090000);  // 0.9.9.0
  struct Case {
    // The times matter only when the two versions are equal. A missing file is given as version 0
    // and time 0.
    uint64_t source, destination, sourceTime, destinationTime;
    bool replace;
  } cases[] = {
      {v1b, v1, 1, 9, true},                          // newer build wins whatever the times
      {v1, v1b, 9, 1, false},                         // an installed newer version stays
      {v1, v0_9, 0, 0, true},                         // the MS pair decides first
      {v0_9, v1, 9, 0, false}, {v1, v1, 2, 1, true},  // equal: only a strictly later source
      {v1, v1, 1, 1, false},   {v1, v1, 1, 2, false},
      {0, 0, 0, 5, false},                           // a missing source: version 0, time 0, never copied
      {0, 0, 0, 0, false},     {v1, 0, 0, 0, true},  // a missing destination
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShouldReplace(c.source, c.destination, c.sourceTime, c.destinationTime), c.replace)
        << std::hex << c.source << " over " << c.destination << " times " << c.sourceTime << "/"
        << c.destinationTime;
}

uint64_t V(unsigned a, unsigned b, unsigned c, unsigned d) { return MakeVersion(a << 16 | b, c << 16 | d); }

TEST(Versions, ListDigitsAndDisplayVersion) {
  EXPECT_EQ(PluginListVersion(V(1, 2, 3, 4)), 1234u);
  EXPECT_EQ(PluginListVersion(V(0, 9, 1, 0)), 910u);
  EXPECT_EQ(PluginListVersion(V(9, 9, 9, 9)), 9999u);
  EXPECT_EQ(PluginListVersion(V(12, 0, 0, 0)), 9999u);
  EXPECT_EQ(PluginListVersion(V(65535, 65535, 65535, 65535)), 9999u);
  EXPECT_EQ(DisplayVersionText(V(0, 9, 2, 1)), L"Beta-0.9.2.1");
  EXPECT_EQ(DisplayVersionText(V(1, 0, 0, 0)), L"1.0.0.0");
  EXPECT_EQ(DisplayVersionText(V(2, 10, 300, 4000)), L"2.10.300.4000");
  EXPECT_EQ(DisplayVersionText(0), L"");
}

// Blanks before the switch are skipped, but what remains must be exactly "-U": the case counts,
// and even one trailing blank makes it something else.
TEST(Rules, CommandLine) {
  struct Case {
    const wchar_t* line;
    bool uninstall;
  } cases[] = {{L"-U", true},   {L"  \t -U", true}, {L"-u", false}, {L"-U ", false},
               {L"-Ux", false}, {L"", false},       {L"/U", false}, {L"x -U", false}};
  for (const Case& c : cases) EXPECT_EQ(IsUninstallCommandLine(c.line), c.uninstall) << '"' << c.line << '"';
}

// The dash is the 18th character of "VOCALOID4 Editor -" and so the last one the short buffer can
// hold. Any character may stand in the digit's place, as in VOCALOIDX, but the blank after it is
// required. Case is ignored.
TEST(Rules, EditorWindowTitle) {
  struct Case {
    std::wstring title;
    bool editor;
  } cases[] = {
      {L"VOCALOID4 Editor - song.vsqx", true},
      {L"vocaloid3 editor - x", true},
      {L"VOCALOIDX Editor -", true},
      {L"VOCALOID4 Editor -", true},
      {L"VOCALOID4 Editor", false},
      {L"VOCALOID4 Editor x ", false},
      {L"VOCALOID44Editor - song", false},
      {L"TRACK EDITOR - song.vsqx", false},
  };
  for (const Case& c : cases) {
    // What GetWindowTextW with a 19-character buffer returns.
    const std::wstring seen = c.title.substr(0, 18);
    EXPECT_EQ(IsEditorWindowTitle(seen, static_cast<int>(seen.size())), c.editor) << c.title.c_str();
  }
}

TEST(Rules, HostProductSonarAndFolders) {
  // The name is compared as a prefix without case, and the character after "MX" then decides: a 1
  // or a blank is accepted, while 2 and 9 are refused as other products.
  EXPECT_TRUE(IsHostProductName(L"PORTA Song Crafter MX"));
  EXPECT_TRUE(IsHostProductName(L"porta song crafter mx"));
  EXPECT_TRUE(IsHostProductName(L"PORTA Song Crafter MX1"));
  EXPECT_TRUE(IsHostProductName(L"PORTA Song Crafter MX Lite"));
  EXPECT_FALSE(IsHostProductName(L"PORTA Song Crafter MX2"));
  EXPECT_FALSE(IsHostProductName(L"PORTA Song Crafter MX9"));
  EXPECT_FALSE(IsHostProductName(L"PORTA Song Crafter"));
  EXPECT_FALSE(IsHostProductName(L"Song Crafter MX"));

  for (const wchar_t* yes : {L"SONAR", L"Sonar X1", L"sonar 8"}) EXPECT_TRUE(IsSonarProductKey(yes)) << yes;
  for (const wchar_t* no : {L"Sona", L"Project5", L""}) EXPECT_FALSE(IsSonarProductKey(no)) << no;
  // The key must start with 6, 7 or 8 followed by a dot. "8." is enough, but "8" and "80" are not.
  for (const wchar_t* yes : {L"6.0", L"7.5", L"8.1", L"8."}) EXPECT_TRUE(IsSonarVersionKey(yes)) << yes;
  for (const wchar_t* no : {L"5.0", L"9.0", L"8", L"80", L""}) EXPECT_FALSE(IsSonarVersionKey(no)) << no;
  for (unsigned major : {12u, 17u}) EXPECT_TRUE(SonarDeWireQualifies(V(major, 0, 0, 0))) << major;
  for (unsigned major : {0u, 11u, 18u}) EXPECT_FALSE(SonarDeWireQualifies(V(major, 9, 9, 9))) << major;
  // A letter, a colon and a backslash are required, which leaves out network shares, forward
  // slashes and a bare "C:".
  for (const wchar_t* yes : {L"C:\\", L"z:\\Sonar"}) EXPECT_TRUE(IsDriveFolder(yes)) << yes;
  for (const wchar_t* no : {L"\\\\server\\share", L"C:", L"C:/x", L"1:\\x", L"\\x"})
    EXPECT_FALSE(IsDriveFolder(no)) << no;

  // Sizes are in bytes with two per character, so the first refused large size, 520, is 260
  // characters.
  EXPECT_FALSE(IsPluginFolderValueSize(0));
  EXPECT_FALSE(IsPluginFolderValueSize(6));  // 2 characters and the terminator
  EXPECT_TRUE(IsPluginFolderValueSize(8));   // 3 characters and the terminator
  EXPECT_TRUE(IsPluginFolderValueSize(519));
  EXPECT_FALSE(IsPluginFolderValueSize(520));

  // Version 3 has no Editor folder in its path; 4 and 9 do.
  EXPECT_EQ(DefaultPluginSubpath(3), L"VOCALOID3\\VSTPlugins");
  EXPECT_EQ(DefaultPluginSubpath(4), L"VOCALOID4\\Editor\\VSTPlugins");
  EXPECT_EQ(DefaultPluginSubpath(9), L"VOCALOID9\\Editor\\VSTPlugins");
}

// A quoted program ends at its closing quote, an unquoted one at the first blank. "%1" and what
// follows it give way to the second argument, so "%1 --new" becomes "A". Without a "%1" the
// existing arguments are replaced as a whole, so "-nohome" disappears. An unclosed quote or an
// empty program name fails.
TEST(Rules, BrowserCommand) {
  struct Case {
    const wchar_t* command;
    bool ok;
    const wchar_t* program;
    const wchar_t* parameters;
  } cases[] = {
      {L"\"C:\\Program Files\\Web\\web.exe\" -url \"%1\"", true, L"C:\\Program Files\\Web\\web.exe",
       L"-url \"A"},
      {L"\"C:\\b.exe\" %1 --new", true, L"C:\\b.exe", L"A"},
      {L"C:\\b.exe -nohome", true, L"C:\\b.exe", L"A"},
      {L"C:\\b.exe", true, L"C:\\b.exe", L"A"},
      {L"C:\\b.exe \t  %1", true, L"C:\\b.exe", L"A"},
      {L"\"C:\\unterminated.exe %1", false, L"", L""},
      {L"\"\" %1", false, L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring program, parameters;
    EXPECT_EQ(BrowserCommandFor(c.command, L"A", program, parameters), c.ok) << c.command;
    // A refused command says nothing about the two output strings, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(program, c.program) << c.command;
    EXPECT_EQ(parameters, c.parameters) << c.command;
  }
}

}  // namespace
}  // namespace q3t::setup
