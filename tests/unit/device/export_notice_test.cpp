// The export notice: when the drive finds that an export lacks the editor's audio, what the notice
// says, and that it comes once per export and never for a hung editor, a clean export or real time.
#include <cstring>
#include <string>

#include "device/core/export_notice.h"
#include "tests/unit/device/drive_rig.h"

namespace q3t::device::test {
namespace {

constexpr uint32_t kPair01 = 0x3;
constexpr uint32_t kPid = 7;

bool PendingNotice(const Rig& rig, ExportNoticeRecord& r) {
  return ReadPendingExportNotice(rig.state.sExport, 0, r);
}

// ---------------------------------------------------------------- the editor ends during an export

// Rendering mode, 40 batches: an editor that delivers every batch in time until batch `stopAt`,
// of which it delivers only `partial` frames, and then nothing, because (`how`) its process ended,
// it left the link, or it hangs (the user cancels the connection prompt).
enum class Stop { kNever, kKilled, kLeft, kHung };
struct RenderRun {
  Rig rig;
  int32_t stopTicks = 0;        // the ticks of batch stopAt
  uint32_t longestBatchMs = 0;  // from batch stopAt on
};
void RenderingExport(RenderRun& run, Stop how, uint32_t stopAt, uint32_t partial = 0) {
  Rig& rig = run.rig;
  rig.Open(kAllBusDevice);
  rig.block.dwPlugInPid = kPid;
  rig.block.sPlugInClock.dwFlags = kClockRendering;
  bool delivering = true;
  uint32_t target = Rig::kFrames;
  rig.dev.onWait = [&](uint32_t) {
    rig.block.bTransportMail = kMailEmpty;  // the plug-in took the notice
    if (delivering) {
      rig.block.sPlugInClock.dwFlags |= kClockPlaying;
      rig.block.sPlugInClock.nPos = target;
    }
    if (rig.dev.promptOpen) rig.dev.prompt.answer = kAnswerCancel;
    return delivering;
  };
  int32_t ticks = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    target = (i + 1) * Rig::kFrames;
    if (i == stopAt) {
      delivering = false;
      rig.block.sPlugInClock.nPos = i * Rig::kFrames + partial;
      run.stopTicks = ticks;
      if (how == Stop::kKilled) rig.sys.plugInProcess = ProcessState::kEnded;
      if (how == Stop::kLeft) rig.block.dwPlugInPid = 0;
    }
    const uint32_t before = rig.sys.now;
    rig.ResetOutput();
    rig.Drive(kAllBusDevice, rig.Input(i == 0 ? kPlayingFromNewPosition : kPlayingOn, ticks, kPair01));
    ticks = rig.state.aSlot[kAllBusDevice].nExpectedTicks;
    if (i >= stopAt && rig.sys.now - before > run.longestBatchMs) run.longestBatchMs = rig.sys.now - before;
  }
}

TEST(ExportNotice, EditorEndingDuringARenderingExportIsToldOnceFromWhereItsAudioStops) {
  struct Case {
    Stop how;
    uint32_t partial;  // frames of the batch the editor delivered before it ended
    int32_t ticksIn;   // those frames in ticks at 120 BPM: 100 x 3,840,000 / 5,512,500, rounded
  };
  for (const Case& c : {Case{Stop::kKilled, 100, 70}, Case{Stop::kLeft, 0, 0}}) {
    RenderRun run;
    RenderingExport(run, c.how, 20, c.partial);
    EXPECT_EQ(run.rig.dev.noticesDue, 1u) << "once per export";
    ExportNoticeRecord r;
    ASSERT_TRUE(PendingNotice(run.rig, r));
    EXPECT_EQ(r.kind, ExportNoticeKind::kEditorEnded);
    EXPECT_EQ(r.nFromSample, 20 * Rig::kFrames + c.partial);
    EXPECT_EQ(r.nFromTicks, run.stopTicks + c.ticksIn);
    EXPECT_EQ(r.nStartSample, 0u);
    EXPECT_EQ(r.nSampleRate, 44100u);
    EXPECT_EQ(r.nNumerator, 4u);
    // The mixer is released after one wait step, and runs free from there.
    EXPECT_LE(run.longestBatchMs, kPlugInWaitSliceMs);
    EXPECT_FALSE(run.rig.state.bRenderLock);
    EXPECT_TRUE(run.rig.dev.shownAt.empty());
  }
}

TEST(ExportNotice, NoNoticeForAHungEditorACleanExportOrAnEditorGoneBeforeTheExport) {
  RenderRun hung;
  RenderingExport(hung, Stop::kHung, 20);
  EXPECT_EQ(hung.rig.dev.shownAt.size(), 1u);  // the connection prompt as ever, Cancel releases
  EXPECT_FALSE(hung.rig.state.bRenderLock);
  RenderRun clean;
  RenderingExport(clean, Stop::kNever, 99);
  EXPECT_TRUE(clean.rig.state.bRenderLock);
  // An editor that was already known dead when the export began did not end during it.
  RenderRun dead;
  dead.rig.state.dwEndedPlugInPid = kPid;
  RenderingExport(dead, Stop::kKilled, 0);
  for (const RenderRun* run : {&hung, &clean, &dead}) {
    ExportNoticeRecord r;
    EXPECT_EQ(run->rig.dev.noticesDue, 0u);
    EXPECT_FALSE(PendingNotice(run->rig, r));
  }
}

TEST(ExportNotice, EachExportIsToldOnceAndANewPlayStartsAnotherExport) {
  ExportWatch w;
  ResetExportWatch(w);
  ExportTransport(w, true, 1000, 2000, kPid, false);
  EXPECT_TRUE(ExportEditorGone(w, 5000, 5512, 5000, 6000, 120000, 44100, 4, 4));
  EXPECT_FALSE(ExportEditorGone(w, 5512, 6024, 5512, 6300, 120000, 44100, 4, 4));
  EXPECT_FALSE(ExportLockEngagedByDetection(w, 5512, 6300, 44100, 4, 4));
  ExportTransport(w, false, 9000, 9000, kPid, false);  // stopped: no export
  EXPECT_FALSE(ExportEditorGone(w, 9000, 9512, 9000, 9000, 120000, 44100, 4, 4));
  ExportTransport(w, true, 0, 0, kPid, false);
  EXPECT_TRUE(ExportEditorGone(w, 512, 1024, 512, 357, 120000, 44100, 4, 4));
  ExportNoticeRecord r;
  ASSERT_TRUE(ReadPendingExportNotice(w, 0, r));
  EXPECT_EQ(r.nSerial, 2u);
  EXPECT_EQ(r.nFromSample, 512u);
  EXPECT_FALSE(ReadPendingExportNotice(w, 2, r)) << "the notice thread takes each notice once";
}

// ---------------------------------------------------------------- detection after the export's start

// Automatic detection on, rendering mode off: a fast play whose lock engages by detection in the
// batch that completes the detection amount (11,025 frames: the 22nd batch after the first, at
// sample 11,264). The editor's audio arrives from batch `audioFrom` on (none: only once the lock
// holds the mixer to it).
TEST(ExportNotice, ExportThatBeganBeforeTheEditorsAudioNamesTheLengthThatLacksIt) {
  struct Case {
    int audioFrom;  // -1: none before the lock engages
    bool told;
    uint32_t lacking;
  };
  const Case cases[] = {{-1, true, 11264}, {5, true, 5 * 512}, {0, false, 0}};
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.wRenderDetect = 0xFFFF;
    rig.block.dwPlugInPid = 1234;
    rig.block.bWaveState = kWaveFollowing;
    int32_t ticks = 0;
    int32_t engagedTicks = 0;
    for (int i = 0; i < 30; ++i) {
      const uint32_t sample = static_cast<uint32_t>(i) * Rig::kFrames;
      if (c.audioFrom >= 0 && i >= c.audioFrom) rig.AddEntry(0, sample, Rig::kFrames, 1.0f);
      if (i == 1) {
        rig.block.bTransportMail = kMailEmpty;
        rig.block.sPlugInClock.dwFlags = kClockPlaying;
        rig.block.sPlugInClock.nPos = 0xFFFFFFF0u;  // a wait that begins engages at once
      }
      rig.sys.now += 1;
      rig.ResetOutput();
      const bool locked = rig.state.bRenderLock;
      rig.Drive(kAllBusDevice, rig.Input(i == 0 ? kPlayingFromNewPosition : kPlayingOn, ticks, kPair01));
      if (!locked && rig.state.bRenderLock) engagedTicks = ticks;
      ticks = rig.state.aSlot[kAllBusDevice].nExpectedTicks;
    }
    ASSERT_TRUE(rig.state.bRenderLock) << c.audioFrom;
    ExportNoticeRecord r;
    EXPECT_EQ(PendingNotice(rig, r), c.told) << c.audioFrom;
    EXPECT_EQ(rig.dev.noticesDue, c.told ? 1u : 0u) << c.audioFrom;
    if (!c.told) continue;
    EXPECT_EQ(r.kind, ExportNoticeKind::kStartedBeforeEditor);
    EXPECT_EQ(LackingFrames(r), c.lacking) << c.audioFrom;
    EXPECT_EQ(r.nStartSample, 0u);
    if (c.audioFrom < 0) {
      EXPECT_EQ(r.nFromTicks, engagedTicks);
    }
  }
}

TEST(ExportNotice, RealTimePlayWithDetectionOnIsNeverToldAndEngagesNothing) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.block.wRenderDetect = 0xFFFF;
  rig.block.dwPlugInPid = 1234;
  int32_t ticks = 0;
  for (int i = 0; i < 60; ++i) {
    rig.sys.now += 12;  // real time: 512 frames are 11.6 ms
    rig.ResetOutput();
    rig.Drive(kAllBusDevice, rig.Input(i == 0 ? kPlayingFromNewPosition : kPlayingOn, ticks, kPair01));
    ticks = rig.state.aSlot[kAllBusDevice].nExpectedTicks;
  }
  ExportNoticeRecord r;
  EXPECT_FALSE(rig.state.bRenderLock);
  EXPECT_FALSE(PendingNotice(rig, r));
  EXPECT_EQ(rig.dev.noticesDue, 0u);
}

// ---------------------------------------------------------------- what the notice says

TEST(ExportNotice, SongPositionIsMeasureAndBeatUnderTheMixersSignature) {
  struct Case {
    int32_t ticks;
    uint32_t numerator, denominator;
    uint32_t measure, beat;
  };
  const Case cases[] = {
      {0, 4, 4, 1, 1},
      {15359, 4, 4, 1, 1},
      {15360, 4, 4, 1, 2},
      {122880, 4, 4, 3, 1},
      {245760 + 46080, 4, 4, 5, 4},
      {46080, 3, 4, 2, 1},
      {7680 * 7, 6, 8, 2, 2},
      {-15360, 4, 4, 1, 1},
      {15360, 0, 3, 1, 2},  // no signature the clock can carry: 4/4
  };
  for (const Case& c : cases) {
    const MeasureBeatPlace p = ToMeasureBeat(c.ticks, c.numerator, c.denominator);
    EXPECT_EQ(p.nMeasure, c.measure) << c.ticks << " " << c.numerator << "/" << c.denominator;
    EXPECT_EQ(p.nBeat, c.beat) << c.ticks << " " << c.numerator << "/" << c.denominator;
  }
}

TEST(ExportNotice, TextFillsInThePositionsAndTheLength) {
  ExportNoticeRecord r;
  r.kind = ExportNoticeKind::kStartedBeforeEditor;
  r.nSampleRate = 44100;
  r.nStartSample = 176400;
  r.nStartTicks = 122880;
  r.nFromSample = 176400 + 11776;  // 0.267 s
  r.nFromTicks = 122880 + 8203;
  wchar_t out[256];
  FormatExportNotice(r, L"first {length} s, {start} to {from}; {other} {from", out, 256);
  EXPECT_EQ(std::wstring(out), L"first 0.27 s, 3:1 to 3:1; {other} {from");
  r.nFromTicks = 245760 + 15360;
  FormatExportNotice(r, L"\x66F8{from}\x3002", out, 256);
  EXPECT_EQ(std::wstring(out),
            L"\x66F8"
            L"5:2\x3002");
  FormatExportNotice(r, L"abcdef{from}", out, 5);
  EXPECT_EQ(std::wstring(out), L"abcd");
  char line[512];
  FormatExportLogLine(r, line, sizeof line);
  EXPECT_NE(std::string(line).find("until 5:2 (sample 188176, ticks 261120): 11776 frames, 0.27 s"),
            std::string::npos)
      << line;
}

TEST(ExportNotice, StoredFormRoundTripsAndRefusesWhatIsNoNotice) {
  ExportNoticeRecord r;
  r.kind = ExportNoticeKind::kEditorEnded;
  r.nSerial = 3;
  r.nSampleRate = 48000;
  r.nStartSample = 1;
  r.nStartTicks = -2;
  r.nFromSample = 0xFFFFFFFEu;
  r.nFromTicks = 4;
  r.nNumerator = 7;
  r.nDenominator = 8;
  uint8_t bytes[kExportNoticeBytes];
  EncodeExportNotice(r, bytes);
  ExportNoticeRecord back;
  ASSERT_TRUE(DecodeExportNotice(bytes, sizeof bytes, back));
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
  EXPECT_FALSE(DecodeExportNotice(bytes, sizeof bytes - 1, back));
  EXPECT_FALSE(DecodeExportNotice(nullptr, sizeof bytes, back));
  struct Damage {
    size_t word;
    uint32_t value;
  };
  const Damage damages[] = {{0, 2}, {1, 0}, {1, 3}, {3, 0}, {3, 192001}, {8, 0}, {8, 256}, {9, 3}, {9, 256}};
  for (const Damage& d : damages) {
    uint8_t bad[kExportNoticeBytes];
    std::memcpy(bad, bytes, sizeof bad);
    for (size_t b = 0; b < 4; ++b) bad[4 * d.word + b] = static_cast<uint8_t>(d.value >> (8 * b));
    EXPECT_FALSE(DecodeExportNotice(bad, sizeof bad, back)) << "word " << d.word << " = " << d.value;
  }
}

}  // namespace
}  // namespace q3t::device::test
