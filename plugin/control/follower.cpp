#include "plugin/control/follower.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/link_protocol.h"

namespace q3t::plugin {
namespace {

// (a - b) x mul / div, truncated, for counter stamps of which one may come from the link block and
// be anything: an overflowing difference or product saturates, and the result is kept within
// +-2^40 so that sums with positions and delays cannot overflow either.
int64_t ScaledDifference(int64_t a, int64_t b, int64_t mul, int64_t div) {
  constexpr int64_t kLimit = int64_t{1} << 40;
  int64_t difference = 0, product = 0;
  int64_t result = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    result = a < b ? -kLimit : kLimit;
  } else if (__builtin_mul_overflow(difference, mul, &product)) {
    result = (difference < 0) != (mul < 0) ? -kLimit : kLimit;
  } else {
    result = product / div;
  }
  return result < -kLimit ? -kLimit : result > kLimit ? kLimit : result;
}

struct Tick {
  FollowerState& s;
  FollowerContext& c;
  LinkSys& sys;
  LINKBLOCK& block;
  uint32_t now;
  bool held = false;  // this tick holds the link mutex (once; the procedures it calls re-enter it)

  ~Tick() { Release(); }

  // The editor may take its time over a command (it prepares for PlayWait ms before it plays): the
  // mixer's audio thread must not wait for the link mutex meanwhile, so it is given back first.
  void Release() {
    if (held) sys.UnlockMutex();
    held = false;
  }
  bool Reacquire() {
    if (!held) held = sys.LockMutexFor(kFollowerMutexWaitMs);
    return held;
  }

  bool Elapsed(uint32_t since, uint32_t ms) const { return now - since >= ms; }

  // A consistent copy of sDeviceClock, read with the link mutex held (see kClockReadMs). False when
  // the device left it busy throughout: `out` is then empty.
  bool ReadClock(CLOCKREC& out) {
    const int64_t start = sys.PerfCounter();
    const int64_t limit = Frequency() * kClockReadMs / 1000;
    for (uint32_t attempt = 1;; ++attempt) {
      if (TrySnapshotClock(block.sDeviceClock, out)) return true;
      if (attempt >= kClockTries || sys.PerfCounter() - start >= limit) break;
      c.sys.PauseBeforeRetry();
    }
    out = CLOCKREC{};
    return false;
  }

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    c.sys.Log(line);
  }

  uint32_t Rate() const {
    const uint32_t rate = c.musical.nEditorRate.load(std::memory_order_relaxed);
    return rate != 0 ? rate : 1;
  }
  int32_t Tempo() const { return c.musical.nEditorTempo.load(std::memory_order_relaxed); }
  int64_t Frequency() const { return c.link.counterFrequency > 0 ? c.link.counterFrequency : 1; }

  bool MixerPlays() const {
    return (__atomic_load_n(&block.sDeviceClock.dwFlags, __ATOMIC_ACQUIRE) & kClockPlaying) != 0;
  }
  bool Rendering() const {
    return (__atomic_load_n(&block.sPlugInClock.dwFlags, __ATOMIC_ACQUIRE) & kClockRendering) != 0;
  }
  uint8_t Mail() const { return PeekTransportMail(block); }

  uint32_t PosChanged() const {
    return std::atomic_ref<uint32_t>(c.position.bPosChanged).load(std::memory_order_acquire);
  }
  void ClearPosChanged() const {
    std::atomic_ref<uint32_t>(c.position.bPosChanged).store(0, std::memory_order_release);
  }
  bool PreMeasure() {
    c.sys.LockEditorPosition();
    const bool pre = c.position.bPreMeasure != 0;
    c.sys.UnlockEditorPosition();
    return pre;
  }

  void SetEditorPlaying(bool on) const {
    c.shared.bEditorPlaying.store(on ? 1 : 0, std::memory_order_release);
  }
  bool EditorPlaying() const { return c.shared.bEditorPlaying.load(std::memory_order_acquire) != 0; }
  void ResetCloses() const { c.waveOut.nWaveOutCloses.store(0, std::memory_order_release); }

  void PostStop() { PostTransportRequest(c.link, false, false, 0, 0, std::nullopt); }

  bool SettleCheck();
  bool AnswerToSeekAndPlay();
  void LocateAndPlay();
  void TakeNotice();
  bool AnswersOwnLocate(const CLOCKREC& notice) const;
  bool MixerRanAhead(const CLOCKREC& notice);
  bool QuietPeriod();
  bool LocatedWhileStopped();
  bool StoppedByUser();
  bool LocatedDuringPlayback();
  bool StartedByUser();
  bool SeekAndPlay();
};

// Step 2. True: the tick ends here (still waiting).
bool Tick::SettleCheck() {
  if (s.nWaitState == 0) return false;
  bool done = false;
  if (s.nWaitState == 1) {
    // The mixer's stop caused by our pre-measure stop request is swallowed, so the editor plays on.
    if (!MixerPlays()) done = TakeTransportNoticeStopOnly(c.link);
  } else {
    done = AnswerToSeekAndPlay();
  }
  if (!done && static_cast<int32_t>(s.dwWaitDeadline - now) > 0) return true;
  // Whether or not the mixer got there, the editor's reopen for this locate is not a new one.
  if (s.nWaitState == 2) ResetCloses();
  s.nWaitState = 0;
  return false;
}

// Settle wait 2. The mixer answers a seek-and-play with notices of its own: it locates to the play
// start and plays from there. Followed like any notice, the answer would stop the editor that is
// already playing at that very position and start it once more further on, losing the audio in
// between; so the notices that report the mixer where it was asked to be are swallowed. True: the
// wait is over (the mixer plays where asked, or a notice from elsewhere is left for the next tick
// to follow).
bool Tick::AnswerToSeekAndPlay() {
  if (Mail() != kMailNotice) return false;  // our request not yet taken, or no answer yet
  CLOCKREC clock{};
  ReadClock(clock);  // without a clock, the tolerance is half a second
  LinkMutexGuard guard(sys);
  const CLOCKREC notice = CopyNotice(sys, block);
  // From the play start (where the mixer was sent) to where the editor's audio was when the notice
  // was posted, give or take one mixer batch and half a second.
  const int64_t tolerance = static_cast<int64_t>(clock.nFrames) + Rate() / 2;
  const int64_t start = s.nSeekPos;
  const int64_t since = ScaledDifference(notice.qpcTime, s.qpcSeekTime, Rate(), Frequency());
  const int64_t low = start - tolerance < 0 ? 0 : start - tolerance;
  const int64_t high = start + (since > 0 ? since : 0) + tolerance;
  const int64_t at = notice.nPos;
  if (at < low || at > high) return true;
  ClearNoticeMail(block);
  return (notice.dwFlags & kClockPlaying) != 0;
}

// Step 3: the mixer asked for a locate, perhaps with play.
void Tick::LocateAndPlay() {
  const uint32_t playWait = c.sys.PlayWaitMs();
  const int64_t t0 = sys.PerfCounter();
  const CLOCKREC& notice = s.sMixerNotice;
  const bool play = (notice.dwFlags & kClockPlaying) != 0;
  int32_t ticks = 0;
  if (play && !Rendering() && !MixerRanAhead(notice)) {
    // Where the mixer will be when the editor's audio starts: its position plus the time since the
    // notice, the precursor and the editor's own play wait.
    const int64_t elapsedMs = ScaledDifference(t0, notice.qpcTime, 1000, Frequency());
    const int64_t positionMs = static_cast<int64_t>(notice.nPos) * 1000 / Rate();
    int64_t targetMs = elapsedMs + c.settings.nPrecursorMs + positionMs + playWait;
    if (targetMs > INT32_MAX) targetMs = INT32_MAX;
    if (targetMs < INT32_MIN) targetMs = INT32_MIN;
    ticks = SamplesToTicks(c.link, static_cast<int32_t>(targetMs), 1000, Tempo());
    if (ticks < 0) {
      if (Mail() != kMailEmpty) {
        s.bSeekOrPlayStartReq = 0;
        return;
      }
      ticks = 0;
    }
  } else {
    ticks = SamplesToTicks(c.link, static_cast<int32_t>(notice.nPos), Rate(), Tempo());
    if (ticks < 0) ticks = 0;
  }

  s.bSeekOrPlayStartReq = 0;
  Release();
  if (!c.sys.SeekEditor(static_cast<uint32_t>(ticks))) return;
  s.dwLastEditorActionTick = now;

  // The locate's position is recorded (so that it is not reported back to the mixer as the user's)
  // when the link mutex, which guards the measure table, can be had again in time.
  const uint32_t whole = static_cast<uint32_t>(ticks) / kTicksPerEditorTick * kTicksPerEditorTick;
  const MbtPosition mbt = Reacquire() ? TicksToMbt(sys, c.musical, whole) : MbtPosition{};
  Release();
  if (mbt.bOk) {
    s.nLastMeasure = mbt.nMeasure + 1;
    s.nLastBeat = mbt.nBeat + 1;
    s.nLastTick = mbt.nRemainder / kTicksPerEditorTick;
    s.dwLastMbtTick = now;
    c.sys.LockEditorPosition();
    c.position.nPosMeasure = s.nLastMeasure;
    c.position.nPosBeat = s.nLastBeat;
    c.position.nPosTick = s.nLastTick;
    ClearPosChanged();
    c.sys.UnlockEditorPosition();
    s.bSeekDone = 1;
  }
  Log("VCL::SEEK %u:%u:%03u", s.nLastMeasure, s.nLastBeat, s.nLastTick);
  if (!play) return;

  c.sys.PlayEditor();
  SetEditorPlaying(true);
  ResetCloses();
  ClearPosChanged();
  s.dwLastEditorActionTick = now;
  Log("VCL::PLAY delay=%ums",
      static_cast<unsigned>(ScaledDifference(sys.PerfCounter(), t0, 1000, Frequency())));
}

// A mixer exporting faster than real time with the rendering bit still off (automatic render
// detection: a mix-down or a freeze) runs its detection amount in a few milliseconds and is then held
// at that batch until the editor's audio reaches it. Started with the real-time play-ahead, the
// editor would begin far beyond the held batch: the lock would engage at once and the export would
// lack the editor's audio between that batch and the editor's start. Such a mixer is told apart by
// its published clock: since the notice it has advanced by more than twice the real time elapsed
// between the two clock stamps plus an eighth of a second. A real-time mixer advances by that time,
// plus at most a start-up burst of a few batches (an eighth of a second is 5,512 frames at 44.1 kHz,
// more than a burst of ten 512-frame batches), and never crosses it. A clock that cannot be read
// consistently, says stopped, or is older than the notice keeps the play-ahead.
bool Tick::MixerRanAhead(const CLOCKREC& notice) {
  CLOCKREC clock{};
  if (!ReadClock(clock)) return false;
  if ((clock.dwFlags & kClockPlaying) == 0) return false;
  const int64_t realTime = ScaledDifference(clock.qpcTime, notice.qpcTime, Rate(), Frequency());
  if (realTime < 0) return false;
  const int64_t advance = static_cast<int64_t>(clock.nPos) - static_cast<int64_t>(notice.nPos);
  return advance > 2 * realTime + static_cast<int64_t>(Rate()) / 8;
}

// Step 4: a mixer notice in the mail.
void Tick::TakeNotice() {
  if (c.settings.bFollowMixer == 0) {
    if (TakeTransportNotice(c.link, nullptr)) s.bLocateAnswerDue = 0;  // dropped
    return;
  }
  if (!TakeTransportNotice(c.link, &s.sMixerNotice)) return;
  const uint32_t flags = s.sMixerNotice.dwFlags;
  const bool answer = AnswersOwnLocate(s.sMixerNotice);
  s.bLocateAnswerDue = 0;  // the mixer has spoken since the request, whatever it said
  Release();               // the tick ends after this step when the notice is followed
  // The mixer only confirms the locate the user made in the stopped editor: the editor is already
  // there. Followed like any notice, it would stop the editor, which the user may have started in
  // the meantime (its play wait makes that likely when play is pressed right after the locate), and
  // the mixer would then be left located but not started. The user's play, if any, is left running,
  // and step 10 starts the mixer with it.
  if (answer) return;
  c.sys.StopEditor();
  if (EditorPlaying() && (flags & kClockPlaying) == 0) {
    s.bStopJustSent = 1;
    s.dwStopTick = now;
  }
  SetEditorPlaying(false);
  ResetCloses();
  ClearPosChanged();
  s.dwLastEditorActionTick = now;
  Log("VCL::STOP");
  if ((flags & (kClockPlaying | kClockJump)) != 0) s.bSeekOrPlayStartReq = 1;
}

// True when `notice` is the mixer's answer to our last locate request posted while it stood:
// stopped, located, within a rounding of the requested position, and soon after the request.
bool Tick::AnswersOwnLocate(const CLOCKREC& notice) const {
  if (s.bLocateAnswerDue == 0) return false;
  if ((notice.dwFlags & (kClockPlaying | kClockJump)) != kClockJump) return false;
  const int64_t sinceMs = ScaledDifference(notice.qpcTime, s.qpcLocateRequest, 1000, Frequency());
  if (sinceMs < 0 || sinceMs > kLocateAnswerMs) return false;
  const int64_t offset = static_cast<int64_t>(notice.nPos) - static_cast<int64_t>(s.nLocateRequestPos);
  const int64_t slack = static_cast<int64_t>(Rate()) * kLocateAnswerSlackMs / 1000;
  return offset >= -slack && offset <= slack;
}

// Step 5. True: stay quiet this tick.
bool Tick::QuietPeriod() {
  if (Mail() != kMailEmpty) return true;
  if (!Elapsed(s.dwLastEditorActionTick, kEditorQuietMs)) return true;
  if (s.bSeekDone) {
    if (now - s.dwLastMbtTick <= kSeekRecordMs) return true;
    s.bSeekDone = 0;
  }
  return !Elapsed(s.dwLastRequestTick, kRequestQuietMs);
}

// Step 7. True: acted (the tick ends).
bool Tick::LocatedWhileStopped() {
  if (c.settings.bLocateWhileStopped == 0 || EditorPlaying() ||
      c.waveOut.bWaveOutOpen.load(std::memory_order_acquire) != 0 || MixerPlays()) {
    return false;
  }
  c.sys.LockEditorPosition();
  const uint32_t measure = c.position.nPosMeasure, beat = c.position.nPosBeat, tick = c.position.nPosTick;
  const bool pre = c.position.bPreMeasure != 0;
  ClearPosChanged();
  c.sys.UnlockEditorPosition();
  if (pre || (measure == s.nLastMeasure && beat == s.nLastBeat && tick == s.nLastTick)) return false;

  s.nLastMeasure = measure;
  s.nLastBeat = beat;
  s.nLastTick = tick;
  s.dwLastMbtTick = now;
  const uint32_t ticks = MbtToTicks(sys, c.musical, static_cast<int32_t>(measure), static_cast<int32_t>(beat),
                                    static_cast<int32_t>(tick));
  if (s.bStopJustSent) {
    s.bStopJustSent = 0;
    if (!Elapsed(s.dwStopTick, kStopEchoMs)) return true;  // the editor's jump after the mixer's stop
  }
  {
    LinkMutexGuard guard(sys);
    // A song position past the last sample the link carries asks the mixer for that last one.
    const int32_t samples =
        c.link.Attached()
            ? SongTicksToSamples(*c.link.sys, *c.link.view, c.link.tempoCache, ticks, Rate(), Tempo())
            : TicksToSamples(c.link, static_cast<int32_t>(ticks), Rate(), Tempo());
    const bool mixerPlays = MixerPlays();
    const int64_t posted = sys.PerfCounter();
    PostTransportRequest(c.link, mixerPlays, true, static_cast<uint32_t>(samples), Tempo(), posted);
    s.bLocateAnswerDue = mixerPlays ? 0 : 1;
    s.nLocateRequestPos = static_cast<uint32_t>(samples);
    s.qpcLocateRequest = posted;
  }
  s.dwLastRequestTick = now;
  Log("VCL::ReWireSEEK %u:%u:%03u", measure, beat, tick);
  return true;
}

// Step 8.
bool Tick::StoppedByUser() {
  if (c.settings.bStopMixer == 0 || !EditorPlaying() ||
      c.waveOut.bWaveOutOpen.load(std::memory_order_acquire) != 0 ||
      c.waveOut.nWaveOutCloses.load(std::memory_order_acquire) == 0 ||
      static_cast<int32_t>(now - c.waveOut.dwWaveOutCloseTick.load(std::memory_order_acquire)) <
          static_cast<int32_t>(kCloseSettleMs)) {
    return false;
  }
  {
    LinkMutexGuard guard(sys);
    if (MixerPlays()) {
      PostStop();
      Log("VCL::ReWireSTOP");
    }
    SetEditorPlaying(false);
    ResetCloses();
    ClearPosChanged();
    s.dwLastEditorActionTick = now;
  }
  s.dwLastRequestTick = now;
  s.bStopJustSent = 0;
  return true;
}

// Step 9: the editor reopened its stream while playing in step.
bool Tick::LocatedDuringPlayback() {
  if (c.settings.bLocateOnJump == 0 || !EditorPlaying() ||
      c.waveOut.bWaveOutOpen.load(std::memory_order_acquire) == 0 || !MixerPlays() ||
      c.waveOut.nWaveOutCloses.load(std::memory_order_acquire) == 0) {
    return false;
  }
  if (PreMeasure()) {
    {
      LinkMutexGuard guard(sys);
      PostStop();
      Log("VCL::ReWireSTOP because Vocaloid is in pre measure");
      SetEditorPlaying(false);
      s.bStopJustSent = 0;
      ResetCloses();
      ClearPosChanged();
    }
    s.dwWaitDeadline = now + kPreMeasureWaitMs;
    s.nWaitState = 1;
    return true;
  }
  if (!SeekAndPlay()) return false;
  s.dwWaitDeadline = now + kSeekPlayWaitMs;
  s.nWaitState = 2;
  return true;
}

// Step 10.
bool Tick::StartedByUser() {
  if (c.settings.bStartMixer == 0 || EditorPlaying() ||
      c.waveOut.bWaveOutOpen.load(std::memory_order_acquire) == 0 || MixerPlays() || PosChanged() == 0 ||
      PreMeasure()) {
    return false;
  }
  if (!SeekAndPlay()) return false;
  SetEditorPlaying(true);
  ResetCloses();
  s.dwWaitDeadline = now + kSeekPlayWaitMs;
  s.nWaitState = 2;
  return true;
}

// Step 11. True: the request was posted.
bool Tick::SeekAndPlay() {
  WriteSnapshotCopy snap{};
  for (uint32_t i = 0; i < kSnapshotTries; ++i) {
    snap = ReadWriteSnapshot(c.waveOut.sWriteSnapshot, 1);
    if (snap.consistent) break;
    c.sys.PauseBeforeRetry();
  }
  // A writer that never finishes leaves the snapshot torn: no request rather than a wrong time.
  if (!snap.consistent) return false;
  if (c.waveOut.nWrittenFrames.load(std::memory_order_acquire) == 0 || PreMeasure()) return false;
  const uint32_t start = c.waveOut.nPlayStartPos.load(std::memory_order_acquire);
  PostTransportRequest(c.link, true, true, start, Tempo(), snap.qpcTime);
  s.qpcSeekTime = snap.qpcTime;
  s.nSeekPos = start;
  s.dwLastRequestTick = now;
  Log("VCL::ReWireSEEKPlay smpl=%u", start);
  ClearPosChanged();
  s.dwLastEditorActionTick = now;
  return true;
}

}  // namespace

void TransportFollower(FollowerState& state, FollowerContext& context) noexcept {
  PluginLink& link = context.link;
  if (!link.Attached()) return;
  LINKBLOCK& block = *link.view;
  if (__atomic_load_n(&block.dwDevicePid, __ATOMIC_ACQUIRE) == 0) return;
  if (!link.sys->LockMutexFor(kFollowerMutexWaitMs)) return;  // busy: the next tick tries again
  Tick t{state, context, *link.sys, block, link.sys->TickCount(), true};
  if (!state.bInitialised) {
    state.bInitialised = 1;
    state.dwLastEditorActionTick = t.now;
    state.dwLastRequestTick = t.now;
  }
  if (t.SettleCheck()) return;
  if (context.settings.bFollowMixer != 0 && state.bSeekOrPlayStartReq != 0) {
    t.LocateAndPlay();
    return;
  }
  if (t.Mail() == kMailNotice) {
    t.TakeNotice();
    if (context.settings.bFollowMixer != 0) return;
  }
  if (t.QuietPeriod()) return;
  if (t.LocatedWhileStopped() || t.StoppedByUser() || t.LocatedDuringPlayback()) return;
  t.StartedByUser();
}

void FollowerTimerTick(FollowerState& state, FollowerContext& context, uint32_t tickCount) noexcept {
  context.waveOut.dwGuiHeartbeat.store(tickCount, std::memory_order_release);
  if (state.bTickGuard) return;
  state.bTickGuard = 1;
  TransportFollower(state, context);
  state.bTickGuard = 0;
}

}  // namespace q3t::plugin
