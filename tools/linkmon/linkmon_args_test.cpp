#include "tools/linkmon/linkmon_args.h"

#include <gtest/gtest.h>

#include <vector>

namespace q3t {
namespace {

bool Parse(std::vector<const char*> words, LinkmonArgs& args, std::string& error) {
  // ParseLinkmonArgs starts at argv[1], so without a program name in front the first word would be
  // skipped.
  words.insert(words.begin(), "q3t-linkmon");
  return ParseLinkmonArgs(static_cast<int>(words.size()), words.data(), args, error);
}

TEST(LinkMonitorArguments, ReadsGenerationWatchAndCount) {
  struct Case {
    std::vector<const char*> words;
    uint32_t generation, watchMs, count;
    bool lastNotice = false;
  };
  const Case cases[] = {
      {{}, 3, 0, 1},
      {{"--gen", "4"}, 4, 0, 1},
      {{"--watch", "500"}, 3, 500, 0},  // watching runs until stopped
      {{"--watch", "500", "--count", "5", "--gen", "4"}, 4, 500, 5},
      {{"--count", "2", "--watch", "10"}, 3, 10, 2},
      {{"--last-notice", "--gen", "4"}, 4, 0, 1, true},
  };
  for (const Case& c : cases) {
    LinkmonArgs args;
    std::string error;
    ASSERT_TRUE(Parse(c.words, args, error)) << error;
    EXPECT_EQ(args.generation, c.generation);
    EXPECT_EQ(args.watchMs, c.watchMs);
    EXPECT_EQ(args.count, c.count);
    EXPECT_EQ(args.lastNotice, c.lastNotice);
    EXPECT_FALSE(args.help);
  }
  LinkmonArgs args;
  std::string error;
  ASSERT_TRUE(Parse({"--gen", "4", "--help", "--bogus"}, args, error));
  EXPECT_TRUE(args.help);
}

TEST(LinkMonitorArguments, NamesTheArgumentItRejects) {
  struct Case {
    std::vector<const char*> words;
    const char* message;
  };
  const Case cases[] = {
      {{"--verbose"}, "unknown argument '--verbose'"},
      {{"--gen", "4", "500"}, "unknown argument '500'"},
      {{"--watch"}, "--watch needs a number"},
      {{"--count", "-1"}, "--count: '-1' is not a whole number"},
      {{"--gen", "3x"}, "--gen: '3x' is not a whole number"},
      {{"--watch", ""}, "--watch: '' is not a whole number"},
      {{"--watch", "4294967296"}, "--watch: '4294967296' is not a whole number"},
      {{"--last-notice", "--watch", "100"},
       "--last-notice shows the notice once: no --watch or --count with it"},
      {{"--count", "1", "--last-notice"},
       "--last-notice shows the notice once: no --watch or --count with it"},
  };
  for (const Case& c : cases) {
    LinkmonArgs args;
    std::string error;
    EXPECT_FALSE(Parse(c.words, args, error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
}  // namespace q3t
