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
  block->sDeviceClock.dwFlags = kClockPlaying | (2u << kClockNumeratorShift) | (3u << kClockDenomShift);
  block->sDeviceClock.nTempo = 90000;
  block->nTempoCount = 2;
  block->aTempo[0] = {0, 120000};
  block->aTempo[1] = {61440, 60000};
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
  EXPECT_NE(json.find(",\"lastExportNotice\":null}"), std::string::npos);
}

TEST(LinkMonitor, ShowsTheLastExportNoticeWithItsPositions) {
  device::ExportNoticeRecord ended;
  ended.kind = device::ExportNoticeKind::kEditorEnded;
  ended.nSerial = 1;
  ended.nSampleRate = 44100;
  ended.nStartSample = 176400;
  ended.nStartTicks = 122880;
  ended.nFromSample = 343980;
  ended.nFromTicks = 239616;
  auto block = std::make_unique<LINKBLOCK>();
  *block = LINKBLOCK{};
  const std::string json = FormatLinkJson(*block, &ended);
  EXPECT_NE(
      json.find(",\"lastExportNotice\":{\"kind\":\"editorEnded\",\"serial\":1,\"sampleRate\":44100,"
                "\"signature\":\"4/4\",\"start\":{\"sample\":176400,\"ticks\":122880,\"place\":\"3:1\"},"
                "\"lacksFrom\":{\"sample\":343980,\"ticks\":239616,\"place\":\"4:4\"}}}"),
      std::string::npos)
      << json;
  device::ExportNoticeRecord early = ended;
  early.kind = device::ExportNoticeKind::kStartedBeforeEditor;
  early.nFromSample = 176400 + 11776;
  early.nFromTicks = 122880 + 8203;
  EXPECT_EQ(FormatExportNoticeJson(early),
            "{\"kind\":\"startedBeforeEditor\",\"serial\":1,\"sampleRate\":44100,\"signature\":\"4/4\","
            "\"start\":{\"sample\":176400,\"ticks\":122880,\"place\":\"3:1\"},"
            "\"editorFrom\":{\"sample\":188176,\"ticks\":131083,\"place\":\"3:1\"},"
            "\"lackingFrames\":11776,\"lackingSeconds\":0.267}");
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
