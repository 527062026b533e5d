// The procedures both sides run over the link block: new-block set-up, device ownership and
// liveness, the clock-record sequence protocol, the transport mailbox, the audio ring and the tempo
// map. Everything here is portable; time and effects go through LinkSys.
//
// Every index, offset and count read from the block is range-checked before it reaches memory.
// A function that "takes the link mutex" may also be called with it held (it is re-entrant).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/link_sys.h"
#include "common/linkblock.h"

namespace q3t {

// ---------------------------------------------------------------- new block, layout
// `view` heads a whole kLinkBlockSize view. Zeroes all 8 MiB, then sets nRingSize = 256,
// nDataSize = kDataAreaSize, bLayoutVersion = 5 and every dwBusTick to tickNow - 1000.
void InitNewLinkBlock(LINKBLOCK& view, uint32_t tickNow) noexcept;

// An existing block is joined only with this layout version.
inline bool LayoutAccepted(const LINKBLOCK& block) noexcept { return block.bLayoutVersion == kLayoutVersion; }

// ---------------------------------------------------------------- ownership and liveness
inline constexpr uint32_t kDeviceStaleMs = 10000;           // device takeover probe threshold
inline constexpr uint32_t kDeviceAliveMs = 2000;            // plug-in: fresher heartbeats are alive
inline constexpr uint32_t kDeviceGoneOtherErrorMs = 60000;  // plug-in: other errors mean gone from here
inline constexpr uint32_t kFutureToleranceMs = 1000;        // stamps up to this far ahead count as age 0

// now - stamp in unsigned arithmetic; a stamp up to 1000 ms in the future gives 0.
uint32_t HeartbeatAge(uint32_t now, uint32_t stamp) noexcept;

enum class OwnershipDecision {
  kTake,  // no owner, or the owner's process has ended
  kBusy,  // owned by this process already, or by a live device process
};

// The device's decision at its first open; caller holds the link mutex. When a stale owner is still
// running it refreshes dwDeviceTick (so the probe is not repeated for another 10 s).
OwnershipDecision DecideOwnership(LinkSys& sys, LINKBLOCK& block, uint32_t ownPid) noexcept;

// Caller holds the link mutex. dwDevicePid = ownPid, dwDeviceTick = now, nSampleRate, bEdition = 0,
// bit 0 of dwDeviceFlags cleared.
void TakeOwnership(LinkSys& sys, LINKBLOCK& block, uint32_t ownPid, uint32_t sampleRate) noexcept;

// The writes of giving ownership up: dwDevicePid = 0, bits 1 and 2 cleared in sNotice and
// sDeviceClock. The caller decides about the mutex (none from process detach).
void GiveUpOwnership(LINKBLOCK& block) noexcept;

enum class DeviceLiveness { kNoDevice, kAlive, kGone };

// The plug-in's judgement of the owning device (at every wave-out open).
DeviceLiveness JudgeDeviceLiveness(LinkSys& sys, const LINKBLOCK& block) noexcept;

// ---------------------------------------------------------------- clock records
// Update protocol: BeginClockUpdate sets the busy bit; the writer then writes its fields; one of
// the End functions increments nSeq (interlocked) and clears the busy bit.
void BeginClockUpdate(CLOCKREC& rec) noexcept;
// Device: sets the device event just before the increment.
void EndDeviceClockUpdate(LinkSys& sys, CLOCKREC& rec) noexcept;
// Plug-in: when `signal`, sets the plug-in event after the increment and before clearing busy.
void EndPlugInClockUpdate(LinkSys& sys, CLOCKREC& rec, bool signal) noexcept;

// The device's per-cycle update of sDeviceClock (no link mutex): writes nPos, qpcTime, dwFlags
// (its busy bit ignored), nTempo, nFrames and nTotalFrames from `value`.
void UpdateDeviceClock(LinkSys& sys, LINKBLOCK& block, const CLOCKREC& value) noexcept;

// The plug-in's update of sPlugInClock; takes the link mutex. Writes nPos when given, sets then
// clears the given dwFlags bits (bit 0 excluded), signals the plug-in event when asked.
void UpdatePlugInClock(LinkSys& sys, LINKBLOCK& block, std::optional<uint32_t> pos, uint32_t setBits,
                       uint32_t clearBits, bool signal) noexcept;

// One snapshot attempt: read nSeq, copy, accept when the live busy bit is clear and nSeq unchanged.
bool TrySnapshotClock(const CLOCKREC& live, CLOCKREC& out) noexcept;

// The device's snapshot of sPlugInClock: resets the plug-in event; when the attempt fails, copies
// again under the link mutex and resets the plug-in event again.
CLOCKREC DeviceSnapshotPlugInClock(LinkSys& sys, const LINKBLOCK& block) noexcept;
// The same, for the mixer's audio thread: the fallback copy waits at most `mutexWaitMs` for the link
// mutex. False when the attempt failed and the mutex could not be had: `out` is then not a snapshot.
bool TryDeviceSnapshotPlugInClock(LinkSys& sys, const LINKBLOCK& block, uint32_t mutexWaitMs,
                                  CLOCKREC& out) noexcept;

// The plug-in's snapshot of sDeviceClock: resets the device event when `resetDeviceEvent` (the
// stream has it open), retries after YieldIdle. A device that died mid-update leaves its busy bit
// set for good, so the retries are bounded: after `maxAttempts` it returns false with the last copy.
inline constexpr uint32_t kSnapshotMaxAttempts = 10000;
bool PlugInSnapshotDeviceClock(LinkSys& sys, const LINKBLOCK& block, bool resetDeviceEvent, CLOCKREC& out,
                               uint32_t maxAttempts = kSnapshotMaxAttempts) noexcept;

// ---------------------------------------------------------------- transport mail
// bTransportMail read with acquire ordering.
uint8_t PeekTransportMail(const LINKBLOCK& block) noexcept;

// Plug-in: under the link mutex, dwFlags bits 1..10 of sRequest = flagBits (bits 1..10 only, other
// bits kept), nPos, nTempo, qpcTime when given; then bTransportMail = 2.
void PostRequestMail(LinkSys& sys, LINKBLOCK& block, uint32_t flagBits, uint32_t pos, int32_t tempo,
                     std::optional<int64_t> time) noexcept;
// Plug-in at detach, without the mutex: bits 1..10 of sRequest cleared, nPos = 0, nTempo = 0, mail = 2.
void PostStopRequestUnlocked(LINKBLOCK& block) noexcept;

// Device (leader call): under the link mutex, when the mail is 2, copies sRequest, sets the mail to 0
// and returns true.
bool TakeRequestMail(LinkSys& sys, LINKBLOCK& block, CLOCKREC& out) noexcept;

// Device: under the link mutex, nPos, qpcTime, dwFlags bits 1..10 (= flagBits) and nTempo of sNotice,
// then bTransportMail = 1 (a pending request is overwritten).
void PostNoticeMail(LinkSys& sys, LINKBLOCK& block, uint32_t pos, int64_t time, uint32_t flagBits,
                    int32_t tempo) noexcept;

// Plug-in primitives for its two consume forms:
// when the mail is 1, sets it to 0 (no mutex; a request posted meanwhile is left alone).
bool ClearNoticeMail(LINKBLOCK& block) noexcept;
// copies sNotice under the link mutex.
CLOCKREC CopyNotice(LinkSys& sys, const LINKBLOCK& block) noexcept;
// under the link mutex: when the mail is 1 and sNotice says stopped (bit 1 clear), sets it to 0.
bool TakeStopNoticeMail(LinkSys& sys, LINKBLOCK& block) noexcept;

// ---------------------------------------------------------------- ring, writer (plug-in)
inline constexpr uint32_t kMaxBlockFrames = kDataAreaSize / 8;  // 981,982 stereo frames

// kDataFull: the block would overwrite samples of an entry still in the ring (not yet retired).
enum class RingClaimResult { kClaimed, kFull, kTooBig, kDataFull };

struct RingClaim {
  uint32_t nEntry;       // index into aRing
  uint32_t nDataOffset;  // byte offset in the view of the left samples
  uint32_t nFrames;
};

// Takes the link mutex: full check, data allocation (wraps to the data area's start when it does
// not fit before the end), zeroes the entry and writes its nDataOffset, increments nRingCount
// (interlocked), advances nRingWrite. The data area is circular in allocation order, and an
// allocation never reaches into the samples of the oldest entry still in the ring (kDataFull).
RingClaimResult ClaimRingEntry(LinkSys& sys, LINKBLOCK& block, uint32_t frames, RingClaim& out) noexcept;

// Where the oldest samples still in use begin, relative to the data area: the head entry's data
// offset while the ring holds entries. Nothing when the ring is empty or the head's offset is not
// inside the data area (a writer that fills the offset only at publishing): then no claim is held
// back by it.
std::optional<uint32_t> LiveDataStart(const LINKBLOCK& block, uint32_t dataSize) noexcept;
// Whether `bytes` allocated at `dataWrite` (or at 0 after a wrap) stay clear of the live samples.
bool DataFits(uint32_t dataWrite, uint32_t bytes, std::optional<uint32_t> liveStart,
              uint32_t dataSize) noexcept;
// What the ring and the data area take as they stand: free entries, and how many successive data
// allocations of `frames` stay clear of the live samples. Reads without the mutex, so it is an
// estimate for pacing; the claim decides under the mutex.
struct RingRoom {
  uint32_t nEntries;
  uint32_t nDataBlocks;
};
RingRoom RingRoomFor(const LINKBLOCK& block, uint32_t frames) noexcept;

struct RingEntryFields {
  uint32_t nPos;
  uint32_t nRunBase;
  uint32_t nBus;   // 0..16
  bool bRunStart;  // flag bit 7
  bool bLeadIn;    // flag bit 8
};

// No mutex: copies left then right samples (claim.nFrames each) to the claimed data, fills the entry
// (dwTick = TickCount(), nGeneration from the header) and sets the valid bit last (release).
void PublishRingEntry(LinkSys& sys, LINKBLOCK& block, const RingClaim& claim, const float* left,
                      const float* right, const RingEntryFields& fields) noexcept;

// ---------------------------------------------------------------- ring, reader (device)
struct RingWindow {
  uint32_t nFirst;  // nRingRead, or 0 when it is out of range
  uint32_t nCount;  // entries from nFirst up to nRingWrite (256 when the ring is full)
};
// The entries a pass visits: from the read index up to the write index, read in that order, so that
// every entry published before the call lies inside even while a retire or a claim runs beside it
// (nRingCount alone may be one off while either is half done). nRingCount only tells a full ring
// from an empty one when the two indices meet.
RingWindow ReadRingWindow(const LINKBLOCK& block) noexcept;

// True when the ring's bookkeeping cannot be trusted: nRingSize other than 256, nRingRead or
// nRingWrite outside the ring, nRingCount below 0 or above 256.
bool RingBookkeepingBroken(const LINKBLOCK& block) noexcept;
// Caller holds the link mutex (the writer's claims take it): the ring becomes empty with indices 0.
void ResetRing(LINKBLOCK& block) noexcept;

// Index of the k-th entry after `first`, wrapped to 0..255.
inline uint32_t RingIndex(uint32_t first, uint32_t k) noexcept {
  return (first % kRingSize + k % kRingSize) % kRingSize;
}

// The entry at `index`, or nullptr when index >= 256.
RINGENTRY* RingEntryAt(LINKBLOCK& block, uint32_t index) noexcept;
const RINGENTRY* RingEntryAt(const LINKBLOCK& block, uint32_t index) noexcept;

// Copies entry `index` (dwFlags read first with acquire); true when the index is valid and the copy
// has the valid bit.
bool LoadRingEntry(const LINKBLOCK& block, uint32_t index, RINGENTRY& out) noexcept;

// Interlocked OR of consumption bits (kRingDoneAllBus, kRingDoneBus) into entry `index`.
void MarkRingEntry(LINKBLOCK& block, uint32_t index, uint32_t bits) noexcept;

struct RingSamples {
  const float* left;
  const float* right;
};
// The samples of an entry copy: true only when both channels (2 x nFrames floats from nDataOffset)
// lie inside the data area.
bool RingEntrySamples(const LINKBLOCK& block, const RINGENTRY& entry, RingSamples& out) noexcept;

// Retires the head entry `head`: nRingRead moves from `head` to the next index by compare-exchange,
// and only the call that moved it decrements nRingCount (interlocked). False when nRingRead was no
// longer `head` (another device retired it first): nothing changed.
bool RetireRingEntry(LINKBLOCK& block, uint32_t head) noexcept;

// ---------------------------------------------------------------- tempo map (plug-in)
// Takes the link mutex: copies up to 65,536 points, ++nTempoVersion, nTempoPpq = 15360, nTempoCount.
void WriteTempoMap(LinkSys& sys, LINKBLOCK& block, std::span<const TEMPOPOINT> points) noexcept;
// Takes the link mutex: ++nTempoVersion, nTempoCount = 0.
void ClearTempoMap(LinkSys& sys, LINKBLOCK& block) noexcept;

}  // namespace q3t
