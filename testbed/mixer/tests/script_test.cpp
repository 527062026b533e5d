/*
 * Checks the script parser from text to commands, mostly by sending strings through Tokenize and
 * then ParseScript. One test covers splitting alone, one compares a long valid script with a table
 * of expected commands, one feeds malformed items, and the last covers channel lists.
 */
#include "testbed/mixer/script.h"

#include <gtest/gtest.h>

namespace q3t::mixer {
namespace {

TEST(MixerScript, ItemsFromTextDropCommentsAndSplitOnAnyWhiteSpace) {
  EXPECT_EQ(Tokenize("play 0 # from the top\n\trun 2s\r\nstop#x\nsig 3/4"),
            (std::vector<std::string>{"play", "0", "run", "2s", "stop", "sig", "3/4"}));
}

TEST(MixerScript, EachItemBecomesItsCommand) {
  // "play play 7680" covers both forms: the first play must leave the second one unconsumed. The
  // table below follows the order of this script.
  ParseResult r =
      ParseScript(Tokenize("play play 7680 stop locate -15 tempo 97.5 sig 6/8 run 12 run 1.5s run 250ms "
                           "rate 48000 idle launch hold"));
  ASSERT_EQ(r.error, "");
  struct Want {
    Op op;
    bool hasValue;
    int64_t value;
  };
  const Want want[] = {{Op::kPlay, false, 0},
                       {Op::kPlay, true, 7680},
                       {Op::kStop, false, 0},
                       {Op::kLocate, false, -15},
                       {Op::kTempo, false, 97500},
                       {Op::kSignature, false, 0},
                       {Op::kRunBatches, false, 12},
                       {Op::kRunMilliseconds, false, 1500},
                       {Op::kRunMilliseconds, false, 250},
                       {Op::kRate, false, 48000},
                       {Op::kIdle, false, 0},
                       {Op::kLaunch, false, 0},
                       {Op::kHold, false, 0}};
  ASSERT_EQ(r.commands.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.commands[i].op, want[i].op);
    EXPECT_EQ(r.commands[i].hasValue, want[i].hasValue);
    // A signature is carried in numerator and denominator, which are checked after the loop by its
    // index, 5.
    if (want[i].op != Op::kSignature) {
      EXPECT_EQ(r.commands[i].value, want[i].value);
    }
  }
  EXPECT_EQ(r.commands[5].numerator, 6);
  EXPECT_EQ(r.commands[5].denominator, 8);
}

TEST(MixerScript, MalformedItemsAreRefusedWithTheirText) {
  // Most cases sit just past a limit: 1000 BPM, a fourth fractional digit, numerators 0 and 17, a
  // denominator that is no power of two.
  const char* bad[] = {"jump",    "locate",   "locate x", "tempo 0", "tempo 1000", "tempo 1.2345", "sig 3/5",
                       "sig 0/4", "sig 17/4", "sig 3",    "run",     "run -1",     "run 2h",       "rate 0"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ParseResult r = ParseScript(Tokenize(text));
    EXPECT_NE(r.error, "");
    EXPECT_TRUE(r.commands.empty());
  }
}

TEST(MixerScript, ChannelChoices) {
  ChannelChoice c;
  ASSERT_TRUE(ParseChannelChoice("0-3,6,7,255", c));
  EXPECT_EQ(c.kind, ChannelChoice::kList);
  // Channels 0 to 3 give 0x0F, and 6 and 7 add 0xC0; channel 255 is the top bit of word 7.
  EXPECT_EQ(c.bits[0], 0xCFu);
  EXPECT_EQ(c.bits[7], 0x80000000u);
  ASSERT_TRUE(ParseChannelChoice("all", c));
  EXPECT_EQ(c.kind, ChannelChoice::kAll);
  ASSERT_TRUE(ParseChannelChoice("none", c));
  EXPECT_EQ(c.kind, ChannelChoice::kNone);
  // These fail for different reasons: an empty part, a descending range, a number outside 0 to
  // 255, and a non-number.
  for (const char* bad : {"", "3-1", "256", "-1", "1,,2", "a"})
    EXPECT_FALSE(ParseChannelChoice(bad, c)) << bad;
}

}  // namespace
}  // namespace q3t::mixer
