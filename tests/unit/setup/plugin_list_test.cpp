// The plug-in list editor on real-looking and malformed lists. Every case runs in a buffer with
// exactly the reader's spare room and guard cells after it, so a write past the buffer shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/core/plugin_list.h"
#include "setup/core/setup_rules.h"

namespace q3t::setup {
namespace {

// The whole buffer is filled with this value first, so the spare cells hold it as well as the
// guard cells, and the zero expected after the text is there only if the editor wrote it.
constexpr char16_t kGuard = 0xBEEF;
constexpr size_t kGuards = 64;

struct Result {
  std::u16string text;
  bool changed;
};

// The text as EditPluginList reads it: size/2 code units plus the 16 spare ones, then guard cells.
Result Edit(const std::u16string& in, uint64_t version, bool sibling, size_t spare = kPluginListSpare) {
  std::vector<char16_t> buffer(in.size() + spare + kGuards, kGuard);
  std::copy(in.begin(), in.end(), buffer.begin());
  // Goes in as the input's length and comes back as the length of the edited text. Nothing
  // terminates the input itself; the editor is told its length and the capacity.
  size_t length = in.size();
  PluginListEdit edit;
  edit.fileVersion = version;
  edit.siblingName = sibling;
  const bool changed = EditPluginListText(buffer.data(), length, in.size() + spare, edit);
  for (size_t i = in.size() + spare; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], kGuard) << "written past at " << i;
  // Strictly less, because the terminator needs one cell inside the capacity too. With a spare of
  // 1 the text can therefore not grow at all.
  EXPECT_LT(length, in.size() + spare);
  EXPECT_EQ(buffer[length], 0) << "no terminator after the text";
  // Built from the length and not up to the first zero, so zero characters inside junk input do
  // not shorten the result.
  return {std::u16string(buffer.data(), length), changed};
}

// Each char becomes one code unit, which is right for the plain ASCII literals used here.
std::u16string U(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// Packs two numbers into each 32-bit half, the first in the high 16 bits, so each must stay below
// 65536. V(1, 2, 3, 4) passes 0x00010002 and 0x00030004.
uint64_t V(unsigned a, unsigned b, unsigned c, unsigned d) { return MakeVersion(a << 16 | b, c << 16 | d); }

const uint64_t k1234 = V(1, 2, 3, 4);

// Fields end with '~' and records with ';'. Availability belongs to the line, not the record: it
// starts as unavailable, a PluginAvailable field sets it, and later records inherit it. After
// "PluginAvailable=0~FileName=a.dll~x=1;" a q3tVst.dll record without that field is therefore cut
// as well. On an UNUSED_INFO line the record goes whatever its availability.
TEST(PluginList, Edits) {
  // A version is replaced only where it follows the FileName, has exactly four digits and is
  // closed by a separator. So 0100 becomes 1234, while 010, 01000 and a 0100 at the very end of
  // the text stay.
  struct Case {
    const char* what;
    const char* in;
    // When set, both the plain and the numbered name become the ReWire name, and the key before it
    // is rewritten in its standard case. When clear, only the plain name changes, by gaining the
    // digit 3.
    bool sibling;
    const char* out;  // nullptr: unchanged
  } cases[] = {
      {"version of an available entry",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0100~UniqueID=123;\r\n", false,
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=1234~UniqueID=123;\r\n"},
      {"keys are matched without case",
       "plugin_info=pluginavailable=1~filename=Q3TVST.DLL~pluginversion=0100~x=1\r\n", false,
       "plugin_info=pluginavailable=1~filename=Q3TVST.DLL~pluginversion=1234~x=1\r\n"},
      {"unavailable entry is cut with its ';'",
       "PLUGIN_INFO=PluginAvailable=0~FileName=q3tVst.dll~PluginVersion=0100;PluginAvailable=1~FileName=a."
       "dll~x=1\n",
       false, "PLUGIN_INFO=PluginAvailable=1~FileName=a.dll~x=1\n"},
      {"availability carries over to later records of the line",
       "PLUGIN_INFO=PluginAvailable=0~FileName=a.dll~x=1;FileName=q3tVst.dll~PluginVersion=0100;\n", false,
       "PLUGIN_INFO=PluginAvailable=0~FileName=a.dll~x=1;\n"},
      {"a line starts unavailable", "PLUGIN_INFO=FileName=q3tVst.dll~PluginVersion=0100;z=1\n", false,
       "PLUGIN_INFO=z=1\n"},
      {"set-aside entry is always cut",
       "UNUSED_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0100;\nX=1\n", false,
       "UNUSED_INFO=\nX=1\n"},
      {"FileName as the last field is not recognised",
       "PLUGIN_INFO=PluginAvailable=0~PluginVersion=0100~FileName=q3tVst.dll;\n", false, nullptr},
      {"three-digit version stays",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=010~a=1\n", false, nullptr},
      {"the same version is no change",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=1234~UniqueID=123;\r\n", false,
       nullptr},
      {"five-digit version stays",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=01000~a=1\n", false, nullptr},
      {"version before the FileName stays",
       "PLUGIN_INFO=PluginAvailable=1~PluginVersion=0100~FileName=q3tVst.dll~a=1\n", false, nullptr},
      {"another plug-in is left alone",
       "PLUGIN_INFO=PluginAvailable=0~FileName=other.dll~PluginVersion=0100~a=1\n", false, nullptr},
      {"other lines are not examined", "OTHER=PluginAvailable=0~FileName=q3tVst.dll~PluginVersion=0100~a=1\n",
       false, nullptr},
      {"old name gains the generation digit",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginName=Q3Tavo (Vocaloid Synchronizer)~a=1\n",
       false,
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginName=Q3Tavo (Vocaloid3 Synchronizer)~a=1\n"},
      {"sibling name in one run",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginName=Q3Tavo (Vocaloid Synchronizer)~a=1\n",
       true, "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginName=Q3Tavo ReWire Synchronizer~a=1\n"},
      {"sibling name rewrites the key's case",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~pluginname=q3tavo (vocaloid3 synchronizer)~a=1\n",
       true, "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginName=Q3Tavo ReWire Synchronizer~a=1\n"},
      {"numbered name stays without the sibling setting",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginName=Q3Tavo (Vocaloid3 Synchronizer)~a=1\n",
       false, nullptr},
      {"a field running to the end of the text is not examined",
       "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0100", false, nullptr},
      {"a line without '=' joins the next key",
       "garbage\r\nPLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~"
       "PluginVersion=0100~a=1\n",
       false, nullptr},
      {"blank lines and leading blanks",
       "\r\n\r\n   \tPLUGIN_INFO= \t PluginAvailable=1~ FileName=q3tVst.dll~\tPluginVersion=0100~a=1\r\n\r\n",
       false,
       "\r\n\r\n   \tPLUGIN_INFO= \t PluginAvailable=1~ "
       "FileName=q3tVst.dll~\tPluginVersion=1234~a=1\r\n\r\n"},
      {"empty", "", false, nullptr},
      {"only separators", ";;~~==\r\n;~=;", false, nullptr},
      {"no '=' at all", "PLUGIN_INFO", false, nullptr},
  };
  for (const Case& c : cases) {
    const Result r = Edit(U(c.in), k1234, c.sibling);
    // The flag must agree with the text: a record that already says 1234 is examined but has to
    // report no change.
    EXPECT_EQ(r.changed, c.out != nullptr) << c.what;
    // The complete text is compared, so line ends, blanks and foreign records must also come
    // through untouched.
    EXPECT_EQ(r.text, c.out != nullptr ? U(c.out) : U(c.in)) << c.what;
  }
}

TEST(PluginList, VersionDigits) {
  const char* in = "PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0100~a=1\n";
  EXPECT_EQ(Edit(U(in), V(0, 9, 1, 0), false).text,
            U("PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0910~a=1\n"));
  EXPECT_EQ(Edit(U(in), V(12, 0, 0, 0), false).text,
            U("PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=9999~a=1\n"));
}

// More lengthenings than the spare room allows: the surplus records keep their old name.
TEST(PluginList, NameChangesStopWhenTheSpareRoomIsUsed) {
  std::u16string in = U("PLUGIN_INFO=");
  // There is no PluginVersion field here, so the name is the only thing that can change, and each
  // rename adds exactly one character.
  const std::u16string record =
      U("PluginAvailable=1~FileName=q3tVst.dll~PluginName=Q3Tavo (Vocaloid Synchronizer)~a=1;");
  // Twenty records ask for 20 extra cells, more than the 16 that are spare.
  for (int i = 0; i < 20; ++i) in += record;
  in += U("\r\n");
  const Result r = Edit(in, k1234, false);
  ASSERT_TRUE(r.changed);
  size_t renamed = 0, old = 0;
  // Stepping one past each hit makes the next search find the following record. The two search
  // texts differ right after "Vocaloid", so no record can be counted in both loops.
  for (size_t at = 0; (at = r.text.find(U("(Vocaloid3 Synchronizer)"), at)) != std::u16string::npos; ++at)
    ++renamed;
  for (size_t at = 0; (at = r.text.find(U("(Vocaloid Synchronizer)"), at)) != std::u16string::npos; ++at)
    ++old;
  // One spare cell holds the terminator's move; 15 lengthenings fit in 16 spare cells.
  EXPECT_EQ(renamed, kPluginListSpare - 1);
  // With 15 renamed, 5 must remain; a record damaged when the room ran out would be in neither
  // count.
  EXPECT_EQ(old, 20 - renamed);
  EXPECT_EQ(r.text.size(), in.size() + renamed);
}

// With the sibling name each rename shortens the text, so every record gets the new name.
TEST(PluginList, SiblingNamesNeedNoSpareRoom) {
  std::u16string in = U("PLUGIN_INFO=");
  // The name shrinks from 30 to 26 characters, so each rename frees 4 cells. Forty records are
  // well beyond what 16 spare cells could take if renames used them up.
  for (int i = 0; i < 40; ++i)
    in += U("PluginAvailable=1~FileName=q3tVst.dll~PluginName=Q3Tavo (Vocaloid Synchronizer)~a=1;");
  const Result r = Edit(in, k1234, true);
  size_t renamed = 0;
  // The key and the closing '~' are part of the search, so a rename that damaged either end of the
  // field would not be counted.
  for (size_t at = 0;
       (at = r.text.find(U("PluginName=Q3Tavo ReWire Synchronizer~"), at)) != std::u16string::npos; ++at)
    ++renamed;
  EXPECT_EQ(renamed, 40u);
}

// A list as the editor writes it: several plug-ins, both info lines, other settings, CRLF.
TEST(PluginList, RealLookingList) {
  const std::u16string in =
      U("VERSION=3\r\n"
        "PLUGIN_INFO=PluginAvailable=1~FileName=Reverb.dll~PluginVersion=1000~PluginName=Reverb~UniqueID=1;"
        "PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0090~PluginName=Q3Tavo (Vocaloid Synchronizer)~"
        "UniqueID=2000000000;PluginAvailable=1~FileName=Chorus.dll~PluginVersion=0200~PluginName=Chorus~"
        "UniqueID=3;\r\n"
        "UNUSED_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0080~PluginName=old~UniqueID=2;"
        "PluginAvailable=1~FileName=Delay.dll~PluginVersion=0100~PluginName=Delay~UniqueID=4;\r\n"
        "LAST_PATH=C:\\Program Files (x86)\\VOCALOID3\\VSTPlugins\r\n");
  // Three things differ from the input: the version 0090 and the old name in the active record,
  // and the set-aside q3tVst.dll record, which is gone although it says it is available. The
  // records before and after each edit show that the text was moved correctly.
  const std::u16string out =
      U("VERSION=3\r\n"
        "PLUGIN_INFO=PluginAvailable=1~FileName=Reverb.dll~PluginVersion=1000~PluginName=Reverb~UniqueID=1;"
        "PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=1234~PluginName=Q3Tavo (Vocaloid3 Synchronizer)~"
        "UniqueID=2000000000;PluginAvailable=1~FileName=Chorus.dll~PluginVersion=0200~PluginName=Chorus~"
        "UniqueID=3;\r\n"
        "UNUSED_INFO=PluginAvailable=1~FileName=Delay.dll~PluginVersion=0100~PluginName=Delay~UniqueID=4;\r\n"
        "LAST_PATH=C:\\Program Files (x86)\\VOCALOID3\\VSTPlugins\r\n");
  const Result r = Edit(in, k1234, false);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text, out);
}

// Junk: every prefix of a list, and bytes that are not text, stay inside the buffer.
TEST(PluginList, TruncatedAndJunkListsStayInBounds) {
  // Holds something for each kind of edit: a version, a name, an unavailable record to cut and a
  // set-aside record to cut. Its prefixes therefore end inside every key, number and name the
  // editor looks for.
  const std::u16string full =
      U("PLUGIN_INFO=PluginAvailable=1~FileName=q3tVst.dll~PluginVersion=0100~PluginName=Q3Tavo (Vocaloid "
        "Synchronizer)~"
        "a=1;PluginAvailable=0~FileName=q3tVst.dll~b=2;\r\nUNUSED_INFO=FileName=q3tVst.dll~c=3;\r\n");
  // Runs from the empty text up to and including the full one. The results are dropped because the
  // checks that matter are those inside Edit. The smallest spare leaves room for the terminator
  // alone.
  for (size_t n = 0; n <= full.size(); ++n)
    for (size_t spare : {size_t{1}, size_t{2}, kPluginListSpare}) Edit(full.substr(0, n), k1234, true, spare);
  std::u16string junk;
  // 7919 is odd, so the 512 values are all different and spread over the 16-bit range. The first
  // is a zero character, and c = 7 gives 0xD889, half of a surrogate pair without its partner.
  for (char16_t c = 0; c < 512; ++c) junk += static_cast<char16_t>((c * 7919u) & 0xFFFF);
  Edit(junk, k1234, true);
}

}  // namespace
}  // namespace q3t::setup
