#include "plugin/capture/wave_out_device.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/link_protocol.h"
#include "plugin/capture/held_mutex.h"
#include "plugin/base/effect.h"
#include "plugin/base/instances.h"

namespace q3t::plugin {
namespace {

using PluginGuard = std::lock_guard<std::recursive_mutex>;

// These carry the values of WAVE_FORMAT_PCM and the CALLBACK_* open flags of the Windows
// multimedia API.
constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kCallbackWindow = 0x10000;
constexpr uint32_t kCallbackThread = 0x20000;
constexpr uint32_t kCallbackFunction = 0x30000;
constexpr uint32_t kCallbackEvent = 0x50000;

void LogLine(WaveOutEnv& env, const char* format, auto... args) noexcept {
  char line[160];
  std::snprintf(line, sizeof line, format, args...);
  env.Log(line);
}

// The release store pairs with the acquire load in WaveStateOf. Without a view the state is not
// kept at all, and WaveStateOf then reads 0.
void SetWaveState(PluginLink& link, uint8_t state) noexcept {
  if (link.view != nullptr) __atomic_store_n(&link.view->bWaveState, state, __ATOMIC_RELEASE);
}

uint32_t LiveTotalFrames(const PluginLink& link) noexcept {
  return link.view != nullptr ? __atomic_load_n(&link.view->sDeviceClock.nTotalFrames, __ATOMIC_ACQUIRE) : 0;
}

void ResetDeviceEvent(PluginLink& link) noexcept {
  if (link.Attached()) link.sys->ResetDeviceEvent();
}

// BeginOpen sets the shift to 2 for the 4-byte stereo frame that CheckOpen demands, so 4096 bytes
// are 1024 frames.
uint32_t Frames(const WaveOutDevice& device, const WaveHdr& hdr) noexcept {
  return hdr.dwBufferLength >> device.nFrameShift;
}

// The credit never goes below zero: a wrapped credit would let the editor run free for the rest of
// the stream.
void TakeCredit(WaveOutDevice& device, uint32_t frames) noexcept {
  device.nCreditFrames = frames < device.nCreditFrames ? device.nCreditFrames - frames : 0;
}

// Gives back the head of the queue (wave-out lock held, the callback is made with it held).
void GiveBackHead(WaveOutRig& rig) noexcept {
  WaveOutDevice& device = rig.device;
  WaveHdr* hdr = device.pQueue;
  if (device.nOutstanding < kMaxOutstandingBuffers) ++device.nOutstanding;
  device.dwRoomHoldTick = 0;
  device.nCompletedFrames += static_cast<uint32_t>(hdr->reserved);
  device.pQueue = hdr->lpNext;
  hdr->dwFlags |= kWhdrDone;
  if ((hdr->dwFlags & kWhdrInQueue) != 0) {
    hdr->dwFlags &= ~kWhdrInQueue;
    rig.env.NotifyClient(device, kWomDone, hdr);
  }
}

// PublishPlugInClock with a bounded wait for the link mutex: a device that keeps the mutex stalls
// the clock, never the editor's thread. False: not published.
bool PublishStreamClock(WaveOutRig& rig, std::optional<uint32_t> pos, uint32_t setBits, uint32_t clearBits,
                        bool signal) noexcept {
  PluginLink& link = rig.link;
  if (!link.Attached()) return false;
  if (!link.sys->LockMutexFor(kStreamMutexWaitMs)) {
    rig.env.Log("PublishPlugInClock() link mutex busy");
    return false;
  }
  MutexHeldSys held(*link.sys);
  UpdatePlugInClock(held, *link.view, pos, setBits, clearBits, signal);
  link.sys->UnlockMutex();
  return true;
}

// The lock covers this walk only: HandOffBlock reads the same fields without it, which is why they
// are atomics.
template <typename F>
void ForEachInstance(F&& f) noexcept {
  PluginGuard lock(PluginLock());
  for (Q3TVST* it = Instances().head; it != nullptr; it = it->next) f(*it);
}

// A pending mixer notice waits for the follower, and the editor with it: the notice may move the
// stream. One that reports the mixer playing from a position the following stream already covers
// (the mixer's answer to the editor's own seek and play, which the follower lets pass) moves
// nothing, and holding the editor until the follower's next tick (up to 100 ms) would let the
// mixer play the ring dry: the editor's lead is only as long as the ring holds.
bool NoticeInStep(WaveOutRig& rig) noexcept {
  const LINKBLOCK* view = rig.link.view;
  if (view == nullptr || WaveStateOf(rig.link) != kWaveFollowing) return false;
  if ((__atomic_load_n(&view->sNotice.dwFlags, __ATOMIC_ACQUIRE) & kClockPlaying) == 0) return false;
  const uint32_t pos = __atomic_load_n(&view->sNotice.nPos, __ATOMIC_ACQUIRE);
  const uint32_t start = rig.shared.nPlayStartPos.load();
  const uint32_t written = start + rig.shared.nWrittenFrames.load();
  return pos >= start && pos <= written;
}

// Whether the head may go back as far as the ring is concerned: the blocks the editor renders into
// it and into every buffer already given back fit into the ring's free entries and, clear of the
// samples not yet mixed, into the data area. A head held while the device's clock stands for
// kRingRoomHoldMs, or for kRingRoomHoldMaxMs in all, goes back all the same (its blocks may then be
// dropped), so the editor is never held without bound.
bool RingRoomForHead(WaveOutRig& rig) noexcept {
  WaveOutDevice& device = rig.device;
  if (rig.link.view == nullptr || device.pQueue == nullptr) return true;
  const uint32_t buffers = device.nOutstanding + 1;
  const uint32_t instances = device.nInstances;
  const uint32_t perBuffer = device.nBlocksPerBuffer > instances ? device.nBlocksPerBuffer : instances;
  if (perBuffer == 0) return true;
  const RingRoom room = RingRoomFor(*rig.link.view, Frames(device, *device.pQueue));
  if (room.nEntries >= buffers * perBuffer && room.nDataBlocks >= buffers * instances) {
    device.dwRoomHoldTick = 0;
    return true;
  }
  const uint32_t now = rig.env.TickCount();
  const uint32_t seq = __atomic_load_n(&rig.link.view->sDeviceClock.nSeq, __ATOMIC_ACQUIRE);
  if (device.dwRoomHoldTick == 0) {
    device.dwRoomHoldTick = now == 0 ? 1 : now;
    device.dwRoomClockTick = now;
    device.nRoomClockSeq = seq;
    return false;
  }
  if (seq != device.nRoomClockSeq) {
    device.nRoomClockSeq = seq;
    device.dwRoomClockTick = now;
  }
  if (now - device.dwRoomClockTick < kRingRoomHoldMs && now - device.dwRoomHoldTick < kRingRoomHoldMaxMs)
    return false;
  LogLine(rig.env, "callbackDoneHdrs() no ring room for %ums (entries %u, data blocks %u): buffer given back",
          now - device.dwRoomHoldTick, room.nEntries, room.nDataBlocks);
  return true;
}

}  // namespace

Delivery DeliveryFor(uint32_t openFlags, uintptr_t callback) noexcept {
  if (callback == 0) return Delivery::kNone;
  switch (openFlags & kCallbackKindMask) {
    case kCallbackWindow:
      return Delivery::kWindow;
    case kCallbackThread:
      return Delivery::kThread;
    case kCallbackFunction:
      return Delivery::kFunction;
    case kCallbackEvent:
      return Delivery::kEvent;
    default:
      return Delivery::kNone;
  }
}

uint8_t WaveStateOf(const PluginLink& link) noexcept {
  return link.view != nullptr ? __atomic_load_n(&link.view->bWaveState, __ATOMIC_ACQUIRE) : 0;
}

// The code names the rate the mixer runs at, not the one asked for: opening at 44100 against a
// 48000 mixer answers kResultRate48000.
uint32_t RateMismatchResult(uint32_t mixerRate) noexcept {
  switch (mixerRate) {
    case 44100:
      return kResultRate44100;
    case 48000:
      return kResultRate48000;
    case 96000:
      return kResultRate96000;
    default:
      return kResultRateOther;
  }
}

// The order of the tests matters. Without a registered device, the real winmm device is used
// whatever the format. A format query is answered before the liveness and rate tests, so it can
// succeed for a rate that the actual open then refuses.
OpenCheck CheckOpen(WaveOutRig& rig, const WaveFormatFields* format, uint32_t flags) noexcept {
  PluginGuard lock(PluginLock());
  PluginLink& link = rig.link;
  if (!link.Attached() || __atomic_load_n(&link.view->dwDevicePid, __ATOMIC_ACQUIRE) == 0) {
    return {OpenDecision::kRealDevice, 0};
  }
  if (format == nullptr || format->wFormatTag != kFormatPcm || format->nChannels != 2 ||
      format->nBlockAlign != 4 || format->wBitsPerSample != 16) {
    return {OpenDecision::kAnswer, kResultBadFormat};
  }
  if ((flags & kWaveFormatQuery) != 0) return {OpenDecision::kAnswer, kResultOk};
  if (JudgeDeviceLiveness(*link.sys, *link.view) != DeviceLiveness::kAlive) {
    return {OpenDecision::kRealDevice, 0};
  }
  const uint32_t mixerRate = __atomic_load_n(&link.view->nSampleRate, __ATOMIC_ACQUIRE);
  if (format->nSamplesPerSec != mixerRate) return {OpenDecision::kAnswer, RateMismatchResult(mixerRate)};
  return {OpenDecision::kVirtual, 0};
}

uint32_t BeginOpen(WaveOutRig& rig, uint32_t deviceId, uintptr_t callback, uintptr_t instance, uint32_t flags,
                   uintptr_t handle) noexcept {
  WaveOutDevice& device = rig.device;
  if (device.bOpen) return kResultAllocated;
  // Wipes the queue, credit, counters and pause flag of the previous stream. bOpen stays 0 until
  // MarkOpen, so an open abandoned in between does not block the next one.
  std::memset(&device, 0, sizeof device);
  device.nFrameShift = 2;
  device.uDeviceId = deviceId;
  device.dwCallback = callback;
  device.dwInstance = instance;
  device.fdwOpen = flags;
  device.hHandle = handle;
  return kResultOk;
}

void MarkOpen(WaveOutRig& rig) noexcept {
  if (rig.link.view != nullptr) __atomic_fetch_add(&rig.link.view->nGeneration, 1u, __ATOMIC_ACQ_REL);
  rig.shared.nWrittenFrames.store(0);
  rig.device.nHandOffsAtWrite = rig.shared.nHandOffs.load();
  rig.shared.bWaveOutOpen.store(1);
  rig.device.bOpen = 1;
  SetWaveState(rig.link, kWaveOpened);
}

// Expects the link mutex to be taken already, with held as its no-op wrapper.
uint32_t LeadInFrames(WaveOutRig& rig, const EditorPosition& position, uint32_t formatRate,
                      LinkSys& held) noexcept {
  PluginLink& link = rig.link;
  if (!link.Attached()) return 0;
  const MeasureBeat first = FirstMeasureBeat(held, rig.musical);
  // Ticks15360 from the shown position to the start of measure 1, in 32-bit arithmetic.
  const uint32_t measures = 1u - static_cast<uint32_t>(position.nRawMeasure);
  // Beats count from 1. At measure 0, beat 3, tick 0, with 4 beats of 15360 ticks, this is (4 - 3
  // + 1) * 15360 = 30720. A negative measure works through unsigned wrap-around: -1 gives 2
  // measures.
  const uint32_t ticks =
      (measures * first.nNumerator - position.nRawBeat + 1u) * first.nBeatTicks - position.nRawTick * 32u;
  const uint64_t d = static_cast<uint64_t>(static_cast<uint32_t>(
                         q3t::InitialTempo(held, *link.view, rig.musical.nEditorTempo))) *
                     32u;
  // A zero tempo value would divide by zero below; it yields no lead-in instead.
  if (d == 0) return 0;
  // Adding d / 2 rounds to the nearest frame. With 30720 ticks, rate 48000 and tempo value 120000,
  // d is 3840000 and the result is 48000 frames.
  const uint64_t frames =
      (static_cast<uint64_t>(ticks) * (static_cast<uint64_t>(formatRate) * 125u) + d / 2) / d;
  return static_cast<uint32_t>(frames);
}

bool PlanOpen(WaveOutRig& rig, const EditorPosition& position, uint32_t formatRate, OpenPlan& out) noexcept {
  PluginLink& link = rig.link;
  out = OpenPlan{};
  if (!link.Attached()) return false;
  if (!link.sys->LockMutexFor(kStreamMutexWaitMs)) {
    rig.env.Log("waveOutOpen() link mutex busy");
    return false;
  }
  MutexHeldSys held(*link.sys);
  const uint32_t ticks =
      MbtToTicks(held, rig.musical, static_cast<int32_t>(position.nPosMeasure),
                 static_cast<int32_t>(position.nPosBeat), static_cast<int32_t>(position.nPosTick));
  out.nStart = static_cast<uint32_t>(SongTicksToSamples(held, *link.view, link.tempoCache, ticks,
                                                        rig.musical.nEditorRate, rig.musical.nEditorTempo));
  if (position.bPreMeasure != 0) out.nSkipFrames = LeadInFrames(rig, position, formatRate, held);
  link.sys->UnlockMutex();
  return true;
}

void FinishOpen(WaveOutRig& rig, const EditorPosition& position, const OpenPlan& plan) noexcept {
  WaveOutShared& shared = rig.shared;
  const uint32_t start = plan.nStart;
  const uint32_t skip = plan.nSkipFrames;
  shared.nPlayStartPos.store(start);
  shared.sWriteSnapshot.position.store(start);
  {
    // The locator and the lead-in fields are read under the wave-out lock.
    rig.env.EnterWaveOutLock();
    std::memcpy(&shared.sOpenLocator, &position, sizeof shared.sOpenLocator);
    rig.device.nSkipFrames = skip;
    rig.device.bSkipPending = skip != 0 ? 1 : 0;
    rig.env.LeaveWaveOutLock();
  }
  LogLine(rig.env, "waveOutOpen() sLocator=%u:%u:%03u", position.nPosMeasure, position.nPosBeat,
          position.nPosTick);
  // With songPos equal to runBase and no lead-in, a block handed off before the first write
  // carries the run-start flag in HandOffBlock.
  ForEachInstance([&](Q3TVST& fx) {
    fx.songPos.store(static_cast<int32_t>(start));
    fx.runBase.store(start);
    fx.leadInOffset.store(0);
  });
  rig.env.NotifyClient(rig.device, kWomOpen, nullptr);
  PublishStreamClock(rig, start, kClockPlaying, 0, false);
}

uint32_t WriteBuffer(WaveOutRig& rig, WaveHdr* hdr) noexcept {
  WaveOutDevice& device = rig.device;
  WaveOutShared& shared = rig.shared;
  PluginLink& link = rig.link;
  if (hdr == nullptr) return kResultInvalParam;
  if ((hdr->dwFlags & kWhdrInQueue) != 0) return kResultStillPlaying;
  hdr->dwFlags = (hdr->dwFlags & ~kWhdrDone) | kWhdrInQueue;
  hdr->lpNext = nullptr;
  const uint32_t frames = Frames(device, *hdr);
  LogLine(rig.env, "waveOutWrite(0x%08x,len=%u)", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hdr)),
          frames);

  if (device.pQueue == nullptr) {
    if (!device.bPaused) {
      ResetDeviceEvent(link);
      device.nClockBase = LiveTotalFrames(link);
    }
    device.pQueue = hdr;
  } else {
    WaveHdr* last = device.pQueue;
    while (last->lpNext != nullptr) last = last->lpNext;
    last->lpNext = hdr;
  }

  if (WaveStateOf(link) == kWaveOpened) {
    if (++device.nWriteCount == 3) {
      if (rig.editor.bEditorPlaying.load() != 0) {
        SetWaveState(link, kWaveFollowing);
      } else {
        SetWaveState(link, kWaveRealtime);
        rig.env.Log("waveOutWrite() Enter Realtime Mode.");
      }
    }
  }

  uint32_t counted = frames;
  if (device.nSkipFrames > 0) {
    if (device.nSkipFrames >= frames) {
      device.nSkipFrames -= frames;
      device.nLeadInTotal += frames;
      counted = 0;
    } else {
      counted = frames - device.nSkipFrames;
      device.nLeadInTotal += device.nSkipFrames;
      device.nSkipFrames = 0;
    }
  } else if (WaveStateOf(link) == kWaveFollowing) {
    device.nLeadInTotal = 0;
  }

  WriteSnapshotRec& snap = shared.sWriteSnapshot;
  snap.begin.fetch_add(1);
  snap.qpcTime.store(rig.env.PerfCounter());
  snap.position.store(shared.nPlayStartPos.load() + shared.nWrittenFrames.load());
  shared.nWrittenFrames.fetch_add(counted);
  snap.end.fetch_add(1);
  hdr->reserved = counted;

  const uint32_t songPos = shared.nPlayStartPos.load() + shared.nWrittenFrames.load();
  const uint32_t leadIn = device.nLeadInTotal;
  uint32_t instances = 0;
  ForEachInstance([&](Q3TVST& fx) {
    fx.songPos.store(static_cast<int32_t>(songPos));
    fx.leadInOffset.store(leadIn);
    ++instances;
  });
  device.nInstances = instances;
  const uint32_t handOffs = shared.nHandOffs.load();
  const uint32_t blocks = handOffs - device.nHandOffsAtWrite;
  device.nBlocksPerBuffer = blocks < kRingSize ? blocks : kRingSize;
  device.nHandOffsAtWrite = handOffs;
  if (device.nOutstanding > 0) --device.nOutstanding;
  if (!device.bPaused) ReturnBuffers(rig);
  PublishStreamClock(rig, songPos, 0, 0, true);
  return kResultOk;
}

// Enter with the wave-out lock held; it is released around each callback. The queue is detached
// first, so a buffer written from a callback starts a new queue that this walk does not touch. The
// next pointer is read before the client can reuse the header.
uint32_t ReturnAllBuffers(WaveOutRig& rig) noexcept {
  WaveOutDevice& device = rig.device;
  WaveHdr* hdr = device.pQueue;
  device.pQueue = nullptr;
  while (hdr != nullptr) {
    WaveHdr* next = hdr->lpNext;
    hdr->dwFlags |= kWhdrDone;
    if ((hdr->dwFlags & kWhdrInQueue) != 0) {
      hdr->dwFlags &= ~kWhdrInQueue;
      rig.env.LeaveWaveOutLock();
      rig.env.NotifyClient(device, kWomDone, hdr);
      rig.env.EnterWaveOutLock();
    }
    hdr = next;
  }
  return kResultOk;
}

// Buffers can still be queued, but ReturnBuffers returns none while this is set, not even through
// its rescue.
void PauseDevice(WaveOutRig& rig) noexcept { rig.device.bPaused = 1; }

void RestartDevice(WaveOutRig& rig) noexcept {
  rig.env.Log("waveOutRestart()");
  if (!rig.device.bPaused) return;
  ResetDeviceEvent(rig.link);
  // Drops the frames mixed during the pause: with a base of 10000 and a total of 58000, keeping
  // the old base would grant 48000 frames of credit at once.
  rig.device.nClockBase = LiveTotalFrames(rig.link);
  rig.device.bPaused = 0;
  rig.env.Log("waveOutRestart()::bPausing=false");
}

// Call with the wave-out lock held, as ReturnAllBuffers releases and retakes it. The state is
// changed last because the old one decides which closed state follows.
void BeginClose(WaveOutRig& rig) noexcept {
  PublishStreamClock(rig, std::nullopt, kClockJump, kClockPlaying, false);
  rig.device.bStop = 1;
  ReturnAllBuffers(rig);
  SetWaveState(rig.link, WaveStateOf(rig.link) == kWaveFollowing ? kWaveNone : kWaveClosedAfterRealtime);
}

void FinishClose(WaveOutRig& rig) noexcept {
  WaveOutShared& shared = rig.shared;
  rig.device.bOpen = 0;
  // The tick is stored before the open flag drops, so whoever sees the stream closed finds the
  // tick of this close.
  shared.dwWaveOutCloseTick.store(rig.env.TickCount());
  shared.bWaveOutOpen.store(0);
  shared.nWaveOutCloses.fetch_add(1);
  ForEachInstance([](Q3TVST& fx) { fx.songPos.store(kNoSongPos); });
}

void ReturnBuffers(WaveOutRig& rig) noexcept {
  WaveOutDevice& device = rig.device;
  PluginLink& link = rig.link;
  if (device.pQueue == nullptr || device.bPaused) return;
  const uint8_t mail = link.view != nullptr ? PeekTransportMail(*link.view) : kMailEmpty;
  const uint32_t limit =
      (mail == kMailNotice || WaveStateOf(link) == kWaveFollowing) ? kRescueLimitFollowingMs : kRescueLimitMs;

  // Frozen-GUI rescue: neither the follower's timer nor the position display has run for the limit.
  const uint32_t now = rig.env.TickCount();
  const uint32_t heartbeat = rig.shared.dwGuiHeartbeat.load();
  if (now - heartbeat >= limit && now - device.dwLastPositionChangeTick >= limit) {
    rig.shared.dwGuiHeartbeat.store(now);
    char elapsed[16];
    std::snprintf(elapsed, sizeof elapsed, "%u", now - heartbeat);
    rig.env.DebuggerOutput("Q3tVst.dll:callbackDoneHdrs()  MainThread has frozen more than");
    rig.env.DebuggerOutput(elapsed);
    rig.env.DebuggerOutput("ms. WOM_DONE message will be issued\n");
    while (device.pQueue != nullptr) {
      TakeCredit(device, Frames(device, *device.pQueue));
      GiveBackHead(rig);
    }
    return;
  }
  if (mail == kMailNotice && !NoticeInStep(rig)) return;

  CLOCKREC snap;
  // No consistent clock (detached, or a device that died mid-update): nothing to pace by; the
  // rescue above still gives everything back in time.
  if (!ReadDeviceClock(link, snap)) return;
  device.nCreditFrames += snap.nTotalFrames - device.nClockBase;
  device.nClockBase = snap.nTotalFrames;

  const uint8_t state = WaveStateOf(link);
  const uint32_t playStart = rig.shared.nPlayStartPos.load();
  const bool mixerPlaying = (snap.dwFlags & kClockPlaying) != 0;
  uint32_t end = static_cast<uint32_t>(device.pQueue->reserved) + device.nCompletedFrames;
  uint32_t target;
  if (state == kWaveFollowing) {
    target = snap.nPos;
    end += playStart;
  } else {
    target = device.nCreditFrames;
  }
  target += snap.nFrames;

  if (state == kWaveFollowing) {
    if (device.bSkipPending && device.nCompletedFrames == 0) {
      // Start-up pacing over the lead-in: whole buffers as the credit covers them.
      while (device.pQueue != nullptr && Frames(device, *device.pQueue) <= device.nCreditFrames &&
             RingRoomForHead(rig)) {
        TakeCredit(device, Frames(device, *device.pQueue));
        GiveBackHead(rig);
      }
      return;
    }
    if (!mixerPlaying) return;
  }
  target += rig.settings.nPrecursorMs * rig.musical.nEditorRate.load() / 1000u;
  if (state == kWaveFollowing && mixerPlaying && rig.shared.nWaveOutCloses.load() != 0) target = 0;

  while (end < target || state == kWaveOpened) {
    // An opening stream's buffers come back at once as long as the ring has room for their blocks
    // (the previous stream's entries go with the device's next batch); a device that waits for the
    // third write before it mixes anything stands its clock, and the hold ends after 200 ms.
    if (!RingRoomForHead(rig)) break;
    GiveBackHead(rig);
    if (device.pQueue == nullptr) break;
    end = static_cast<uint32_t>(device.pQueue->reserved) + device.nCompletedFrames;
    if (state != kWaveRealtime) end += playStart;
  }
}

// Caller holds the wave-out lock. The tick pushes back the rescue in ReturnBuffers, and a realtime
// stream can still turn to following here once the mixer plays.
void NotePositionChangeLocked(WaveOutRig& rig) noexcept {
  rig.device.dwLastPositionChangeTick = rig.env.TickCount();
  const uint8_t state = WaveStateOf(rig.link);
  if (state != kWaveOpened && state != kWaveRealtime) return;
  const uint32_t flags =
      rig.link.view != nullptr ? __atomic_load_n(&rig.link.view->sDeviceClock.dwFlags, __ATOMIC_ACQUIRE) : 0;
  const bool follow = rig.settings.bStartMixer != 0 || (flags & kClockPlaying) != 0;
  SetWaveState(rig.link, follow ? kWaveFollowing : kWaveRealtime);
}

}  // namespace q3t::plugin
