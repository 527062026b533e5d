#include "plugin/control/follower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/link_protocol.h"
#include "plugin/control/display_text.h"

namespace q3t::plugin {
namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kFrequency = 10'000'000;

// The link mutex, which the mixer's side may hold for ever (`busy`). The follower runs on the
// editor's GUI thread: every wait of its own must be bounded, so an unbounded wait that is not a
// re-entry of a mutex it already holds is counted as a fault.
class PeerMutexSys final : public LinkSys {
 public:
  uint32_t now = 0;
  int64_t frequency = 1000;
  bool busy = false;
  int depth = 0;
  int unboundedWaits = 0;
  int idleYieldsHoldingIt = 0;  // the priority lowered while the mutex is held

  uint32_t TickCount() override { return now; }
  int64_t PerfCounter() override { return static_cast<int64_t>(now) * frequency / 1000; }
  int64_t PerfFrequency() override { return frequency; }
  void LockMutex() override {
    if (depth == 0) ++unboundedWaits;
    ++depth;
  }
  bool LockMutexFor(uint32_t ms) override {
    EXPECT_LE(ms, 100u);
    if (depth == 0 && busy) return false;
    ++depth;
    return true;
  }
  void UnlockMutex() override { --depth; }
  void SetDeviceEvent() override {}
  void ResetDeviceEvent() override {}
  void SetPlugInEvent() override {}
  void ResetPlugInEvent() override {}
  void YieldIdle() override {
    if (depth > 0) ++idleYieldsHoldingIt;
  }
  ProcessState QueryProcess(uint32_t) override { return ProcessState::kRunning; }
};

class FakeEditor final : public FollowerSys {
 public:
  const int* linkDepth = nullptr;  // the link mutex's hold count, read at each command
  int commandsUnderLinkMutex = 0;
  std::function<void()> onSeek;
  std::vector<std::string> calls;  // "seek <ticks>", "play", "stop", "log <line>"
  bool seekOk = true;
  uint32_t playWait = 200;
  int lockDepth = 0;
  std::function<void()> onStop;

  void NoteCommand() {
    if (linkDepth != nullptr && *linkDepth != 0) ++commandsUnderLinkMutex;
  }
  bool SeekEditor(uint32_t ticks) override {
    NoteCommand();
    calls.push_back("seek " + std::to_string(ticks));
    if (onSeek) onSeek();
    return seekOk;
  }
  void PlayEditor() override {
    NoteCommand();
    calls.push_back("play");
  }
  void StopEditor() override {
    NoteCommand();
    calls.push_back("stop");
    if (onStop) onStop();
  }
  uint32_t PlayWaitMs() override { return playWait; }
  void LockEditorPosition() override { ++lockDepth; }
  void UnlockEditorPosition() override { --lockDepth; }
  std::function<void()> onPause;
  void PauseBeforeRetry() override {
    if (onPause) onPause();
  }
  void Log(const char* line) override { calls.push_back(std::string("log ") + line); }
};

// The follower with a private link block, a device that owns it, and the editor on a virtual clock.
struct Rig {
  PeerMutexSys sys;
  PrivateLinkSys device;  // the mixer's side and the test's own set-up
  std::unique_ptr<LINKBLOCK> block = std::make_unique<LINKBLOCK>();
  PluginLink link;
  PluginSettings settings{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 100};
  MusicalTimeState musical;
  WaveOutShared waveOut;
  EditorPosition position{1, 1, 0, 0, 1, 1, 0, 0};
  EditorShared shared;
  FakeEditor editor;
  FollowerState state{};
  FollowerContext context{link, settings, musical, waveOut, position, shared, editor};

  Rig() {
    sys.now = 100000;
    sys.frequency = kFrequency;
    link.sys = &sys;
    link.view = block.get();
    link.counterFrequency = kFrequency;
    block->dwDevicePid = 4242;
    musical.nEditorRate = kRate;
    musical.nEditorTempo = 120000;
    editor.linkDepth = &sys.depth;
    ResetMeasureTable(device, musical);  // 4/4
    Tick();                              // first tick: the quiet periods start now
  }
  // Whatever a test did: no unbounded wait for the link mutex, none left held, and no command to
  // the editor (which may take its time over it) sent while holding it.
  ~Rig() {
    EXPECT_EQ(sys.unboundedWaits, 0);
    EXPECT_EQ(sys.idleYieldsHoldingIt, 0);
    EXPECT_EQ(sys.depth, 0);
    EXPECT_EQ(editor.commandsUnderLinkMutex, 0);
  }
  int64_t Qpc() const { return static_cast<int64_t>(sys.now) * kFrequency / 1000; }
  void Tick() { TransportFollower(state, context); }
  // Ticks every 100 ms for `ms`.
  void Run(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += kFollowerPeriodMs) {
      sys.now += kFollowerPeriodMs;
      Tick();
    }
  }
  void Notice(uint32_t pos, uint32_t flags, int64_t qpc) {
    PostNoticeMail(device, *block, pos, qpc, flags, 120000);
  }
  void MixerPlays(bool on) { block->sDeviceClock.dwFlags = on ? kClockPlaying : 0; }
  void Show(const wchar_t* text) { CommitPositionUpdate(position, PlanPositionUpdate(position, text)); }
  // The wave-out device opened a stream at `start` and wrote `frames`.
  void Stream(uint32_t start, uint32_t frames, int64_t qpc) {
    waveOut.bWaveOutOpen = 1;
    waveOut.nPlayStartPos = start;
    waveOut.nWrittenFrames = frames;
    waveOut.sWriteSnapshot.begin = 1;
    waveOut.sWriteSnapshot.position = start + frames;  // where the latest write began
    waveOut.sWriteSnapshot.qpcTime = qpc;
    waveOut.sWriteSnapshot.end = 1;
  }
  void CloseStream() {
    waveOut.bWaveOutOpen = 0;
    waveOut.nWaveOutCloses = waveOut.nWaveOutCloses + 1;
    waveOut.dwWaveOutCloseTick = sys.now;
  }
  uint8_t Mail() const { return block->bTransportMail; }
  // Once the quiet periods after hooking have passed, the position the editor shows is reported
  // to the mixer (the follower starts with no last position); the device takes that request.
  void Settle() {
    Run(500);
    EXPECT_EQ(Take(), (std::vector<std::string>{"log VCL::ReWireSEEK 1:1:000"}));
    EXPECT_EQ(block->sRequest.nPos, 0u);
    block->bTransportMail = kMailEmpty;
    Run(500);  // past the quiet period after that request
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(editor.calls);
    return out;
  }
};

using Calls = std::vector<std::string>;

TEST(FollowerMixerToEditor, PlayStopsThenLocatesAheadAndPlays) {
  Rig r;
  r.Notice(2 * kRate, kClockPlaying | kClockJump, r.Qpc());
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"stop", "log VCL::STOP"}));
  EXPECT_EQ(r.Mail(), kMailEmpty);
  r.Run(100);
  // 2000 ms position + 200 ms since the notice + 100 ms precursor + 200 ms play wait = 2.5 s at
  // 120 BPM = 5 quarters = 76800 ticks = 2:2:000 in 4/4.
  EXPECT_EQ(r.Take(), (Calls{"seek 76800", "log VCL::SEEK 2:2:000", "play", "log VCL::PLAY delay=0ms"}));
  EXPECT_EQ(r.shared.bEditorPlaying, 1);
  EXPECT_EQ(r.position.nPosMeasure, 2u);
  EXPECT_EQ(r.position.nPosBeat, 2u);
  EXPECT_EQ(r.position.nPosTick, 0u);
  EXPECT_EQ(r.editor.lockDepth, 0);
  r.Run(1000);
  EXPECT_TRUE(r.Take().empty());
  EXPECT_EQ(r.Mail(), kMailEmpty) << "the editor's own locate is not sent back";
}

// A device that died inside its clock update leaves the record busy for good. The locate reads
// the clock holding the link mutex: on a busy core each retry costs a millisecond, and the reads
// give up within their time, never at idle priority, and play ahead as without a clock.
TEST(FollowerMixerToEditor, AClockLeftBusyIsGivenUpInTimeWithoutLoweringThePriority) {
  Rig r;
  r.Notice(2 * kRate, kClockPlaying | kClockJump, r.Qpc());
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"stop", "log VCL::STOP"}));
  r.block->sDeviceClock.dwFlags = kClockBusy | kClockPlaying;
  int pauses = 0;
  r.editor.onPause = [&] {
    ++pauses;
    r.sys.now += 1;
  };
  const uint32_t tickStart = r.sys.now + kFollowerPeriodMs;
  r.Run(100);
  EXPECT_LE(r.sys.now - tickStart, kClockReadMs + 1);
  EXPECT_GE(pauses, 1);
  const Calls calls = r.Take();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "seek 76800");
  EXPECT_EQ(calls[2], "play");
}

// The mixer's clock as the locate finds it, against the notice: frames advanced in a span of its
// own time stamps. A real-time mixer advances by the span plus a start-up burst; a mixer exporting
// with automatic render detection has run a quarter second in a few ms and is held there.
struct MixerClock {
  bool plays = false;
  int64_t advance = 0;
  int64_t spanMs = 0;
};

TEST(FollowerMixerToEditor, TargetOfEachNoticeKind) {
  // With rendering off, play starts ahead by the time since the notice (100 ms here), the precursor
  // (100 ms) and the play wait: from 1 s, 1.4 s = 2.8 quarters at 120 BPM = 43008 ticks. A mixer
  // that has run clearly faster than real time gets the plain position, as rendering does.
  const Calls ahead = {"seek 43008", "log VCL::SEEK 1:3:384", "play", "log VCL::PLAY delay=0ms"};
  const Calls plain = {"seek 30720", "log VCL::SEEK 1:3:000", "play", "log VCL::PLAY delay=0ms"};
  // The fast mixer's limit over 100 ms of its clock: twice the real-time advance plus 1/8 s.
  constexpr int64_t kLimit = 2 * kRate / 10 + kRate / 8;
  const struct {
    const char* name;
    uint32_t flags;
    uint32_t pos;
    bool rendering;
    int64_t qpcOffsetMs;  // notice time relative to the tick before the locate
    uint32_t playWait;
    Calls calls;
    MixerClock clock{};
  } cases[] = {
      {"real-time mixer with a start-up burst",
       kClockPlaying,
       kRate,
       false,
       0,
       200,
       ahead,
       {true, kRate / 10 + 4 * 512, 100}},
      {"mixer at the fast limit", kClockPlaying, kRate, false, 0, 200, ahead, {true, kLimit, 100}},
      {"mixer past the fast limit", kClockPlaying, kRate, false, 0, 200, plain, {true, kLimit + 1, 100}},
      {"fast mixer held after its detection amount",
       kClockPlaying,
       kRate,
       false,
       0,
       200,
       plain,
       {true, kRate / 4 + 512, 5}},
      {"fast mixer's clock says stopped",
       kClockPlaying,
       kRate,
       false,
       0,
       200,
       ahead,
       {false, kRate / 4 + 512, 5}},
      {"mixer clock older than the notice",
       kClockPlaying,
       kRate,
       false,
       0,
       200,
       ahead,
       {true, kRate / 4, -5}},
      {"locate while stopped", kClockJump, kRate, false, 0, 200, {"seek 30720", "log VCL::SEEK 1:3:000"}},
      {"rendering: no play-ahead",
       kClockPlaying,
       kRate,
       true,
       0,
       200,
       {"seek 30720", "log VCL::SEEK 1:3:000", "play", "log VCL::PLAY delay=0ms"}},
      {"play wait and precursor",
       kClockPlaying,
       0,
       false,
       -100,
       500,
       // 100 + 100 + 100 + 500 ms = 0.8 s = 1.6 quarters = 24576 ticks
       {"seek 24576", "log VCL::SEEK 1:2:288", "play", "log VCL::PLAY delay=0ms"}},
      {"before the song start",
       kClockPlaying,
       0,
       false,
       +10000,
       200,
       {"seek 0", "log VCL::SEEK 1:1:000", "play", "log VCL::PLAY delay=0ms"}},
  };
  for (const auto& c : cases) {
    Rig r;
    r.editor.playWait = c.playWait;
    if (c.rendering) r.block->sPlugInClock.dwFlags = kClockRendering;
    const int64_t noticeQpc = r.Qpc() + c.qpcOffsetMs * kFrequency / 1000 + kFrequency / 10;
    r.Notice(c.pos, c.flags, noticeQpc);
    r.block->sDeviceClock.dwFlags = c.clock.plays ? kClockPlaying : 0;
    r.block->sDeviceClock.nPos = static_cast<uint32_t>(c.pos + c.clock.advance);
    r.block->sDeviceClock.qpcTime = noticeQpc + c.clock.spanMs * kFrequency / 1000;
    r.Run(100);
    EXPECT_EQ(r.Take(), (Calls{"stop", "log VCL::STOP"})) << c.name;
    r.Run(100);
    EXPECT_EQ(r.Take(), c.calls) << c.name;
  }
}

TEST(FollowerMixerToEditor, NegativeTargetWithNewMailIsDropped) {
  Rig r;
  r.Notice(0, kClockPlaying, r.Qpc() + 10 * kFrequency);
  r.Run(100);
  r.Take();
  r.Notice(kRate, kClockJump, r.Qpc());
  r.Run(100);
  EXPECT_TRUE(r.Take().empty());
  EXPECT_EQ(r.state.bSeekOrPlayStartReq, 0);
  r.Run(200);
  EXPECT_EQ(r.Take(), (Calls{"stop", "log VCL::STOP", "seek 30720", "log VCL::SEEK 1:3:000"}));
}

TEST(FollowerMixerToEditor, MissingInPlaceEditAbandonsTheLocateAndThePlay) {
  Rig r;
  r.editor.seekOk = false;
  r.Notice(kRate, kClockPlaying, r.Qpc());
  r.Run(300);
  const Calls calls = r.Take();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].rfind("seek ", 0), 0u);
  EXPECT_EQ(r.shared.bEditorPlaying, 0);
  EXPECT_EQ(r.state.bSeekOrPlayStartReq, 0);
}

TEST(FollowerMixerToEditor, OptionOffOrNoDeviceLeavesTheEditorAlone) {
  Rig off;
  off.settings.bFollowMixer = 0;
  off.Notice(kRate, kClockPlaying, off.Qpc());
  off.Run(300);
  EXPECT_TRUE(off.Take().empty());
  EXPECT_EQ(off.Mail(), kMailEmpty) << "the notice is consumed";

  Rig gone;
  gone.block->dwDevicePid = 0;
  gone.Notice(kRate, kClockPlaying, gone.Qpc());
  gone.Show(L"9:1:0");
  gone.Run(1000);
  EXPECT_TRUE(gone.Take().empty());
  EXPECT_EQ(gone.Mail(), kMailNotice);
}

TEST(FollowerMixerToEditor, StopWhilePlayingInStepIsNotEchoedBack) {
  Rig r;
  r.Notice(0, kClockPlaying, r.Qpc());
  r.Run(200);
  ASSERT_EQ(r.shared.bEditorPlaying, 1);
  r.Run(1000);
  r.Take();
  r.Notice(0, 0, r.Qpc());
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"stop", "log VCL::STOP"}));
  EXPECT_EQ(r.shared.bEditorPlaying, 0);
  r.Show(L"3:1:0");  // the editor jumps back to where its play began
  r.Run(400);
  EXPECT_TRUE(r.Take().empty());
  EXPECT_EQ(r.Mail(), kMailEmpty);
  r.Show(L"4:1:0");  // a move of the user's afterwards is sent
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"log VCL::ReWireSEEK 4:1:000"}));

  // A stop notice while the editor was not playing in step causes no jump to hide.
  Rig idle;
  idle.Settle();
  idle.Notice(0, 0, idle.Qpc());
  idle.Run(100);
  idle.Take();
  idle.Show(L"6:1:0");
  idle.Run(300);
  EXPECT_EQ(idle.Take(), (Calls{"log VCL::ReWireSEEK 6:1:000"}));
}

TEST(FollowerEditorToMixer, PreMeasurePositionsAreNotLocatedWhileStopped) {
  Rig r;
  r.Settle();
  r.Show(L"3:1:0");
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"log VCL::ReWireSEEK 3:1:000"}));
  r.block->bTransportMail = kMailEmpty;
  r.Show(L"0:1:0");
  r.Run(1000);
  EXPECT_TRUE(r.Take().empty());
  EXPECT_EQ(r.Mail(), kMailEmpty);
  EXPECT_EQ(r.position.bPosChanged, 0u) << "looked at and cleared";
}

TEST(FollowerEditorToMixer, LocateWhileStoppedOnceForEachNewPosition) {
  Rig r;
  r.Show(L"5:1:0");
  r.Run(400);
  EXPECT_TRUE(r.Take().empty()) << "500 ms since the last request have not passed";
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"log VCL::ReWireSEEK 5:1:000"}));
  EXPECT_EQ(r.Mail(), kMailRequest);
  EXPECT_EQ(r.block->sRequest.dwFlags & kClockBits1To10, kClockJump);
  EXPECT_EQ(r.block->sRequest.nPos, 8 * kRate);  // four 4/4 measures at 120 BPM
  EXPECT_EQ(r.block->sRequest.nTempo, 120000);
  EXPECT_EQ(r.block->sRequest.qpcTime, r.Qpc());
  EXPECT_EQ(r.position.bPosChanged, 0u);

  r.Run(1000);
  EXPECT_TRUE(r.Take().empty()) << "nothing while our own request waits in the mail";
  r.block->bTransportMail = kMailEmpty;  // the device took it
  r.Show(L"5:1:0");
  r.Run(1000);
  EXPECT_TRUE(r.Take().empty()) << "the same position again";

  r.musical.nEditorTempo = 60000;  // the tempo display now shows 60
  r.Show(L"2:1:0");
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"log VCL::ReWireSEEK 2:1:000"}));
  EXPECT_EQ(r.block->sRequest.nPos, 4 * kRate);

  // Past measure 4096 the song goes on; past the last sample position the link carries the mixer
  // is asked for that last one, never a wrapped one.
  r.block->bTransportMail = kMailEmpty;
  r.musical.nEditorTempo = 120000;
  r.Show(L"4097:1:0");
  r.Run(1000);
  EXPECT_EQ(r.block->sRequest.nPos, 4096u * 2 * kRate);
  r.block->bTransportMail = kMailEmpty;
  r.Show(L"30000:1:0");
  r.Run(1000);
  EXPECT_EQ(r.block->sRequest.nPos, 0x7FFFFFFFu);
}

TEST(FollowerEditorToMixer, UserPlayStartsTheMixerFromThePlayStart) {
  Rig r;
  r.Settle();
  r.Stream(12345, 0, r.Qpc());
  r.Show(L"1:2:0");
  r.position.bPosChanged = 1;
  r.settings.bLocateWhileStopped = 0;
  r.Run(300);
  EXPECT_TRUE(r.Take().empty()) << "nothing written yet";
  const int64_t written = r.Qpc() - 777;
  r.Stream(12345, 4410, written);
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"log VCL::ReWireSEEKPlay smpl=12345"}));
  EXPECT_EQ(r.block->sRequest.dwFlags & kClockBits1To10, kClockPlaying | kClockJump);
  EXPECT_EQ(r.block->sRequest.nPos, 12345u);
  EXPECT_EQ(r.block->sRequest.qpcTime, written);
  EXPECT_EQ(r.shared.bEditorPlaying, 1);
  EXPECT_EQ(r.position.bPosChanged, 0u);
}

TEST(FollowerEditorToMixer, UserStopStopsAPlayingMixerAfterTheStreamSettled) {
  for (const bool mixerPlays : {true, false}) {
    Rig r;
    r.Settle();
    r.shared.bEditorPlaying = 1;
    r.MixerPlays(mixerPlays);
    r.CloseStream();
    r.Run(200);
    EXPECT_TRUE(r.Take().empty());
    EXPECT_EQ(r.shared.bEditorPlaying, 1) << "closed for less than 250 ms";
    r.Run(100);
    EXPECT_EQ(r.shared.bEditorPlaying, 0);
    EXPECT_EQ(r.waveOut.nWaveOutCloses, 0);
    EXPECT_EQ(r.Take(), mixerPlays ? Calls{"log VCL::ReWireSTOP"} : Calls{});
    EXPECT_EQ(r.Mail(), mixerPlays ? kMailRequest : kMailEmpty);
    if (mixerPlays) {
      EXPECT_EQ(r.block->sRequest.dwFlags & kClockBits1To10, 0u);
      EXPECT_EQ(r.block->sRequest.nPos, 0u);
      EXPECT_EQ(r.block->sRequest.nTempo, 0);
    }
  }
}

TEST(FollowerEditorToMixer, LocateDuringPlaybackIntoThePreMeasureSwallowsTheMixersStop) {
  Rig r;
  r.Settle();
  r.shared.bEditorPlaying = 1;
  r.MixerPlays(true);
  r.Stream(0, 4410, r.Qpc());
  r.waveOut.nWaveOutCloses = 1;  // the editor reopened its stream
  r.Show(L"-1:1:0");
  r.Run(100);
  EXPECT_EQ(r.Take(), (Calls{"log VCL::ReWireSTOP because Vocaloid is in pre measure"}));
  EXPECT_EQ(r.Mail(), kMailRequest);
  EXPECT_EQ(r.shared.bEditorPlaying, 0);
  EXPECT_EQ(r.state.nWaitState, 1);
  // The device takes the request, stops, and tells us.
  r.block->bTransportMail = kMailEmpty;
  r.MixerPlays(false);
  r.Notice(0, 0, r.Qpc());
  r.Run(100);
  EXPECT_TRUE(r.Take().empty()) << "the editor keeps playing";
  EXPECT_EQ(r.Mail(), kMailEmpty);
  EXPECT_EQ(r.state.nWaitState, 0);
}

TEST(FollowerEditorToMixer, PreMeasureWaitEndsAtItsDeadline) {
  Rig r;
  r.Settle();
  r.shared.bEditorPlaying = 1;
  r.MixerPlays(true);
  r.Stream(0, 4410, r.Qpc());
  r.waveOut.nWaveOutCloses = 1;
  r.Show(L"0:1:0");
  r.Run(100);
  r.Take();
  r.block->bTransportMail = kMailEmpty;
  r.Notice(0, 0, r.Qpc());  // the mixer still plays: the notice waits
  r.Run(200);
  EXPECT_EQ(r.state.nWaitState, 1);
  EXPECT_EQ(r.Mail(), kMailNotice);
  r.Run(100);
  EXPECT_EQ(r.state.nWaitState, 0);
  EXPECT_EQ(r.Take(), (Calls{"stop", "log VCL::STOP"})) << "after the wait the notice is followed";
}

// After a seek-and-play (the user's play, or a locate during playback) the mixer answers with its
// own notices: located to the play start, playing from there. Those are swallowed, so the editor
// plays on where it is; a notice from anywhere else is followed, and without an answer the wait
// ends after 500 ms.
TEST(FollowerEditorToMixer, TheMixersAnswerToASeekAndPlayIsSwallowed) {
  constexpr uint32_t kStart = 3 * kRate;
  constexpr int64_t kTolerance = 4096 + kRate / 2;
  const struct {
    const char* name;
    bool userPlay;                                      // the user's play (else a locate during playback)
    std::vector<std::pair<int64_t, uint32_t>> answers;  // notices: offset from the play start, flags
    bool swallowed;
  } cases[] = {
      {"play: playing at the play start", true, {{0, kClockPlaying | kClockJump}}, true},
      {"play: located, then playing", true, {{0, kClockJump}, {0, kClockPlaying | kClockJump}}, true},
      {"play: a batch and half a second early", true, {{-kTolerance, kClockPlaying | kClockJump}}, true},
      {"play: later by the time since the write",
       true,
       {{kRate + kTolerance, kClockPlaying | kClockJump}},
       true},
      {"play: too early", true, {{-kTolerance - 1, kClockPlaying | kClockJump}}, false},
      {"play: too late", true, {{kRate + kTolerance + 1, kClockPlaying | kClockJump}}, false},
      {"play: stopped elsewhere", true, {{10 * kRate, kClockJump}}, false},
      {"locate: playing at the play start", false, {{0, kClockPlaying | kClockJump}}, true},
      {"locate: elsewhere", false, {{-2 * kRate, kClockPlaying | kClockJump}}, false},
      {"locate: no answer", false, {}, false},
  };
  for (const auto& c : cases) {
    Rig r;
    r.Settle();
    r.block->sDeviceClock.nFrames = 4096;
    const int64_t written = r.Qpc();
    r.Stream(kStart, 4410, written);
    if (c.userPlay) {
      r.Show(L"3:1:0");
      r.position.bPosChanged = 1;
    } else {
      r.shared.bEditorPlaying = 1;
      r.MixerPlays(true);
      r.waveOut.nWaveOutCloses = 1;  // the editor reopened its stream
      r.Show(L"3:1:0");
    }
    r.settings.bLocateWhileStopped = 0;
    r.Run(100);
    ASSERT_EQ(r.Take(), (Calls{"log VCL::ReWireSEEKPlay smpl=132300"})) << c.name;
    ASSERT_EQ(r.state.nWaitState, 2) << c.name;
    r.Run(100);  // the request is still pending: nothing to swallow yet
    EXPECT_EQ(r.state.nWaitState, 2) << c.name;
    r.block->bTransportMail = kMailEmpty;  // the device took it
    r.MixerPlays(true);
    for (const auto& [offset, flags] : c.answers) {
      r.sys.now += 50;
      // The notice was posted one second after the editor's write.
      r.Notice(static_cast<uint32_t>(kStart + offset), flags, written + kFrequency);
      r.Run(100);
    }
    r.Run(500);
    EXPECT_EQ(r.state.nWaitState, 0) << c.name;
    EXPECT_EQ(r.Mail(), kMailEmpty) << c.name;
    const Calls calls = r.Take();
    const bool followed = std::find(calls.begin(), calls.end(), "stop") != calls.end();
    EXPECT_EQ(followed, !c.swallowed && !c.answers.empty()) << c.name;
    if (c.swallowed || c.answers.empty()) {
      EXPECT_EQ(r.shared.bEditorPlaying, 1) << c.name;
    }
    EXPECT_EQ(r.waveOut.nWaveOutCloses, 0) << c.name;
  }
}

// The user locates the stopped editor and presses play at once. The follower has sent the locate;
// the mixer answers it with a notice of its own (stopped, located there) that arrives while the
// editor is already starting. That answer must leave the user's play running, so that the play then
// starts the mixer; any other notice is followed as ever (stop, then locate).
TEST(FollowerEditorToMixer, TheMixersAnswerToALocateLeavesTheUsersPlayRunning) {
  constexpr uint32_t kAt = 4 * kRate;       // 3:1:0 in 4/4 at 120 BPM
  constexpr int64_t kSlack = kRate / 1000;  // rounding of the conversions, 1 ms
  const struct {
    const char* name;
    int64_t offset;   // notice position against the requested one
    uint32_t flags;   // of the notice
    int64_t afterMs;  // notice time after the request's
    bool userPlays;   // the editor's stream opened before the notice was taken
    bool swallowed;
  } cases[] = {
      {"answer, the user's play starting", 0, kClockJump, 20, true, true},
      {"answer a rounding off", -kSlack, kClockJump, 20, true, true},
      {"answer, no play pressed", kSlack, kClockJump, 20, false, true},
      {"mixer located elsewhere", kSlack + 1, kClockJump, 20, true, false},
      {"mixer plays from there", 0, kClockPlaying | kClockJump, 20, true, false},
      {"stopped without a locate", 0, 0, 20, true, false},
      {"answer too late", 0, kClockJump, 1001, true, false},
      {"notice from before the request", 0, kClockJump, -1, true, false},
  };
  for (const auto& c : cases) {
    Rig r;
    r.Settle();
    r.Show(L"3:1:0");
    r.Run(100);
    ASSERT_EQ(r.Take(), (Calls{"log VCL::ReWireSEEK 3:1:000"})) << c.name;
    ASSERT_EQ(r.block->sRequest.nPos, kAt) << c.name;
    const int64_t requested = r.block->sRequest.qpcTime;
    r.block->bTransportMail = kMailEmpty;  // the device took it and located the mixer
    if (c.userPlays) r.Stream(kAt, 0, r.Qpc());
    r.Notice(static_cast<uint32_t>(kAt + c.offset), c.flags, requested + c.afterMs * kFrequency / 1000);
    r.Run(100);
    EXPECT_EQ(r.Mail(), kMailEmpty) << c.name;
    EXPECT_EQ(r.Take(), (c.swallowed ? Calls{} : Calls{"stop", "log VCL::STOP"})) << c.name;
    if (!c.swallowed) continue;
    EXPECT_EQ(r.state.bSeekOrPlayStartReq, 0) << c.name;
    if (c.userPlays) {
      // The editor writes and its position display moves: the mixer is started from the play start.
      r.Stream(kAt, 4410, r.Qpc());
      r.Show(L"3:1:240");
      r.Run(500);
      EXPECT_EQ(r.Take(), (Calls{"log VCL::ReWireSEEKPlay smpl=176400"})) << c.name;
      EXPECT_EQ(r.block->sRequest.dwFlags & kClockBits1To10, kClockPlaying | kClockJump) << c.name;
      EXPECT_EQ(r.shared.bEditorPlaying, 1) << c.name;
    } else {
      // Only one answer per request: the same notice once more is the mixer's own.
      r.Notice(kAt, kClockJump, requested + 30 * kFrequency / 1000);
      r.Run(100);
      EXPECT_EQ(r.Take(), (Calls{"stop", "log VCL::STOP"})) << c.name;
    }
  }
}

TEST(FollowerEditorToMixer, EachOptionGatesItsStep) {
  // Each scenario acts with every option on; with its own option off it does nothing.
  const struct {
    const char* name;
    uint8_t PluginSettings::*option;
    std::function<void(Rig&)> setUp;
  } cases[] = {
      {"locate while stopped", &PluginSettings::bLocateWhileStopped, [](Rig& r) { r.Show(L"7:1:0"); }},
      {"stop", &PluginSettings::bStopMixer,
       [](Rig& r) {
         r.shared.bEditorPlaying = 1;
         r.MixerPlays(true);
         r.CloseStream();
         r.waveOut.dwWaveOutCloseTick = r.sys.now - 1000;
       }},
      {"locate during play", &PluginSettings::bLocateOnJump,
       [](Rig& r) {
         r.shared.bEditorPlaying = 1;
         r.MixerPlays(true);
         r.Stream(100, 10, r.Qpc());
         r.waveOut.nWaveOutCloses = 1;
       }},
      {"start", &PluginSettings::bStartMixer,
       [](Rig& r) {
         r.Stream(100, 10, r.Qpc());
         r.position.bPosChanged = 1;
       }},
  };
  for (const auto& c : cases) {
    for (const uint8_t on : {1, 0}) {
      Rig r;
      r.Settle();
      r.settings.*c.option = on;
      c.setUp(r);
      r.Run(100);
      EXPECT_EQ(r.Mail(), on ? kMailRequest : kMailEmpty) << c.name << " option " << int{on};
    }
  }
}

TEST(FollowerTimer, StampsTheHeartbeatAndNeverReenters) {
  Rig r;
  r.Notice(kRate, kClockPlaying, r.Qpc());
  int inner = 0;
  r.editor.onStop = [&] {
    if (inner++ > 0) return;
    // A message loop inside the editor's command runs the timer again, with new mail waiting.
    r.Notice(2 * kRate, kClockJump, r.Qpc());
    FollowerTimerTick(r.state, r.context, 777);
  };
  FollowerTimerTick(r.state, r.context, 555);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(r.waveOut.dwGuiHeartbeat, 777u);
  EXPECT_EQ(r.Take(), (Calls{"stop", "log VCL::STOP"})) << "the inner timer call ran no tick";
  EXPECT_EQ(r.Mail(), kMailNotice);
  EXPECT_EQ(r.state.bTickGuard, 0);
  FollowerTimerTick(r.state, r.context, 999);
  EXPECT_EQ(r.waveOut.dwGuiHeartbeat, 999u);
  EXPECT_EQ(r.Take().size(), 4u) << "the next timer call ran the locate";
}

TEST(FollowerTimer, ALinkMutexHeldByThePeerSkipsTicksUntilItIsFree) {
  Rig r;
  r.Notice(2 * kRate, kClockPlaying | kClockJump, r.Qpc());
  r.sys.busy = true;
  for (uint32_t t = 0; t < 1000; t += kFollowerPeriodMs) {
    r.sys.now += kFollowerPeriodMs;
    FollowerTimerTick(r.state, r.context, r.sys.now);
  }
  EXPECT_EQ(r.waveOut.dwGuiHeartbeat, r.sys.now) << "the GUI heartbeat goes on";
  EXPECT_TRUE(r.Take().empty());
  EXPECT_EQ(r.Mail(), kMailNotice) << "the notice waits for the mutex";
  r.sys.busy = false;
  r.Run(200);
  const Calls calls = r.Take();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "stop");
  EXPECT_EQ(calls[4], "play");

  // The user's locate while stopped: no request while the mutex is held, the request once it is free.
  r.Run(1000);
  r.Take();
  r.block->bTransportMail = kMailEmpty;
  r.Show(L"5:1:000");
  r.sys.busy = true;
  r.shared.bEditorPlaying = 0;
  r.MixerPlays(false);
  r.Run(1000);
  EXPECT_EQ(r.Mail(), kMailEmpty);
  r.sys.busy = false;
  r.Run(100);
  EXPECT_EQ(r.Mail(), kMailRequest);
}

TEST(FollowerTimer, AMutexLostDuringTheLocatePlaysWithoutRecordingThePosition) {
  Rig r;
  r.Notice(2 * kRate, kClockPlaying | kClockJump, r.Qpc());
  r.Run(100);
  r.Take();
  r.editor.onSeek = [&] { r.sys.busy = true; };  // the peer takes the mutex while the editor locates
  r.Run(100);
  const Calls calls = r.Take();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "seek 76800");
  EXPECT_EQ(calls[2], "play");
  EXPECT_EQ(r.state.bSeekDone, 0) << "the measure table was not read without the mutex";
  EXPECT_EQ(r.position.nPosMeasure, 1u);
}

}  // namespace
}  // namespace q3t::plugin
