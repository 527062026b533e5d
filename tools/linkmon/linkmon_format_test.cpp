/*
 * Fills a zeroed LINKBLOCK by hand, formats it and searches the text for fragments. Matching
 * fragments lets most of the header change freely, but the order of a clock's leading keys is
 * fixed by the expected strings.
 */
#include "tools/linkmon/linkmon_format.h"

#include <gtest/gtest.h>

#include <memory>

namespace q3t {
namespace {

TEST(LinkMonitor, ShowsOwnerClocksAndOnlyTheValidTempoPoints) {
  auto block = std::make_unique<LINKBLOCK>();
  *block = LINKBLOCK{};
  block->bLayoutVersion = 5;
  block->dwDevicePid = 42;
  // Stored numerator 2 and denominator power 3 must read as 3/8; the 802 expected below also pins
  // the bits that these constants occupy.
  block->sDeviceClock.dwFlags = kClockPlaying | (2u << kClockNumeratorShift) | (3u << kClockDenomShift);
  block->sDeviceClock.nTempo = 90000;
  block->nTempoCount = 2;
  block->aTempo[0] = {0, 120000};
  block->aTempo[1] = {61440, 60000};
  // Lies past nTempoCount, so it must not show up in the output.
  block->aTempo[2] = {99, 99};
  const std::string json = FormatLinkJson(*block);
  EXPECT_NE(json.find("\"dwDevicePid\":42"), std::string::npos);
  EXPECT_NE(
      json.find("\"sDeviceClock\":{\"nSeq\":0,\"nPos\":0,\"qpcTime\":0,\"dwFlags\":802,\"playing\":true"),
      std::string::npos);
  EXPECT_NE(json.find("\"signature\":\"3/8\""), std::string::npos);
  EXPECT_NE(json.find("\"tempo\":[{\"nTick\":0,\"nTempo\":120000},{\"nTick\":61440,\"nTempo\":60000}]"),
            std::string::npos);
  EXPECT_EQ(json.find("\"nTick\":99"), std::string::npos);
}

TEST(LinkMonitor, GarbageCountIsClampedNotFollowed) {
  auto block = std::make_unique<LINKBLOCK>();
  *block = LINKBLOCK{};
  // The raw count must still be printed, and the closing brace shows that the object was finished.
  block->nTempoCount = 0xFFFFFFFFu;
  const std::string json = FormatLinkJson(*block);
  EXPECT_NE(json.find("\"nTempoCount\":4294967295"), std::string::npos);
  EXPECT_EQ(json.back(), '}');
}

}  // namespace
}  // namespace q3t
