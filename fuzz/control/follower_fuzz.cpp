// The transport follower over a link block and wave-out state that change arbitrarily between its
// ticks (the device may be another version, crashed mid-write, or not ours): no tick may fault,
// overflow or hang, and every locate it sends the editor is a position at or after the song start.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/link_protocol.h"
#include "plugin/control/display_text.h"
#include "plugin/control/follower.h"

namespace {

using namespace q3t;
using namespace q3t::plugin;

// Aborts rather than using assert, so a failed check still ends the run as a crash when NDEBUG is
// defined.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Stands in for the editor: it answers from values the input picks and checks each seek, lock and
// log call as it arrives, so a bad call stops the run inside the tick that made it.
class Editor final : public FollowerSys {
 public:
  int lockDepth = 0;
  bool seekOk = true;
  uint32_t playWait = 200;
  // A value above INT32_MAX is a negative position held in unsigned form, such as 0xFFFFFFFF for
  // -1, hence the upper bound.
  bool SeekEditor(uint32_t ticks) override {
    Check(ticks <= static_cast<uint32_t>(INT32_MAX));
    return seekOk;
  }
  void PlayEditor() override {}
  void StopEditor() override {}
  uint32_t PlayWaitMs() override { return playWait; }
  // The depth must go 0 to 1 here and back to 0 in the unlock, so a nested lock or an unpaired
  // unlock aborts at once.
  void LockEditorPosition() override { Check(++lockDepth == 1); }
  void UnlockEditorPosition() override { Check(--lockDepth == 0); }
  void PauseBeforeRetry() override {}
  // rfind with start 0 can match only at index 0, which makes this a prefix test.
  void Log(const char* line) override { Check(line != nullptr && std::string(line).rfind("VCL::", 0) == 0); }
};

}  // namespace

// The input's bytes act as a script: a fixed set of choices first, then one action per pass until
// they run out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  PrivateLinkSys sys;
  sys.now = in.ConsumeIntegral<uint32_t>();
  sys.frequency = in.ConsumeIntegralInRange<int64_t>(1, 100'000'000);
  // One block for every run (it is large), cleared at the start of each.
  static LINKBLOCK* const block = new LINKBLOCK;
  // The block outlives the call, so without this an input's result would depend on the inputs run
  // before it and a crash might not reproduce.
  std::memset(block, 0, sizeof *block);
  PluginLink link;
  link.sys = &sys;
  link.view = block;
  link.counterFrequency = sys.frequency;
  PluginSettings settings{};
  settings.bFollowMixer = in.ConsumeBool();
  settings.bStartMixer = in.ConsumeBool();
  settings.bStopMixer = in.ConsumeBool();
  settings.bLocateOnJump = in.ConsumeBool();
  settings.bLocateWhileStopped = in.ConsumeBool();
  settings.nPrecursorMs = in.ConsumeIntegralInRange<uint32_t>(1, 1000);
  auto musical = std::make_unique<MusicalTimeState>();
  musical->nEditorRate = in.ConsumeIntegral<uint32_t>();
  musical->nEditorTempo = in.ConsumeIntegral<int32_t>();
  musical->dwEditorTimeSig = in.ConsumeIntegral<uint32_t>();
  ResetMeasureTable(sys, *musical);
  WaveOutShared waveOut;
  EditorPosition position{1, 1, 0, 0, 1, 1, 0, 0};
  EditorShared shared;
  Editor editor;
  editor.playWait = in.ConsumeIntegralInRange<uint32_t>(10, 2000);
  FollowerState state{};
  FollowerContext context{link, settings, *musical, waveOut, position, shared, editor};

  // Choosing the action uses up input, so the loop ends. Only case 0 runs the follower; several
  // changes may pile up before it looks again.
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        sys.now += in.ConsumeIntegralInRange<uint32_t>(0, 2000);
        FollowerTimerTick(state, context, sys.now);
        break;
      case 1: {
        CLOCKREC& n = block->sNotice;
        n.nPos = in.ConsumeIntegral<uint32_t>();
        n.qpcTime = in.ConsumeIntegral<int64_t>();
        n.dwFlags = in.ConsumeIntegral<uint32_t>();
        n.nTempo = in.ConsumeIntegral<int32_t>();
        block->bTransportMail = in.ConsumeIntegral<uint8_t>();
        break;
      }
      case 2: {
        CLOCKREC& c = block->sDeviceClock;
        c.nSeq = in.ConsumeIntegral<uint32_t>();
        c.nPos = in.ConsumeIntegral<uint32_t>();
        c.dwFlags = in.ConsumeIntegral<uint32_t>();
        c.nFrames = in.ConsumeIntegral<uint32_t>();
        block->sPlugInClock.dwFlags = in.ConsumeIntegral<uint32_t>();
        block->dwDevicePid = in.ConsumeIntegral<uint32_t>();
        break;
      }
      case 3: {
        block->nTempoCount = in.ConsumeIntegral<uint32_t>();
        // The index stays inside the table, while the count above may be any 32-bit value, far
        // beyond kTempoCapacity included.
        const uint32_t i = in.ConsumeIntegralInRange<uint32_t>(0, kTempoCapacity - 1);
        block->aTempo[i].nTick = in.ConsumeIntegral<int32_t>();
        block->aTempo[i].nTempo = in.ConsumeIntegral<int32_t>();
        break;
      }
      case 4:
        waveOut.bWaveOutOpen = in.ConsumeBool();
        waveOut.nWaveOutCloses = in.ConsumeIntegral<int32_t>();
        // The close lies at most 1000 ms back. Near zero the subtraction wraps: 300 - 1000 gives
        // 4294966596, and the unsigned difference is still 1000.
        waveOut.dwWaveOutCloseTick = sys.now - in.ConsumeIntegralInRange<uint32_t>(0, 1000);
        waveOut.nPlayStartPos = in.ConsumeIntegral<uint32_t>();
        waveOut.nWrittenFrames = in.ConsumeIntegral<uint32_t>();
        waveOut.sWriteSnapshot.begin = in.ConsumeIntegral<uint32_t>();
        waveOut.sWriteSnapshot.qpcTime = in.ConsumeIntegral<int64_t>();
        // Two independent 32-bit values would almost never match, so equality with begin is chosen
        // outright about half the time.
        waveOut.sWriteSnapshot.end = in.ConsumeBool() ? waveOut.sWriteSnapshot.begin.load() : 0u;
        break;
      case 5: {
        // Each byte becomes one wide character; a zero byte ends the text early, since c_str() is
        // read up to its terminator.
        const std::string bytes = in.ConsumeRandomLengthString(24);
        std::wstring text(bytes.begin(), bytes.end());
        CommitPositionUpdate(position, PlanPositionUpdate(position, text.c_str()));
        break;
      }
      case 6:
        editor.seekOk = in.ConsumeBool();
        shared.bEditorPlaying = in.ConsumeBool();
        break;
      default:
        musical->nEditorRate = in.ConsumeIntegral<uint32_t>();
        musical->nEditorTempo = in.ConsumeIntegral<int32_t>();
        break;
    }
    // Checked after every action, so a tick that returns with the position locked or its guard
    // still set is caught before the next one.
    Check(editor.lockDepth == 0 && state.bTickGuard == 0);
  }
  return 0;
}
