#include "common/link_protocol.h"

#include <atomic>
#include <cstring>

namespace q3t {
namespace {

// The block is shared with another process; these are its interlocked operations. A const block is
// only ever loaded from, so casting the const away for atomic_ref does not write through it.
template <class T>
std::atomic_ref<T> Shared(T& field) noexcept {
  return std::atomic_ref<T>(field);
}
template <class T>
T Load(const T& field, std::memory_order order = std::memory_order_acquire) noexcept {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

void CopyRecord(const CLOCKREC& live, CLOCKREC& out) noexcept {
  std::memcpy(&out, &live, sizeof(CLOCKREC));
  // Keeps the re-reads of dwFlags and nSeq in SnapshotOnce behind the copy; if they moved ahead of
  // it, the check could pass before the fields were read.
  std::atomic_thread_fence(std::memory_order_acquire);
}

// Snapshot steps shared by both sides: read nSeq, copy, reset the other side's event, check.
template <class ResetEvent>
bool SnapshotOnce(const CLOCKREC& live, CLOCKREC& out, ResetEvent reset) noexcept {
  // A writer that finishes during the copy has moved nSeq, and one still at work shows the busy
  // bit: 7 before and 8 after rejects the copy. The output is overwritten even when the result is
  // false.
  const uint32_t seq = Load(live.nSeq);
  CopyRecord(live, out);
  // The reset has to come before the check. If it wipes the signal of an update that the copy
  // missed, the busy bit or the changed nSeq then fails the check, so the caller knows to copy
  // again.
  reset();
  const uint32_t flags = Load(live.dwFlags);
  return (flags & kClockBusy) == 0 && Load(live.nSeq) == seq;
}

}  // namespace

// ---------------------------------------------------------------- new block
void InitNewLinkBlock(LINKBLOCK& view, uint32_t tickNow) noexcept {
  std::memset(ViewBytes(&view), 0, kLinkBlockSize);
  view.nRingSize = kRingSize;
  view.nDataSize = kDataAreaSize;
  view.bLayoutVersion = kLayoutVersion;
  // Shortly after start-up this wraps, which an unsigned difference undoes: tickNow 400 stores
  // 4294966696, and 400 minus that is 1000 again.
  for (uint32_t& stamp : view.dwBusTick) stamp = tickNow - 1000u;
}

// ---------------------------------------------------------------- ownership and liveness
uint32_t HeartbeatAge(uint32_t now, uint32_t stamp) noexcept {
  // A stamp 1000 ms ahead gives 4294966296, just above the limit of 4294966295, and becomes 0. One
  // 1001 ms ahead stays a huge age and so counts as stale.
  const uint32_t age = now - stamp;
  // -1000..-1 as unsigned: a stamp slightly ahead of this process's tick count.
  return age > 0xFFFFFFFFu - kFutureToleranceMs ? 0u : age;
}

OwnershipDecision DecideOwnership(LinkSys& sys, LINKBLOCK& block, uint32_t ownPid) noexcept {
  const uint32_t owner = Load(block.dwDevicePid);
  if (owner == 0) return OwnershipDecision::kTake;
  // Tested before the heartbeat, so a process that already owns the block gets kBusy even when its
  // own stamp is old.
  if (owner == ownPid) return OwnershipDecision::kBusy;
  if (HeartbeatAge(sys.TickCount(), Load(block.dwDeviceTick)) < kDeviceStaleMs)
    return OwnershipDecision::kBusy;
  if (sys.QueryProcess(owner) != ProcessState::kRunning) return OwnershipDecision::kTake;
  Shared(block.dwDeviceTick).store(sys.TickCount(), std::memory_order_release);
  return OwnershipDecision::kBusy;
}

void TakeOwnership(LinkSys& sys, LINKBLOCK& block, uint32_t ownPid, uint32_t sampleRate) noexcept {
  Shared(block.dwDevicePid).store(ownPid, std::memory_order_release);
  Shared(block.dwDeviceTick).store(sys.TickCount(), std::memory_order_release);
  block.nSampleRate = sampleRate;
  block.bEdition = 0;
  Shared(block.dwDeviceFlags).fetch_and(~1u);
}

void GiveUpOwnership(LINKBLOCK& block) noexcept {
  Shared(block.dwDevicePid).store(0, std::memory_order_release);
  // These are interlocked bit edits outside the clock-update protocol: nSeq does not move, and a
  // busy bit that is set stays set.
  Shared(block.sNotice.dwFlags).fetch_and(~(kClockPlaying | kClockJump));
  Shared(block.sDeviceClock.dwFlags).fetch_and(~(kClockPlaying | kClockJump));
}

DeviceLiveness JudgeDeviceLiveness(LinkSys& sys, const LINKBLOCK& block) noexcept {
  const uint32_t owner = Load(block.dwDevicePid);
  if (owner == 0) return DeviceLiveness::kNoDevice;
  const uint32_t age = HeartbeatAge(sys.TickCount(), Load(block.dwDeviceTick));
  if (age < kDeviceAliveMs) return DeviceLiveness::kAlive;
  // Reached only when the heartbeat is at least 2 seconds old. The process state then decides, so
  // a device that stalls but still runs is not given up.
  switch (sys.QueryProcess(owner)) {
    case ProcessState::kRunning:
    case ProcessState::kAccessDenied:
      return DeviceLiveness::kAlive;
    case ProcessState::kEnded:  // opened, but the process has already ended
    case ProcessState::kNoSuchProcess:
      return DeviceLiveness::kGone;
    case ProcessState::kOtherError:
      break;
  }
  // Only an inconclusive query gets here, which leaves the age to decide: 59999 ms is still alive,
  // 60000 ms is gone.
  return age >= kDeviceGoneOtherErrorMs ? DeviceLiveness::kGone : DeviceLiveness::kAlive;
}

// ---------------------------------------------------------------- clock records
void BeginClockUpdate(CLOCKREC& rec) noexcept { Shared(rec.dwFlags).fetch_or(kClockBusy); }

void EndDeviceClockUpdate(LinkSys& sys, CLOCKREC& rec) noexcept {
  sys.SetDeviceEvent();
  // nSeq must rise while the busy bit is still set. With the bit cleared first, a reader could
  // find an idle record with the old nSeq and accept a mix of old and new fields.
  Shared(rec.nSeq).fetch_add(1);
  Shared(rec.dwFlags).fetch_and(~kClockBusy);
}

void EndPlugInClockUpdate(LinkSys& sys, CLOCKREC& rec, bool signal) noexcept {
  Shared(rec.nSeq).fetch_add(1);
  if (signal) sys.SetPlugInEvent();
  Shared(rec.dwFlags).fetch_and(~kClockBusy);
}

void UpdateDeviceClock(LinkSys& sys, LINKBLOCK& block, const CLOCKREC& value) noexcept {
  CLOCKREC& rec = block.sDeviceClock;
  // No mutex guards this record, so it needs a single writer at a time: two overlapping updates
  // would share one busy bit, and the first to finish would clear it for both.
  BeginClockUpdate(rec);
  rec.nPos = value.nPos;
  rec.qpcTime = value.qpcTime;
  // This store replaces the whole flag word, so the busy bit is put back in. Without it a reader
  // could accept a half-written record, since nSeq has not moved yet.
  Shared(rec.dwFlags).store(value.dwFlags | kClockBusy, std::memory_order_relaxed);
  rec.nTempo = value.nTempo;
  rec.nFrames = value.nFrames;
  rec.nTotalFrames = value.nTotalFrames;
  EndDeviceClockUpdate(sys, rec);
}

void UpdatePlugInClock(LinkSys& sys, LINKBLOCK& block, std::optional<uint32_t> pos, uint32_t setBits,
                       uint32_t clearBits, bool signal) noexcept {
  LinkMutexGuard lock(sys);
  CLOCKREC& rec = block.sPlugInClock;
  BeginClockUpdate(rec);
  if (pos) rec.nPos = *pos;
  // Bits are set before they are cleared, so a bit in both masks ends up clear. Masking out the
  // busy bit keeps a caller's masks from ending the update before nSeq has risen.
  Shared(rec.dwFlags).fetch_or(setBits & ~kClockBusy);
  Shared(rec.dwFlags).fetch_and(~(clearBits & ~kClockBusy));
  EndPlugInClockUpdate(sys, rec, signal);
}

bool TrySnapshotClock(const CLOCKREC& live, CLOCKREC& out) noexcept {
  return SnapshotOnce(live, out, [] {});
}

CLOCKREC DeviceSnapshotPlugInClock(LinkSys& sys, const LINKBLOCK& block) noexcept {
  CLOCKREC copy{};
  if (SnapshotOnce(block.sPlugInClock, copy, [&] { sys.ResetPlugInEvent(); })) return copy;
  // UpdatePlugInClock writes under the same mutex, so this second copy needs no sequence check and
  // succeeds even if the busy bit was left set.
  LinkMutexGuard lock(sys);
  CopyRecord(block.sPlugInClock, copy);
  sys.ResetPlugInEvent();
  return copy;
}

bool TryDeviceSnapshotPlugInClock(LinkSys& sys, const LINKBLOCK& block, uint32_t mutexWaitMs,
                                  CLOCKREC& out) noexcept {
  if (SnapshotOnce(block.sPlugInClock, out, [&] { sys.ResetPlugInEvent(); })) return true;
  // The timed wait has no guard object, so each path after a successful lock must reach
  // UnlockMutex.
  if (!sys.LockMutexFor(mutexWaitMs)) return false;
  CopyRecord(block.sPlugInClock, out);
  sys.ResetPlugInEvent();
  sys.UnlockMutex();
  return true;
}

bool PlugInSnapshotDeviceClock(LinkSys& sys, const LINKBLOCK& block, bool resetDeviceEvent, CLOCKREC& out,
                               uint32_t maxAttempts) noexcept {
  // There is no fallback to the mutex because UpdateDeviceClock does not take it. With maxAttempts
  // 0 the result is false and the output is untouched.
  for (uint32_t attempt = 0; attempt < maxAttempts; ++attempt) {
    if (SnapshotOnce(block.sDeviceClock, out, [&] {
          if (resetDeviceEvent) sys.ResetDeviceEvent();
        }))
      return true;
    sys.YieldIdle();
  }
  return false;
}

// ---------------------------------------------------------------- transport mail
uint8_t PeekTransportMail(const LINKBLOCK& block) noexcept { return Load(block.bTransportMail); }

void PostRequestMail(LinkSys& sys, LINKBLOCK& block, uint32_t flagBits, uint32_t pos, int32_t tempo,
                     std::optional<int64_t> time) noexcept {
  LinkMutexGuard lock(sys);
  CLOCKREC& rec = block.sRequest;
  // Without a time the record keeps the qpcTime it already held, so that field does not date this
  // request.
  if (time) rec.qpcTime = *time;
  rec.dwFlags = (rec.dwFlags & ~kClockBits1To10) | (flagBits & kClockBits1To10);
  rec.nPos = pos;
  rec.nTempo = tempo;
  // Stored last with release order, so a reader that loads the mail with acquire and finds a
  // request also sees the record behind it.
  Shared(block.bTransportMail).store(kMailRequest, std::memory_order_release);
}

void PostStopRequestUnlocked(LINKBLOCK& block) noexcept {
  CLOCKREC& rec = block.sRequest;
  // Clearing these bits drops kClockPlaying, which is what makes the request a stop.
  rec.dwFlags &= ~kClockBits1To10;
  rec.nPos = 0;
  rec.nTempo = 0;
  Shared(block.bTransportMail).store(kMailRequest, std::memory_order_release);
}

bool TakeRequestMail(LinkSys& sys, LINKBLOCK& block, CLOCKREC& out) noexcept {
  LinkMutexGuard lock(sys);
  // The test, the copy and the emptying happen under one lock, so a request goes to one caller
  // only and a notice cannot replace it halfway.
  if (Load(block.bTransportMail) != kMailRequest) return false;
  CopyRecord(block.sRequest, out);
  Shared(block.bTransportMail).store(kMailEmpty, std::memory_order_release);
  return true;
}

void PostNoticeMail(LinkSys& sys, LINKBLOCK& block, uint32_t pos, int64_t time, uint32_t flagBits,
                    int32_t tempo) noexcept {
  LinkMutexGuard lock(sys);
  CLOCKREC& rec = block.sNotice;
  rec.nPos = pos;
  rec.qpcTime = time;
  rec.dwFlags = (rec.dwFlags & ~kClockBits1To10) | (flagBits & kClockBits1To10);
  rec.nTempo = tempo;
  Shared(block.bTransportMail).store(kMailNotice, std::memory_order_release);
}

bool ClearNoticeMail(LINKBLOCK& block) noexcept {
  uint8_t expected = kMailNotice;
  return Shared(block.bTransportMail).compare_exchange_strong(expected, kMailEmpty);
}

CLOCKREC CopyNotice(LinkSys& sys, const LINKBLOCK& block) noexcept {
  LinkMutexGuard lock(sys);
  CLOCKREC copy{};
  CopyRecord(block.sNotice, copy);
  return copy;
}

bool TakeStopNoticeMail(LinkSys& sys, LINKBLOCK& block) noexcept {
  LinkMutexGuard lock(sys);
  if (Load(block.bTransportMail) != kMailNotice) return false;
  // A notice that says playing stays in the mailbox, so a caller looking for a stop does not
  // swallow a start.
  if ((block.sNotice.dwFlags & kClockPlaying) != 0) return false;
  Shared(block.bTransportMail).store(kMailEmpty, std::memory_order_release);
  return true;
}

// ---------------------------------------------------------------- ring, writer
std::optional<uint32_t> LiveDataStart(const LINKBLOCK& block, uint32_t dataSize) noexcept {
  if (Load(block.nRingCount) <= 0) return std::nullopt;
  const uint32_t head = Load(block.nRingRead);
  if (head >= kRingSize) return std::nullopt;
  const uint32_t offset = Load(block.aRing[head].nDataOffset);
  if (offset < kDataAreaOffset || offset - kDataAreaOffset >= dataSize) return std::nullopt;
  return offset - kDataAreaOffset;
}

bool DataFits(uint32_t dataWrite, uint32_t bytes, std::optional<uint32_t> liveStart,
              uint32_t dataSize) noexcept {
  if (bytes == 0 || !liveStart) return true;
  const uint32_t h = *liveStart;
  const bool tail = dataSize - dataWrite >= bytes;  // fits before the end, at dataWrite
  if (dataWrite > h) return tail || bytes <= h;     // live [h, dataWrite): after it, or wrap before h
  if (dataWrite < h) return tail && dataWrite + bytes <= h;  // live [h, end) + [0, dataWrite)
  return false;                                              // the live samples go all the way round
}

RingRoom RingRoomFor(const LINKBLOCK& block, uint32_t frames) noexcept {
  const int32_t count = Load(block.nRingCount);
  if (count < 0 || count > static_cast<int32_t>(kRingSize)) return {};
  RingRoom room{kRingSize - static_cast<uint32_t>(count), 0};
  if (frames > kMaxBlockFrames) return room;
  if (frames == 0) {
    room.nDataBlocks = kRingSize;
    return room;
  }
  const uint32_t bytes = frames * 8u;
  const uint32_t declared = Load(block.nDataSize);
  const uint32_t dataSize = declared < kDataAreaSize ? declared : kDataAreaSize;
  uint32_t dataWrite = Load(block.nDataWrite);
  if (dataWrite > dataSize || (dataWrite & 3u) != 0) dataWrite = 0;
  const std::optional<uint32_t> live = LiveDataStart(block, dataSize);
  // Successive claims from dataWrite: those before the end, then those after a wrap, each up to
  // the oldest live samples (with none live, the first claim's own samples).
  const uint32_t start = live ? *live : dataWrite;
  if (!live || dataWrite > start) {
    room.nDataBlocks = (dataSize - dataWrite) / bytes + start / bytes;
  } else if (dataWrite < start) {
    room.nDataBlocks = (start - dataWrite) / bytes;
  }
  return room;
}

RingClaimResult ClaimRingEntry(LinkSys& sys, LINKBLOCK& block, uint32_t frames, RingClaim& out) noexcept {
  LinkMutexGuard lock(sys);
  const uint32_t ringSize = block.nRingSize < kRingSize ? block.nRingSize : kRingSize;
  if (ringSize == 0 || static_cast<int64_t>(Load(block.nRingCount)) >= static_cast<int64_t>(ringSize))
    return RingClaimResult::kFull;

  const uint32_t dataSize = block.nDataSize < kDataAreaSize ? block.nDataSize : kDataAreaSize;
  uint32_t dataWrite = block.nDataWrite;
  if (dataWrite > dataSize || (dataWrite & 3u) != 0) dataWrite = 0;  // not ours to trust
  if (dataSize / 8u < frames) {
    if ((dataSize - dataWrite) / 8u < frames) block.nDataWrite = 0;
    return RingClaimResult::kTooBig;
  }
  const std::optional<uint32_t> live = LiveDataStart(block, dataSize);
  if (!DataFits(dataWrite, frames * 8u, live, dataSize)) return RingClaimResult::kDataFull;
  if ((dataSize - dataWrite) / 8u < frames) dataWrite = 0;
  block.nDataWrite = dataWrite + frames * 8u;

  uint32_t entry = block.nRingWrite;
  if (entry >= ringSize) entry = 0;
  std::memset(&block.aRing[entry], 0, sizeof(RINGENTRY));
  // The data offset is known from the claim on: a later claim finds the oldest live samples from
  // the head entry even while that entry is still being filled (the device reads it only once
  // the entry is published, with the same value).
  Shared(block.aRing[entry].nDataOffset).store(kDataAreaOffset + dataWrite, std::memory_order_relaxed);
  Shared(block.nRingCount).fetch_add(1);
  block.nRingWrite = entry + 1 == ringSize ? 0 : entry + 1;

  out = {entry, kDataAreaOffset + dataWrite, frames};
  return RingClaimResult::kClaimed;
}

void PublishRingEntry(LinkSys& sys, LINKBLOCK& block, const RingClaim& claim, const float* left,
                      const float* right, const RingEntryFields& fields) noexcept {
  // A claim that fails this test is dropped without a report, and its entry stays invalid.
  if (claim.nEntry >= kRingSize || !DataSpanValid(claim.nDataOffset, 2ull * claim.nFrames)) return;
  float* data = reinterpret_cast<float*>(ViewBytes(&block) + claim.nDataOffset);
  if (claim.nFrames != 0) {
    std::memcpy(data, left, claim.nFrames * sizeof(float));
    std::memcpy(data + claim.nFrames, right, claim.nFrames * sizeof(float));
  }
  RINGENTRY& e = block.aRing[claim.nEntry];
  e.nPos = fields.nPos;
  e.nRunBase = fields.nRunBase;
  e.nFrames = claim.nFrames;
  e.nDataOffset = claim.nDataOffset;
  e.dwTick = sys.TickCount();
  e.nGeneration = Load(block.nGeneration);
  uint32_t flags = ((fields.nBus << kRingBusShift) & kRingBusMask) | kRingValid;
  if (fields.bRunStart) flags |= kRingRunStart;
  if (fields.bLeadIn) flags |= kRingLeadIn;
  Shared(e.dwFlags).store(flags, std::memory_order_release);
}

// ---------------------------------------------------------------- ring, reader
RingWindow ReadRingWindow(const LINKBLOCK& block) noexcept {
  const uint32_t read = Load(block.nRingRead);
  const uint32_t write = Load(block.nRingWrite);
  const int32_t count = Load(block.nRingCount);
  RingWindow w{};
  w.nFirst = read < kRingSize ? read : 0;
  const uint32_t last = write < kRingSize ? write : 0;
  // Adding 256 first keeps the unsigned subtraction from wrapping: first 250 and write index 4
  // give (4 + 256 - 250) % 256 = 10 entries.
  w.nCount = (last + kRingSize - w.nFirst) % kRingSize;
  if (w.nCount == 0 && count >= static_cast<int32_t>(kRingSize)) w.nCount = kRingSize;
  return w;
}

bool RingBookkeepingBroken(const LINKBLOCK& block) noexcept {
  const int32_t count = Load(block.nRingCount);
  return Load(block.nRingSize) != kRingSize || Load(block.nRingRead) >= kRingSize ||
         Load(block.nRingWrite) >= kRingSize || count < 0 || count > static_cast<int32_t>(kRingSize);
}

void ResetRing(LINKBLOCK& block) noexcept {
  // Old entries keep their contents and flags; ClaimRingEntry zeroes each one when it is used
  // again.
  Shared(block.nRingSize).store(kRingSize, std::memory_order_relaxed);
  Shared(block.nRingWrite).store(0, std::memory_order_relaxed);
  Shared(block.nRingCount).store(0, std::memory_order_relaxed);
  Shared(block.nRingRead).store(0, std::memory_order_release);
}

RINGENTRY* RingEntryAt(LINKBLOCK& block, uint32_t index) noexcept {
  return index < kRingSize ? &block.aRing[index] : nullptr;
}

const RINGENTRY* RingEntryAt(const LINKBLOCK& block, uint32_t index) noexcept {
  return index < kRingSize ? &block.aRing[index] : nullptr;
}

bool LoadRingEntry(const LINKBLOCK& block, uint32_t index, RINGENTRY& out) noexcept {
  if (index >= kRingSize) return false;
  const RINGENTRY& e = block.aRing[index];
  const uint32_t flags = Load(e.dwFlags);
  std::memcpy(&out, &e, sizeof(RINGENTRY));
  // The flags loaded before the copy win. If the entry is published during the memcpy, the copied
  // flags could say valid over fields that were read too early.
  out.dwFlags = flags;
  return (flags & kRingValid) != 0;
}

void MarkRingEntry(LINKBLOCK& block, uint32_t index, uint32_t bits) noexcept {
  if (index >= kRingSize) return;
  // The mask keeps callers from setting the valid bit or changing the bus number through this
  // path.
  Shared(block.aRing[index].dwFlags).fetch_or(bits & (kRingDoneAllBus | kRingDoneBus));
}

bool RingEntrySamples(const LINKBLOCK& block, const RINGENTRY& entry, RingSamples& out) noexcept {
  // The 64-bit factor matters because nFrames comes from the block: 0x80000000 doubled in 32 bits
  // would wrap to 0. The pointers handed out lead into the live block, so finish with them before
  // retiring the entry.
  if (!DataSpanValid(entry.nDataOffset, 2ull * entry.nFrames)) return false;
  const float* left = reinterpret_cast<const float*>(ViewBytes(&block) + entry.nDataOffset);
  out = {left, left + entry.nFrames};
  return true;
}

bool RetireRingEntry(LINKBLOCK& block, uint32_t head) noexcept {
  if (head >= kRingSize) return false;
  uint32_t expected = head;
  const uint32_t next = head + 1 == kRingSize ? 0 : head + 1;
  if (!Shared(block.nRingRead).compare_exchange_strong(expected, next, std::memory_order_acq_rel))
    return false;
  // The count falls after the index has moved, so in between a writer sees one entry too many and
  // at worst reports a full ring.
  Shared(block.nRingCount).fetch_sub(1);
  return true;
}

// ---------------------------------------------------------------- tempo map
void WriteTempoMap(LinkSys& sys, LINKBLOCK& block, std::span<const TEMPOPOINT> points) noexcept {
  LinkMutexGuard lock(sys);
  const size_t n = points.size() < kTempoCapacity ? points.size() : kTempoCapacity;
  // Points beyond the capacity are dropped without a report. An empty span may hold a null
  // pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(block.aTempo, points.data(), n * sizeof(TEMPOPOINT));
  ++block.nTempoVersion;
  block.nTempoPpq = kTicksPerQuarter;
  block.nTempoCount = static_cast<uint32_t>(n);
}

void ClearTempoMap(LinkSys& sys, LINKBLOCK& block) noexcept {
  LinkMutexGuard lock(sys);
  ++block.nTempoVersion;
  // The points stay in the block; the zero count alone makes the map empty.
  block.nTempoCount = 0;
}

}  // namespace q3t
