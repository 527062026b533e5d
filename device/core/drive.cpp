#include "device/core/drive.h"

#include <cstring>

#include "common/link_protocol.h"

namespace q3t::device {
namespace {

// The block is shared with another process: its single-writer fields are read and written whole.
uint32_t Load32(const uint32_t& v) noexcept { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
void Store32(uint32_t& v, uint32_t x) noexcept { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }
void And32(uint32_t& v, uint32_t mask) noexcept { __atomic_fetch_and(&v, mask, __ATOMIC_ACQ_REL); }
// The mixer's buffer and the block's samples never overlap: tell the compiler so it can vectorise.
// Kept out of line so the loop gets registers of its own rather than the batch's spills.
[[gnu::noinline]] void AddSamples(float* __restrict dst, const float* __restrict src,
                                  uint32_t count) noexcept {
  for (uint32_t f = 0; f < count; ++f) dst[f] += src[f];
}
[[gnu::noinline]] void AddPair(float* __restrict left, float* __restrict right,
                               const float* __restrict srcLeft, const float* __restrict srcRight,
                               uint32_t count) noexcept {
  for (uint32_t f = 0; f < count; ++f) {
    left[f] += srcLeft[f];
    right[f] += srcRight[f];
  }
}

uint8_t Load8(const uint8_t& v) noexcept { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
uint16_t Load16(const uint16_t& v) noexcept { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }

int64_t Distance(int32_t a, int32_t b) noexcept {
  const int64_t d = static_cast<int64_t>(a) - b;
  return d < 0 ? -d : d;
}

bool IsPlaying(int32_t m) noexcept { return m == kPlayingOn || m == kPlayingFromNewPosition; }

uint32_t ChannelCount(uint32_t index) noexcept { return index == kAllBusDevice ? 34u : 2u; }
uint32_t ChannelBus(uint32_t index, uint32_t channel) noexcept {
  return index == kAllBusDevice ? channel / 2 : index;
}

uint32_t FloorLog2(int32_t v) noexcept {
  uint32_t r = 0;
  for (uint32_t x = v > 0 ? static_cast<uint32_t>(v) : 1u; x > 1; x >>= 1) ++r;
  return r;
}

// Audio thread: the link mutex for at most kAudioMutexWaitMs. The first miss stalls the batch: the
// rest of it leaves everything that needs the mutex (and the ring) for a later batch.
bool LockForBatch(LinkSys& sys, DeviceSys& dev, bool& stalled) noexcept {
  if (stalled) return false;
  if (sys.LockMutexFor(kAudioMutexWaitMs)) return true;
  stalled = true;
  dev.MutexTimedOut();
  return false;
}

// The conversions under the bounded mutex. A stalled batch converts with the prepared map as it
// stands, unless another audio thread of this process is refreshing it just then (it holds the
// mutex, which is why this batch could not have it); then, and when no map was ever prepared, with
// the mixer's own tempo.
template <typename Locked, typename Prepared, typename Plain>
int32_t Convert(DriveState& s, LinkSys& sys, DeviceSys& dev, bool& stalled, Locked locked, Prepared prepared,
                Plain plain) noexcept {
  if (LockForBatch(sys, dev, stalled)) {
    __atomic_fetch_add(&s.nTempoWriters, 1, __ATOMIC_ACQ_REL);
    const int32_t v = locked();
    __atomic_fetch_add(&s.nTempoSeq, 1, __ATOMIC_ACQ_REL);
    __atomic_fetch_sub(&s.nTempoWriters, 1, __ATOMIC_ACQ_REL);
    sys.UnlockMutex();
    return v;
  }
  if (s.pTempo != nullptr && s.pTempo->Prepared() &&
      __atomic_load_n(&s.nTempoWriters, __ATOMIC_ACQUIRE) == 0) {
    const uint32_t seq = __atomic_load_n(&s.nTempoSeq, __ATOMIC_ACQUIRE);
    const int32_t v = prepared();
    if (__atomic_load_n(&s.nTempoWriters, __ATOMIC_ACQUIRE) == 0 &&
        __atomic_load_n(&s.nTempoSeq, __ATOMIC_ACQUIRE) == seq)
      return v;
  }
  return plain();
}

int32_t ToTicks(DriveState& s, LinkSys& sys, DeviceSys& dev, bool& stalled, int32_t samples,
                int32_t tempo) noexcept {
  // No link, no map: the mixer's own tempo throughout.
  if (s.pBlock == nullptr) return SamplesToTicksWalk({}, samples, s.nSampleRate, tempo);
  return Convert(
      s, sys, dev, stalled,
      [&] {
        return s.pTempo != nullptr
                   ? SamplesToTicks(sys, *s.pBlock, *s.pTempo, samples, s.nSampleRate, tempo)
                   : SamplesToTicksWalk(TempoPoints(*s.pBlock), samples, s.nSampleRate, tempo);
      },
      [&] { return s.pTempo->SamplesToTicks(samples, tempo); },
      [&] { return SamplesToTicksWalk({}, samples, s.nSampleRate, tempo); });
}

int32_t ToSamples(DriveState& s, LinkSys& sys, DeviceSys& dev, bool& stalled, int32_t ticks,
                  int32_t tempo) noexcept {
  return Convert(
      s, sys, dev, stalled,
      [&] {
        return s.pTempo != nullptr ? TicksToSamples(sys, *s.pBlock, *s.pTempo, ticks, s.nSampleRate, tempo)
                                   : TicksToSamplesWalk(TempoPoints(*s.pBlock), ticks, s.nSampleRate, tempo);
      },
      [&] { return s.pTempo->TicksToSamples(ticks, tempo); },
      [&] { return TicksToSamplesWalk({}, ticks, s.nSampleRate, tempo); });
}

void ElectLeader(DriveState& s, uint32_t index) noexcept {
  std::memset(s.aCycle, 1, sizeof s.aCycle);
  s.aCycle[index] = 0;
}

// Appends one event to the mixer's output buffer; false when there is no room or the buffer record
// is not sane. Events lie kEventSize bytes apart; each is cleared for the size the buffer states.
bool AppendEvent(rw::DriveAudioOutput* out, uint16_t type, const int32_t* position) noexcept {
  if (out == nullptr) return false;
  rw::EventBuffer& buf = out->eventsOut;
  if (buf.events == nullptr || buf.count < 0 || buf.capacity <= 0 || buf.count >= buf.capacity) return false;
  if (buf.eventSize < 8) return false;  // too small for a type and a position
  const size_t clear = buf.eventSize > static_cast<int32_t>(rw::kEventSize)
                           ? rw::kEventSize
                           : static_cast<size_t>(buf.eventSize);
  auto* bytes = reinterpret_cast<uint8_t*>(buf.events) + static_cast<size_t>(buf.count) * rw::kEventSize;
  std::memset(bytes, 0, clear);
  std::memcpy(bytes, &type, sizeof type);
  if (position != nullptr) std::memcpy(bytes + 4, position, sizeof *position);
  ++buf.count;
  return true;
}

struct Batch {
  uint32_t index;
  int32_t m;
  int32_t p;
  int32_t tempo;
  uint32_t frames;
  int64_t q;
  uint32_t now;
  bool playing;
  bool leader;
  uint32_t requested;
  bool stalled;  // the link mutex could not be had in time
};

CLOCKREC DeviceClockValue(const DriveState& s, const LINKBLOCK& block, const DEVSLOT& slot, const Batch& b,
                          bool jump, bool touchRendering, bool addFrames) noexcept {
  CLOCKREC v{};
  uint32_t flags = Load32(block.sDeviceClock.dwFlags);
  flags &= ~(kClockPlaying | kClockJump | kClockReserved3 | kClockBusy);
  if (b.playing) flags |= kClockPlaying;
  if (jump) flags |= kClockJump;
  if (touchRendering) flags = s.bRenderLock ? (flags | kClockRendering) : (flags & ~kClockRendering);
  v.nPos = static_cast<uint32_t>(slot.nSamplePos) + b.frames;
  v.qpcTime = b.q;
  v.dwFlags = flags;
  v.nTempo = b.tempo;
  v.nFrames = b.frames;
  v.nTotalFrames = Load32(block.sDeviceClock.nTotalFrames) + (addFrames ? b.frames : 0u);
  return v;
}

void ArmRenderDetection(DriveState& s, const LINKBLOCK& block, const Batch& b) noexcept {
  s.sDetect.qpcStart = 0;
  s.sDetect.qpcWindow = 0;
  s.sDetect.nFrames = 0;
  const uint16_t rd = Load16(block.wRenderDetect);
  if ((Load32(block.sPlugInClock.dwFlags) & kClockRendering) != 0) return;
  if ((rd & 0xFFu) == 0 || (rd >> 8) == 0) return;
  s.sDetect.qpcStart = b.q;
  const uint64_t rate = s.nSampleRate;
  if (rd == kRenderDetectAutomatic) {
    const uint64_t byBatch = 4ull * b.frames;
    const uint64_t byRate = rate / 4;
    const uint64_t amount = byBatch > byRate ? byBatch : byRate;
    s.sDetect.nAmount = static_cast<uint32_t>(amount);
    s.sDetect.qpcWindow = static_cast<int64_t>(amount * static_cast<uint64_t>(s.qpcFrequency) / rate / 2);
  } else {
    s.sDetect.nAmount = static_cast<uint32_t>((rd >> 8) * rate / 100);
    s.sDetect.qpcWindow = static_cast<int64_t>((rd & 0xFFu) * static_cast<uint64_t>(s.qpcFrequency) / 100);
  }
}

// Holds the link lock.
void TransportNotice(DriveState& s, LinkSys& sys, DeviceSys& dev, LINKBLOCK& block, DEVSLOT& slot, Batch& b,
                     const rw::DriveAudioInput& in) noexcept {
  const uint32_t noticeFlags = Load32(block.sNotice.dwFlags);
  const bool moved = static_cast<uint32_t>(slot.nSamplePos) != Load32(block.sNotice.nPos);
  const bool wasPlaying = (noticeFlags & kClockPlaying) != 0;
  bool due = b.playing != wasPlaying || b.m == kPlayingFromNewPosition || (b.m == kStopped && moved);
  if (wasPlaying && !b.leader) due = false;
  if (!due || !LockForBatch(sys, dev, b.stalled)) return;  // a stalled batch leaves it for a later one
  if (b.playing) {
    b.leader = true;
    ElectLeader(s, b.index);
  }
  const bool jump = b.playing || moved;
  uint32_t bits = 0;
  if (b.playing) bits |= kClockPlaying;
  if (jump) bits |= kClockJump;
  bits |= ((static_cast<uint32_t>(in.signatureNumerator) - 1u) & 0xFu) << kClockNumeratorShift;
  bits |= (FloorLog2(in.signatureDenominator) & 0x7u) << kClockDenomShift;
  PostNoticeMail(sys, block, static_cast<uint32_t>(slot.nSamplePos), b.q, bits, b.tempo);
  sys.UnlockMutex();
  UpdateDeviceClock(sys, block, DeviceClockValue(s, block, slot, b, jump, false, false));
  s.bRenderLock = false;
  const uint32_t pid = Load32(block.dwPlugInPid);
  ExportTransport(s.sExport, b.playing, static_cast<uint32_t>(slot.nSamplePos), b.p, pid,
                  pid == s.dwEndedPlugInPid);
  if (b.playing) {
    ArmRenderDetection(s, block, b);
    if ((Load32(block.sPlugInClock.dwFlags) & kClockRendering) != 0) {
      FineLockWait(s, sys, dev, static_cast<uint32_t>(slot.nSamplePos) + b.frames, b.index, in);
    }
  }
}

enum class EntryUse {
  kUsable,       // published, bus and samples in range
  kUnusable,     // published, but its bus or its samples lie out of range
  kUnpublished,  // valid bit clear: claimed and not (yet) filled, or garbage
};

// Adds the part of entry `e` that falls into the batch to this device's requested channels and sets
// their served bits. Returns true when the batch took the entry's last frame.
bool MixEntry(const DEVSLOT& slot, const Batch& b, const rw::DriveAudioInput& in, rw::DriveAudioOutput* out,
              const RINGENTRY& e, const RingSamples& samples, uint8_t wave) noexcept {
  uint32_t pos = 0;
  if (b.playing) {
    if ((e.dwFlags & kRingLeadIn) != 0) return false;
    pos = static_cast<uint32_t>(slot.nSamplePos);
  } else {
    if (wave != kWaveRealtime && wave != kWaveClosedAfterRealtime) return false;
    pos = e.nRunBase + static_cast<uint32_t>(slot.nRunOffset);
  }
  const uint64_t start = e.nPos, end = static_cast<uint64_t>(e.nPos) + e.nFrames;
  if (start >= static_cast<uint64_t>(pos) + b.frames || end <= pos) return false;
  const uint32_t source = pos > e.nPos ? pos - e.nPos : 0u;
  const uint32_t target = e.nPos > pos ? e.nPos - pos : 0u;
  const uint32_t byBatch = b.frames - target;
  const uint32_t byEntry = e.nFrames - source;
  const uint32_t count = byBatch < byEntry ? byBatch : byEntry;
  if (count == 0) return false;
  const uint32_t first = b.index == kAllBusDevice ? 2 * RingEntryBus(e.dwFlags) : 0;
  float* left = rw::TestBit(in.requestedChannels, first) ? in.channelBuffers[first] : nullptr;
  float* right = rw::TestBit(in.requestedChannels, first + 1) ? in.channelBuffers[first + 1] : nullptr;
  if (left != nullptr && right != nullptr) {
    AddPair(left + target, right + target, samples.left + source, samples.right + source, count);
  } else if (left != nullptr) {
    AddSamples(left + target, samples.left + source, count);
  } else if (right != nullptr) {
    AddSamples(right + target, samples.right + source, count);
  }
  if (out != nullptr) {
    if (left != nullptr) rw::SetBit(out->servedChannels, first);
    if (right != nullptr) rw::SetBit(out->servedChannels, first + 1);
  }
  return source + count >= e.nFrames;
}

// A device kind takes part in the ring while its device is open and not resting (it rests from the
// fourth batch without work on, and mixes nothing then). Read beside the other slots' batches: a
// byte each, and a device that wakes misses at most the entries retired in that cycle.
bool Consuming(const DriveState& s, uint32_t index) noexcept {
  const DEVSLOT& slot = s.aSlot[index];
  return __atomic_load_n(&slot.bOpen, __ATOMIC_ACQUIRE) && !__atomic_load_n(&slot.bResting, __ATOMIC_ACQUIRE);
}

// An entry is done for a device kind when that kind has mixed its last frame, or at once when that
// kind's device is not open or rests: nothing else would ever mark it.
bool DoneForEveryKind(const DriveState& s, uint32_t flags, uint32_t bus) noexcept {
  const bool allBus = (flags & kRingDoneAllBus) != 0 || !Consuming(s, kAllBusDevice);
  const bool busKind = (flags & kRingDoneBus) != 0 || bus >= kBusCount || !Consuming(s, bus);
  return allBus && busKind;
}

// Entry `i` is done for this device kind; for the other kind too when its device is not open.
void MarkEntry(const DriveState& s, LINKBLOCK& block, const Batch& b, uint32_t i, uint32_t bus) noexcept {
  uint32_t bits = 0;
  if (b.index == kAllBusDevice) {
    bits = kRingDoneAllBus;
    if (!s.aSlot[bus].bOpen) bits |= kRingDoneBus;
  } else {
    bits = kRingDoneBus;
    if (!s.aSlot[kAllBusDevice].bOpen) bits |= kRingDoneAllBus;
  }
  MarkRingEntry(block, i, bits);
}

void ForgetStuckHead(DriveState& s) noexcept {
  __atomic_store_n(&s.nStuckHead, kNoStuckHead, __ATOMIC_RELAXED);
}

// How long the unusable head entry `i` has stood at the head, from when a leader first found it.
uint32_t StuckAge(DriveState& s, uint32_t i, uint32_t tick) noexcept {
  if (__atomic_load_n(&s.nStuckHead, __ATOMIC_ACQUIRE) != i) {
    __atomic_store_n(&s.dwStuckSince, tick, __ATOMIC_RELAXED);
    __atomic_store_n(&s.nStuckHead, i, __ATOMIC_RELEASE);
    return 0;
  }
  return tick - __atomic_load_n(&s.dwStuckSince, __ATOMIC_RELAXED);
}

struct PassView {
  uint8_t wave;
  uint32_t generation;
  uint32_t tick;
};

// Retire check of a visited entry: the leader only, the head entry only. An entry the device cannot
// use is retired like a valid one (wave-out gone, other generation), and besides once it has stood
// at the head for the retire age; one never published says nothing of its age or generation, so only
// the time it has stood there counts (a slow writer may still be filling it).
void RetireCheck(DriveState& s, LINKBLOCK& block, const DEVSLOT& slot, const Batch& b, uint32_t i,
                 const RINGENTRY& e, EntryUse use, const PassView& v) noexcept {
  if (!b.leader || i != Load32(block.nRingRead)) return;
  const uint32_t live = Load32(RingEntryAt(block, i)->dwFlags);
  if ((live & kRingValid) != (e.dwFlags & kRingValid)) return;  // published meanwhile: next batch
  bool retire = false;
  if (use == EntryUse::kUsable) {
    ForgetStuckHead(s);
    const bool old = static_cast<int32_t>(v.tick - e.dwTick) >= static_cast<int32_t>(kRetireAgeMs);
    const bool past = e.nPos + e.nFrames <= static_cast<uint32_t>(slot.nSamplePos);
    const bool done = DoneForEveryKind(s, live, RingEntryBus(e.dwFlags));
    // While the mixer plays, every device of this cycle has had the batches an entry fell into once
    // it lies before this batch, and a lead-in entry is mixed by none: keeping either only holds up
    // the entries behind it, and with them the editor, which gets buffers back only while the ring
    // has room.
    const bool unplayable = b.playing && (past || (e.dwFlags & kRingLeadIn) != 0);
    retire =
        done || unplayable || v.wave == kWaveNone || e.nGeneration != v.generation || (!b.playing && old);
  } else {
    retire = StuckAge(s, i, v.tick) >= kRetireAgeMs ||
             (use == EntryUse::kUnusable && (v.wave == kWaveNone || e.nGeneration != v.generation));
  }
  if (retire && RetireRingEntry(block, i)) ForgetStuckHead(s);
}

// Ring bookkeeping out of range: the leader empties the ring (under the link mutex, which the
// writer's claims take), so the link recovers instead of staying silent.
void ResetBrokenRing(DriveState& s, LinkSys& sys, DeviceSys& dev, LINKBLOCK& block, Batch& b) noexcept {
  if (!b.leader || !LockForBatch(sys, dev, b.stalled)) return;
  if (RingBookkeepingBroken(block)) ResetRing(block);
  sys.UnlockMutex();
  ForgetStuckHead(s);
}

// Mixes the ring into the requested channels and retires what is done. Under the slot lock only.
void RingPass(DriveState& s, LinkSys& sys, DeviceSys& dev, LINKBLOCK& block, DEVSLOT& slot, Batch& b,
              const rw::DriveAudioInput& in, rw::DriveAudioOutput* out) noexcept {
  if (RingBookkeepingBroken(block)) {
    ResetBrokenRing(s, sys, dev, block, b);
    return;
  }
  const RingWindow w = ReadRingWindow(block);
  const PassView v{Load8(block.bWaveState), Load32(block.nGeneration), sys.TickCount()};
  const bool allBus = b.index == kAllBusDevice;
  uint32_t i = w.nFirst;
  for (uint32_t k = 0; k < w.nCount; ++k, i = RingIndex(i, 1)) {
    RINGENTRY e;
    RingSamples samples{};
    EntryUse use = EntryUse::kUnpublished;
    if (LoadRingEntry(block, i, e)) {
      use = RingEntryBus(e.dwFlags) < kBusCount && RingEntrySamples(block, e, samples) ? EntryUse::kUsable
                                                                                       : EntryUse::kUnusable;
    }
    if (use == EntryUse::kUsable && v.wave > kWaveOpened) {
      const uint32_t bus = RingEntryBus(e.dwFlags);
      const bool mine =
          allBus ? (e.dwFlags & kRingDoneAllBus) == 0 : (bus == b.index && (e.dwFlags & kRingDoneBus) == 0);
      if (mine) {
        if ((e.dwFlags & kRingRunStart) != 0 &&
            (!slot.bRunKnown || slot.nRunGeneration != e.nGeneration || slot.nRunBase != e.nRunBase)) {
          slot.nRunOffset = 0;
          slot.bRunKnown = true;
          slot.nRunGeneration = e.nGeneration;
          slot.nRunBase = e.nRunBase;
        }
        if (MixEntry(slot, b, in, out, e, samples, v.wave)) MarkEntry(s, block, b, i, bus);
      }
    }
    RetireCheck(s, block, slot, b, i, e, use, v);
  }
}

void TransportRequest(DriveState& s, LinkSys& sys, DeviceSys& dev, LINKBLOCK& block, Batch& b,
                      rw::DriveAudioOutput* out) noexcept {
  if (!b.leader || PeekTransportMail(block) != kMailRequest) return;
  if (!LockForBatch(sys, dev, b.stalled)) return;  // the mail waits for a later batch
  CLOCKREC req;
  const bool taken = TakeRequestMail(sys, block, req);
  sys.UnlockMutex();
  if (!taken) return;
  if ((req.dwFlags & kClockJump) != 0) {
    const int32_t ticks = ToTicks(s, sys, dev, b.stalled, static_cast<int32_t>(req.nPos), b.tempo);
    AppendEvent(out, rw::kEventRepositionRequest, &ticks);
  }
  const bool play = (req.dwFlags & kClockPlaying) != 0;
  if (play && !b.playing) AppendEvent(out, rw::kEventPlayRequest, nullptr);
  if (!play && b.playing) AppendEvent(out, rw::kEventStopRequest, nullptr);
}

void RunBatch(DriveState& s, LinkSys& sys, DeviceSys& dev, DEVSLOT& slot, Batch& b,
              const rw::DriveAudioInput& in, rw::DriveAudioOutput* out) noexcept {
  LINKBLOCK& block = *s.pBlock;
  b.q = sys.PerfCounter();
  b.now = sys.TickCount();

  // 1. Leader election.
  dev.LockLink();
  b.leader = s.aCycle[b.index] == 0;
  if (b.leader) std::memset(s.aCycle, 1, sizeof s.aCycle);
  s.aCycle[b.index] = 0;
  dev.UnlockLink();

  // 2. Heartbeat.
  if (b.leader) Store32(block.dwDeviceTick, b.now);

  // 3. Silence in every requested channel.
  b.requested = 0;
  const uint32_t channels = ChannelCount(b.index);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    if (!rw::TestBit(in.requestedChannels, ch)) continue;
    if (float* dst = in.channelBuffers[ch]; dst != nullptr) std::memset(dst, 0, sizeof(float) * b.frames);
    Store32(block.dwBusTick[ChannelBus(b.index, ch)], b.now);
    ++b.requested;
  }

  // 4. The batch's song position.
  if (b.m == kPlayingFromNewPosition || (b.m == kStopped && b.p != slot.nLastBatchTicks)) {
    slot.nSamplePos = ToSamples(s, sys, dev, b.stalled, b.p, b.tempo);
  }
  slot.nLastBatchTicks = b.p;

  dev.LockLink();
  // 5. The mixer's clock.
  if (b.leader) {
    UpdateDeviceClock(sys, block,
                      DeviceClockValue(s, block, slot, b, b.m == kPlayingFromNewPosition, true, true));
  }
  // 6. Transport notice.
  TransportNotice(s, sys, dev, block, slot, b, in);
  dev.UnlockLink();

  // 7. Render detection and the rendering lock. The wait is for an editor that answers: when the
  // link mutex cannot be had in time the batch is stalled and waits for nothing.
  if (b.m == kPlayingOn) {
    const uint32_t target = static_cast<uint32_t>(slot.nSamplePos) + b.frames;
    if (b.leader) s.sDetect.nFrames += b.frames;
    const bool detect = b.leader && !s.bRenderLock && Load32(block.dwPlugInPid) != 0 &&
                        s.sDetect.nAmount != 0 && s.sDetect.nFrames >= s.sDetect.nAmount;
    const bool locked = b.requested > 0 && s.bRenderLock;
    bool answering = false;
    if ((detect || locked) && LockForBatch(sys, dev, b.stalled)) {
      sys.UnlockMutex();
      answering = true;
    }
    if (detect && answering) {
      dev.LockLink();
      if (s.sDetect.nAmount != 0 && b.q - s.sDetect.qpcStart <= s.sDetect.qpcWindow) {
        FineLockWait(s, sys, dev, target, b.index, in);
        if (s.bRenderLock &&
            ExportLockEngagedByDetection(s.sExport, static_cast<uint32_t>(slot.nSamplePos), b.p,
                                         s.nSampleRate, in.signatureNumerator, in.signatureDenominator))
          dev.ExportNoticeDue();
      }
      s.sDetect.nAmount = 0;
      dev.UnlockLink();
    }
    if (locked && answering) {
      dev.LockLink();
      if (s.bRenderLock) FineLockWait(s, sys, dev, target, b.index, in);
      dev.UnlockLink();
    }
  }

  // 8. Ring pass.
  if (!b.stalled) RingPass(s, sys, dev, block, slot, b, in, out);
  if (b.playing && out != nullptr && ServedAnyOf(out->servedChannels, ChannelCount(b.index)))
    ExportBatchHeard(s.sExport, static_cast<uint32_t>(slot.nSamplePos), b.p);

  // 9. Advance.
  if (b.playing) {
    slot.nSamplePos = static_cast<int32_t>(static_cast<uint32_t>(slot.nSamplePos) + b.frames);
    slot.nRunOffset = 0;
  } else {
    slot.nRunOffset = static_cast<int32_t>(static_cast<uint32_t>(slot.nRunOffset) + b.frames);
  }

  // 10. Transport request.
  TransportRequest(s, sys, dev, block, b, out);
}

}  // namespace

void OpenSlot(DriveState& state, uint32_t index) noexcept {
  if (index >= kSlotCount) return;
  state.aSlot[index] = DEVSLOT{};
  __atomic_store_n(&state.aSlot[index].bOpen, true, __ATOMIC_RELEASE);
}

void ResetDriveOnLinkOpen(DriveState& state) noexcept {
  ResetExportWatch(state.sExport);
  state.bRenderLock = false;
  state.sDetect = {};
  std::memset(state.aCycle, 0, 8);
  state.nStuckHead = kNoStuckHead;
  state.dwStuckSince = 0;
  state.dwEndedPlugInPid = 0;
}

void DriveAudio(DriveState& s, LinkSys& sys, DeviceSys& dev, uint32_t index, const rw::DriveAudioInput* pIn,
                rw::DriveAudioOutput* out) noexcept {
  if (index >= kSlotCount || pIn == nullptr) return;
  rw::DriveAudioInput in;
  std::memcpy(&in, pIn, sizeof in);
  dev.LockSlot(index);
  DEVSLOT& slot = s.aSlot[index];
  if (!slot.bOpen) {
    dev.UnlockSlot(index);
    return;
  }
  // Modes the interface does not define are taken as stopped.
  int32_t m = in.playMode;
  if (m != kPlayingOn && m != kPlayingFromNewPosition) m = kStopped;

  // 1. Work check: three more batches after the last one with work, then rest.
  bool work = m != kStopped;
  for (uint32_t ch = 0, n = ChannelCount(index); ch < n && !work; ++ch)
    work = rw::TestBit(in.requestedChannels, ch);
  if (work) {
    slot.nIdleCountdown = kIdleBatches;
    __atomic_store_n(&slot.bResting, false, __ATOMIC_RELEASE);
  } else {
    if (slot.nIdleCountdown > 0) --slot.nIdleCountdown;
    if (slot.nIdleCountdown == 0) {
      __atomic_store_n(&slot.bResting, true, __ATOMIC_RELEASE);
      dev.UnlockSlot(index);
      return;
    }
  }

  // 3. Normalise the play mode.
  const int32_t p = in.batchStartTicks;
  const int32_t tempo = in.tempo;
  bool stalled = false;
  if (m == kPlayingOn) {
    if (slot.nPrevMode == kStopped) {
      m = kPlayingFromNewPosition;
    } else if (Distance(p, slot.nExpectedTicks) > kContinuationSlack) {
      if (Distance(p, ToTicks(s, sys, dev, stalled, slot.nSamplePos, tempo)) > kContinuationSlack)
        m = kPlayingFromNewPosition;
    }
  } else if (m == kPlayingFromNewPosition) {
    if (IsPlaying(slot.nPrevMode) && Distance(p, slot.nExpectedTicks) <= kRestartSlack) m = kPlayingOn;
  }

  // 4. The batch proper.
  // The mixer's buffers hold its declared largest batch, and no more: a longer batch is taken as that
  // long. (The 2^24 bound also keeps the 64-bit tick arithmetic below exact.)
  uint32_t frames = in.frames > 0 ? static_cast<uint32_t>(in.frames) : 0u;
  if (frames > s.nMaxFrames) frames = s.nMaxFrames;
  if (frames > kMaxBatchFrames) frames = kMaxBatchFrames;
  if (s.pBlock != nullptr) {
    Batch b{index, m, p, tempo, frames, 0, 0, IsPlaying(m), false, 0, stalled};
    RunBatch(s, sys, dev, slot, b, in, out);
  }

  // 5. Where the next batch would start if playback runs on.
  if (m != kStopped) {
    const int64_t k = static_cast<int64_t>(s.nSampleRate) * 125;
    const int64_t advance = (static_cast<int64_t>(tempo) * 32 * frames + k / 2) / k;
    slot.nExpectedTicks = static_cast<int32_t>(static_cast<uint32_t>(p) + static_cast<uint32_t>(advance));
  }
  slot.nPrevMode = m;
  dev.UnlockSlot(index);
}

namespace {

// The plug-in's process has ended (a crash leaves dwPlugInPid standing): asked of the system, as the
// device judges its own owner, and remembered so later waits for the same id end at once.
bool PlugInEnded(DriveState& s, LinkSys& sys, uint32_t pid) noexcept {
  if (pid == s.dwEndedPlugInPid) return true;
  const ProcessState state = sys.QueryProcess(pid);
  if (state != ProcessState::kEnded && state != ProcessState::kNoSuchProcess) return false;
  s.dwEndedPlugInPid = pid;
  return true;
}

}  // namespace

void FineLockWait(DriveState& s, LinkSys& sys, DeviceSys& dev, uint32_t target, uint32_t index,
                  const rw::DriveAudioInput& in) noexcept {
  if (s.pBlock == nullptr) return;
  LINKBLOCK& block = *s.pBlock;
  uint32_t start = sys.TickCount();
  Prompt* prompt = nullptr;
  const uint32_t channels = ChannelCount(index);
  for (bool slept = false;; slept = true) {
    const uint32_t pid = Load32(block.dwPlugInPid);
    // The first look asks the system nothing, so a plug-in that keeps up costs no system call.
    if (pid == 0 || pid == s.dwEndedPlugInPid || (slept && PlugInEnded(s, sys, pid))) {
      s.bRenderLock = false;
      if (ExportEditorGone(s.sExport, BatchStartSample(target, in.frames, s.nMaxFrames), target,
                           Load32(block.sPlugInClock.nPos), in.batchStartTicks, in.tempo, s.nSampleRate,
                           in.signatureNumerator, in.signatureDenominator))
        dev.ExportNoticeDue();
      break;
    }
    CLOCKREC snap{};
    const bool snapped = TryDeviceSnapshotPlugInClock(sys, block, kAudioMutexWaitMs, snap);
    // Only 1 and 2 are mail; any other value is not, and is taken as an empty mailbox.
    uint8_t mail = PeekTransportMail(block);
    if (mail > kMailRequest) mail = kMailEmpty;
    // Caught up means the audio up to the target is in the ring and will be mixed: a stream that is
    // still opening (its first two writes) publishes its clock, but its entries are not mixed until
    // it follows the mixer, so a batch released on that clock alone would lose the stream's start.
    // Buffers of an opening stream come back at once, so its third write follows without waiting.
    const bool opening = Load8(block.bWaveState) == kWaveOpened;
    if (snapped && (snap.dwFlags & kClockPlaying) != 0 && mail == kMailEmpty && snap.nPos >= target &&
        !opening) {
      if (!s.bRenderLock) {
        And32(block.sPlugInClock.dwFlags, ~kClockJump);
        s.bRenderLock = true;
      }
      break;
    }
    if (mail == kMailRequest) {
      s.bRenderLock = false;
      break;
    }
    if (s.bRenderLock && (Load32(block.sPlugInClock.dwFlags) & kClockJump) != 0) {
      s.bRenderLock = false;
      break;
    }
    if (prompt == nullptr) {
      const uint32_t waited = sys.TickCount() - start;
      if (waited >= kPromptAfterMs) prompt = dev.ShowPrompt();
      // A prompt that cannot be shown is tried again at every step, for as long again as the wait
      // before it; then nobody can answer it and it counts as Cancel.
      if (prompt == nullptr && waited >= 2 * kPromptAfterMs) {
        s.bRenderLock = false;
        break;
      }
    } else {
      const int32_t answer = dev.PromptAnswer(prompt);
      if (answer == kAnswerRetry) {
        dev.ClosePrompt(prompt);
        prompt = nullptr;
        start = sys.TickCount();
      } else if (answer != kAnswerNone) {
        s.bRenderLock = false;
        break;
      }
    }
    if (!dev.WaitPlugInEvent(kPlugInWaitSliceMs)) sys.SetDeviceEvent();
    const uint32_t now = sys.TickCount();
    Store32(block.dwDeviceTick, now);
    for (uint32_t ch = 0; ch < channels; ++ch) {
      if (rw::TestBit(in.requestedChannels, ch)) Store32(block.dwBusTick[ChannelBus(index, ch)], now);
    }
  }
  if (prompt != nullptr) dev.ClosePrompt(prompt);
}

}  // namespace q3t::device
