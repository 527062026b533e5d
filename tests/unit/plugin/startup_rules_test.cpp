#include "plugin/base/startup.h"

#include <gtest/gtest.h>

#include <string>

namespace q3t::plugin {
namespace {

TEST(HostIdentity, NamesFollowTheGeneration) {
  HostIdentity id;
  BuildHostIdentity(4, id);
  EXPECT_EQ(id.nGeneration, 4u);
  EXPECT_STREQ(id.szProduct, L"VOCALOID4");
  EXPECT_STREQ(id.szExeName, L"VOCALOID4.exe");
  EXPECT_STREQ(id.szRegistryRoot, L"SOFTWARE\\VOCALOID4");
  EXPECT_STREQ(id.szTitlePrefix, L"VOCALOID4 Editor -");
  EXPECT_STREQ(id.szAudioModule, L"DSCL4.dll");
}

TEST(HostIdentity, TheEditorIsRecognisedByTheEndOfItsPathInAnyCase) {
  const std::wstring longFolder(250, L'x');
  // The bare 13-character name is the shortest path that can match; the 12-character one must be
  // refused without reading before its start. In the long paths, 3 + 242 + 1 + 13 gives 259, the
  // longest accepted, and one more folder character turns a correct ending into a refusal.
  const struct {
    uint32_t generation;
    std::wstring path;
    bool editor;
  } cases[] = {
      {4, L"C:\\Program Files\\VOCALOID4\\VOCALOID4.exe", true},
      {3, L"D:\\v\\vocaloid3.EXE", true},
      {3, L"VOCALOID3.exe", true},  // 13 characters
      {3, L"OCALOID3.exe", false},
      {3, L"C:\\tools\\scanhost.exe", false},
      {3, L"C:\\VOCALOID4\\VOCALOID4.exe", false},                           // another generation's editor
      {3, L"C:\\" + longFolder.substr(0, 242) + L"\\VOCALOID3.exe", true},   // 259 characters
      {3, L"C:\\" + longFolder.substr(0, 243) + L"\\VOCALOID3.exe", false},  // 260 characters
  };
  for (const auto& c : cases) {
    HostIdentity id;
    BuildHostIdentity(c.generation, id);
    EXPECT_EQ(HostIsEditor(c.path.c_str(), id), c.editor) << c.path.size();
  }
  HostIdentity id;
  BuildHostIdentity(3, id);
  EXPECT_FALSE(HostIsEditor(nullptr, id));
}

TEST(VersionCheck, OldEditorsAndTheEarlyFourthGenerationGetTheWarning) {
  const struct {
    ProductVersion version;
    uint32_t message;
  } cases[] = {
      {{3, 0, 2, 9}, kMsgEditorTooOld},
      {{3, 0, 3, 0}, 0},
      {{0, 0, 0, 0}, kMsgEditorTooOld},
      {{2, 9, 9, 99}, kMsgEditorTooOld},
      {{3, 1, 0, 0}, 0},
      {{4, 0, 0, 0}, kMsgEditorTooOld},
      {{4, 0, 0, 65}, kMsgEditorTooOld},
      {{4, 0, 0, 66}, 0},
      {{4, 0, 1, 0}, 0},
      {{4, 1, 0, 0}, 0},
      {{5, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionCheckMessage(c.version), c.message)
        << c.version.major << "." << c.version.minor << "." << c.version.build << "." << c.version.revision;
  }
}

TEST(VersionCheck, VendorVersionWeighsTheFourFields) {
  // A first field of 1 gives 1000, so here 2000 comes from the 2 and 506 from the rest.
  EXPECT_EQ(VendorVersionOf({2, 5, 0, 6}), 2506);
  EXPECT_EQ(VendorVersionOf({1, 0, 0, 0}), 1000);
  EXPECT_EQ(VendorVersionOf({0, 0, 0, 0}), 0);
}

TEST(Edition, SiblingNamesUnlessTheUserKeepsTheReWireNames) {
  // A value that could not be read counts like 0, so an installed product still gets the sibling
  // names. Without the installation the answer is false whatever the value says.
  const struct {
    bool installed, valueRead;
    uint32_t value;
    bool sibling;
  } cases[] = {
      {true, true, 1, false}, {true, false, 0, true},   {false, true, 1, false},
      {true, true, 0, true},  {false, false, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SiblingNaming(c.installed, c.valueRead, c.value), c.sibling);
}

TEST(Edition, BrandVariantComesFromTheProductLineValueNames) {
  struct Line {
    const wchar_t* subkey;
    const wchar_t* value;
  };
  // Subkey and value name must both match: "Other" with sc_mix and Song_Crafter with x_mix each
  // leave 0. In the first row the walk ends at the second line with variant 2, so the third is
  // never offered.
  const struct {
    std::vector<Line> lines;
    uint32_t variant;
    size_t offered;  // subkeys looked at before the walk stopped
  } cases[] = {
      {{{L"Song_Crafter_2014", L"sc_2014_mix"},
        {L"song_crafter_premium", L"scp_2015"},
        {L"Song_Crafter_X", L"sc_mix"}},
       2,
       2},
      {{{L"Song_Crafter", L"sc_mix"}}, 1, 1},
      {{{L"Song_Crafter", L"x_mix"}}, 0, 1},
      {{{L"Song_Crafter_A", L"sc_mix"}, {L"Song_Crafter_B", L"scxx"}}, 2, 2},  // a later match replaces
      {{{L"Other", L"sc_mix"}}, 0, 1},
      {{{L"Song_Crafter", L"SC_MIX"}}, 1, 1},
      {{{L"Song_Crafter", L"sc_mi"}}, 2, 1},
      {{}, 0, 0},
  };
  for (const auto& c : cases) {
    BrandVariantChooser chooser;
    size_t offered = 0;
    for (const Line& line : c.lines) {
      // Counted before the offer, so the line that ends the walk is included.
      ++offered;
      if (!chooser.Offer(line.subkey, line.value)) break;
    }
    EXPECT_EQ(chooser.Variant(), c.variant);
    EXPECT_EQ(offered, c.offered);
  }
}

}  // namespace
}  // namespace q3t::plugin
