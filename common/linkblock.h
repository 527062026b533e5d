// The link block: the one thing shared between the device module (in the mixer's process, 32- or
// 64-bit) and the editor plug-in (in the editor's process, 32-bit). Every field has a fixed width
// and a checked offset, and nothing in it is a pointer, so both bitnesses see the same bytes.
//
// The block is memory another process writes: it may come from another version, a crashed writer
// or garbage. Code that reads an index, offset or count from it range-checks the value before it
// reaches memory with it (see the ring and tempo helpers below).
#pragma once

#include <cstddef>
#include <cstdint>

namespace q3t {

// ---------------------------------------------------------------- constants
inline constexpr uint32_t kLinkBlockSize = 0x800000;  // section and view size (8 MiB)
inline constexpr uint8_t kLayoutVersion = 5;
inline constexpr uint32_t kRingSize = 256;
inline constexpr uint32_t kTempoCapacity = 65536;
inline constexpr int32_t kTicksPerQuarter = 15360;
inline constexpr int32_t kDefaultTempo = 120000;  // BPM x 1000
inline constexpr uint32_t kDataAreaOffset = 0x82110;
inline constexpr uint32_t kDataAreaSize = 0x77def0;
inline constexpr uint32_t kBusCount = 17;
inline constexpr uint32_t kAllBusDevice = 17;  // device index of the all-bus device
inline constexpr uint32_t kSlotCount = 18;     // device indices 0..17

// ---------------------------------------------------------------- CLOCKREC dwFlags bits
inline constexpr uint32_t kClockBusy = 1u << 0;
inline constexpr uint32_t kClockPlaying = 1u << 1;
inline constexpr uint32_t kClockJump = 1u << 2;
inline constexpr uint32_t kClockReserved3 = 1u << 3;
inline constexpr uint32_t kClockNumeratorShift = 4;  // bits 4..7: numerator - 1
inline constexpr uint32_t kClockNumeratorMask = 0xFu << kClockNumeratorShift;
inline constexpr uint32_t kClockDenomShift = 8;  // bits 8..10: log2(denominator)
inline constexpr uint32_t kClockDenomMask = 0x7u << kClockDenomShift;
inline constexpr uint32_t kClockRendering = 1u << 11;
inline constexpr uint32_t kClockBits1To10 = 0x7FEu;  // play, jump, reserved, signature

// ---------------------------------------------------------------- RINGENTRY dwFlags bits
inline constexpr uint32_t kRingValid = 1u << 0;
inline constexpr uint32_t kRingDoneAllBus = 1u << 1;
inline constexpr uint32_t kRingBusShift = 2;  // bits 2..6: bus 0..16
inline constexpr uint32_t kRingBusMask = 0x1Fu << kRingBusShift;
inline constexpr uint32_t kRingRunStart = 1u << 7;
inline constexpr uint32_t kRingLeadIn = 1u << 8;
inline constexpr uint32_t kRingDoneBus = 1u << 9;

// ---------------------------------------------------------------- bWaveState values
enum WaveState : uint8_t {
  kWaveNone = 0,
  kWaveOpened = 1,
  kWaveRealtime = 2,
  kWaveFollowing = 3,
  kWaveClosedAfterRealtime = 4,
};

// ---------------------------------------------------------------- records
struct CLOCKREC {
  uint32_t nSeq;
  uint32_t nPos;
  int64_t qpcTime;
  uint32_t dwFlags;
  int32_t nTempo;
  uint32_t nFrames;
  uint32_t nTotalFrames;
};

struct RINGENTRY {
  uint32_t dwFlags;
  uint32_t nPos;
  uint32_t nFrames;
  uint32_t nDataOffset;
  uint32_t dwTick;
  uint32_t dwReserved;
  uint32_t nRunBase;
  uint32_t nGeneration;
};

struct TEMPOPOINT {
  int32_t nTick;
  int32_t nTempo;
};

// The header and tables up to the data area. The data area itself follows at kDataAreaOffset and
// is reached through DataArea() below, never through a member, so the record stays small enough to
// copy in tests.
struct LINKBLOCK {
  uint32_t nRingSize;
  int32_t nRingCount;
  uint32_t nRingWrite;
  uint32_t nRingRead;
  uint8_t bTransportMail;
  uint8_t bWaveState;
  uint8_t bEdition;
  uint8_t bLayoutVersion;
  uint32_t dwDevicePid;
  uint32_t dwDeviceTick;
  uint32_t dwBusTick[kBusCount];
  uint32_t dwPlugInPid;
  uint32_t nGeneration;
  uint32_t nDataWrite;
  uint32_t nDataSize;
  uint32_t nSampleRate;
  uint16_t wRenderDetect;
  uint16_t wReserved;
  uint32_t dwDeviceFlags;
  uint32_t dwBusClaims;
  CLOCKREC sRequest;
  CLOCKREC sNotice;
  CLOCKREC sDeviceClock;
  CLOCKREC sPlugInClock;
  RINGENTRY aRing[kRingSize];
  uint32_t nTempoPpq;
  uint32_t nTempoCount;
  uint32_t nTempoVersion;
  uint32_t dwReserved2;
  TEMPOPOINT aTempo[kTempoCapacity];
};

// bTransportMail values
inline constexpr uint8_t kMailEmpty = 0;
inline constexpr uint8_t kMailNotice = 1;   // the device posted sNotice
inline constexpr uint8_t kMailRequest = 2;  // the plug-in posted sRequest

static_assert(sizeof(CLOCKREC) == 32);
static_assert(offsetof(CLOCKREC, nSeq) == 0x00);
static_assert(offsetof(CLOCKREC, nPos) == 0x04);
static_assert(offsetof(CLOCKREC, qpcTime) == 0x08);
static_assert(offsetof(CLOCKREC, dwFlags) == 0x10);
static_assert(offsetof(CLOCKREC, nTempo) == 0x14);
static_assert(offsetof(CLOCKREC, nFrames) == 0x18);
static_assert(offsetof(CLOCKREC, nTotalFrames) == 0x1c);

static_assert(sizeof(RINGENTRY) == 32);
static_assert(offsetof(RINGENTRY, dwFlags) == 0x00);
static_assert(offsetof(RINGENTRY, nPos) == 0x04);
static_assert(offsetof(RINGENTRY, nFrames) == 0x08);
static_assert(offsetof(RINGENTRY, nDataOffset) == 0x0c);
static_assert(offsetof(RINGENTRY, dwTick) == 0x10);
static_assert(offsetof(RINGENTRY, nRunBase) == 0x18);
static_assert(offsetof(RINGENTRY, nGeneration) == 0x1c);

static_assert(sizeof(TEMPOPOINT) == 8);

static_assert(offsetof(LINKBLOCK, nRingSize) == 0x000);
static_assert(offsetof(LINKBLOCK, nRingCount) == 0x004);
static_assert(offsetof(LINKBLOCK, nRingWrite) == 0x008);
static_assert(offsetof(LINKBLOCK, nRingRead) == 0x00c);
static_assert(offsetof(LINKBLOCK, bTransportMail) == 0x010);
static_assert(offsetof(LINKBLOCK, bWaveState) == 0x011);
static_assert(offsetof(LINKBLOCK, bEdition) == 0x012);
static_assert(offsetof(LINKBLOCK, bLayoutVersion) == 0x013);
static_assert(offsetof(LINKBLOCK, dwDevicePid) == 0x014);
static_assert(offsetof(LINKBLOCK, dwDeviceTick) == 0x018);
static_assert(offsetof(LINKBLOCK, dwBusTick) == 0x01c);
static_assert(offsetof(LINKBLOCK, dwPlugInPid) == 0x060);
static_assert(offsetof(LINKBLOCK, nGeneration) == 0x064);
static_assert(offsetof(LINKBLOCK, nDataWrite) == 0x068);
static_assert(offsetof(LINKBLOCK, nDataSize) == 0x06c);
static_assert(offsetof(LINKBLOCK, nSampleRate) == 0x070);
static_assert(offsetof(LINKBLOCK, wRenderDetect) == 0x074);
static_assert(offsetof(LINKBLOCK, dwDeviceFlags) == 0x078);
static_assert(offsetof(LINKBLOCK, dwBusClaims) == 0x07c);
static_assert(offsetof(LINKBLOCK, sRequest) == 0x080);
static_assert(offsetof(LINKBLOCK, sNotice) == 0x0a0);
static_assert(offsetof(LINKBLOCK, sDeviceClock) == 0x0c0);
static_assert(offsetof(LINKBLOCK, sPlugInClock) == 0x0e0);
static_assert(offsetof(LINKBLOCK, aRing) == 0x100);
static_assert(offsetof(LINKBLOCK, nTempoPpq) == 0x2100);
static_assert(offsetof(LINKBLOCK, nTempoCount) == 0x2104);
static_assert(offsetof(LINKBLOCK, nTempoVersion) == 0x2108);
static_assert(offsetof(LINKBLOCK, aTempo) == 0x2110);
static_assert(sizeof(LINKBLOCK) == kDataAreaOffset);
static_assert(kDataAreaOffset + kDataAreaSize == kLinkBlockSize);

// ---------------------------------------------------------------- checked access
// The view is always kLinkBlockSize bytes; these helpers are the only way code reaches bytes past
// the LINKBLOCK record.
inline uint8_t* ViewBytes(LINKBLOCK* block) { return reinterpret_cast<uint8_t*>(block); }
inline const uint8_t* ViewBytes(const LINKBLOCK* block) { return reinterpret_cast<const uint8_t*>(block); }

// True when `count` floats starting at byte `offset` of the view lie inside the data area.
inline bool DataSpanValid(uint32_t offset, uint64_t count) {
  if (offset < kDataAreaOffset || offset > kLinkBlockSize) return false;
  if ((offset & 3u) != 0) return false;
  return count * 4u <= static_cast<uint64_t>(kLinkBlockSize - offset);
}

// Bus number of a ring entry's flags (may be out of range in a corrupted block: check it).
inline uint32_t RingEntryBus(uint32_t flags) { return (flags & kRingBusMask) >> kRingBusShift; }

// Tempo points that may be read: nTempoCount clamped to the capacity.
inline uint32_t TempoCountClamped(const LINKBLOCK& block) {
  return block.nTempoCount > kTempoCapacity ? kTempoCapacity : block.nTempoCount;
}

}  // namespace q3t
