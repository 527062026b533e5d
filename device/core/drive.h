// The audio and transport drive of the device module: per-batch work of DriveAudio, the FineLock
// wait of rendering mode, and the module state both use. Portable: the slot and link locks, the
// plug-in event wait and the connection prompt reach it through DeviceSys; time, the link mutex and
// the events through LinkSys.
//
// The link block is untrusted: every ring index, bus number, data offset and frame count read from
// it is checked before it reaches memory, and an entry that fails a check is passed over exactly
// as an entry whose valid bit is clear. The mixer's records are the mixer's: its channel buffers are
// used only for channels it requested, and its event buffer only while its count, capacity and event
// size are sane.
#pragma once

#include <cstdint>

#include "common/link_sys.h"
#include "common/linkblock.h"
#include "common/tempo_convert.h"
#include "device/core/export_notice.h"
#include "interfaces/rewire/rewire_device.h"

namespace q3t::device {

inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 192000;
inline constexpr uint8_t kIdleBatches = 4;
inline constexpr int32_t kContinuationSlack = 32;  // ticks a playing batch may be off and still run on
inline constexpr int32_t kRestartSlack = 1;        // ticks within which a "new position" is a run-on
inline constexpr uint32_t kRetireAgeMs = 2000;
inline constexpr uint32_t kPromptAfterMs = 5000;
inline constexpr uint32_t kPlugInWaitSliceMs = 100;
inline constexpr uint16_t kRenderDetectAutomatic = 0xFFFF;
inline constexpr uint32_t kMaxBatchFrames = 1u << 24;
// The longest the mixer's audio thread waits for the link mutex. An editor that hangs while holding
// it costs the batch its link work (notice, request mail, ring), never the mixer its audio thread.
inline constexpr uint32_t kAudioMutexWaitMs = 5;
inline constexpr uint32_t kNoStuckHead = kRingSize;

// Message-box results the prompt reports.
inline constexpr int32_t kAnswerNone = 0;
inline constexpr int32_t kAnswerRetry = 4;
inline constexpr int32_t kAnswerCancel = 2;

enum PlayMode : int32_t { kStopped = 0, kPlayingOn = 1, kPlayingFromNewPosition = 2 };

struct DEVSLOT {
  bool bOpen;
  uint8_t nIdleCountdown;
  int32_t nLastBatchTicks;
  int32_t nSamplePos;
  int32_t nRunOffset;
  int32_t nPrevMode;
  int32_t nExpectedTicks;
  bool bResting;  // the last batch came after three without work and was skipped
  // The editor's realtime run this device follows, known from the first run-start entry of the run
  // it mixed: every open device starts its own run offset at that entry, whichever device saw the
  // entry first.
  bool bRunKnown;
  uint32_t nRunGeneration;
  uint32_t nRunBase;
};

struct RenderDetection {
  int64_t qpcStart;
  int64_t qpcWindow;
  uint32_t nFrames;
  uint32_t nAmount;  // 0 = none pending
};

// Module state of the drive. The shell owns one; open, close and audio-info changes write it under
// the table lock and all slot locks.
struct DriveState {
  LINKBLOCK* pBlock = nullptr;  // the whole 8 MiB view; nullptr while the link is closed
  uint32_t nSampleRate = 44100;
  int64_t qpcFrequency = 1;
  uint8_t aCycle[kSlotCount] = {};
  bool bRenderLock = false;
  RenderDetection sDetect{};
  DEVSLOT aSlot[kSlotCount] = {};
  TempoCache* pTempo = nullptr;  // prepared conversions for the block; prepared before the first batch
  // The largest batch the mixer declared at open (or in its last audio-info change): its channel
  // buffers hold no more, so no batch is taken as longer.
  uint32_t nMaxFrames = kMaxBatchFrames;
  // A head entry the device cannot use (not published, bus or samples out of range) and when the
  // leader first found it there; read and written by leaders with atomic operations.
  uint32_t nStuckHead = kNoStuckHead;
  uint32_t dwStuckSince = 0;
  // A plug-in process the FineLock wait found ended: later waits for the same id end at once.
  uint32_t dwEndedPlugInPid = 0;
  // Conversions that may refresh pTempo (under the link mutex) in progress, and how many ended: a
  // batch without the mutex reads the prepared map only when neither moved meanwhile.
  uint32_t nTempoWriters = 0;
  uint32_t nTempoSeq = 0;
  // The current export, for the notice that an export lacks the editor's audio.
  ExportWatch sExport{};
};

// The connection prompt as the wait sees it.
struct Prompt;

// Locks and waits the drive needs beyond LinkSys.
class DeviceSys {
 public:
  virtual ~DeviceSys() = default;
  virtual void LockSlot(uint32_t index) = 0;
  virtual void UnlockSlot(uint32_t index) = 0;
  virtual void LockLink() = 0;  // the in-process link lock
  virtual void UnlockLink() = 0;
  // Waits at most `ms` for the plug-in event; true when it was set.
  virtual bool WaitPlugInEvent(uint32_t ms) = 0;
  // The connection prompt: nullptr when it cannot be shown.
  virtual Prompt* ShowPrompt() = 0;
  virtual int32_t PromptAnswer(Prompt* prompt) = 0;  // kAnswerNone while open
  virtual void ClosePrompt(Prompt* prompt) = 0;
  // A batch could not have the link mutex within kAudioMutexWaitMs (the shell logs the first).
  virtual void MutexTimedOut() {}
  // An export notice is pending in DriveState::sExport (link lock held): the notice thread takes it.
  virtual void ExportNoticeDue() {}
};

// Sample rates the mixer may open with.
inline bool SampleRateAccepted(int32_t rate) noexcept {
  return rate >= static_cast<int32_t>(kMinSampleRate) && rate <= static_cast<int32_t>(kMaxSampleRate);
}
inline uint32_t ClampSampleRate(int32_t rate) noexcept {
  if (rate < static_cast<int32_t>(kMinSampleRate)) return kMinSampleRate;
  if (rate > static_cast<int32_t>(kMaxSampleRate)) return kMaxSampleRate;
  return static_cast<uint32_t>(rate);
}

// The mixer's declared largest batch; a declaration of 0 frames or less leaves kMaxBatchFrames.
inline uint32_t DeclaredMaxFrames(int32_t maxBufferSize) noexcept {
  if (maxBufferSize <= 0 || static_cast<uint32_t>(maxBufferSize) > kMaxBatchFrames) return kMaxBatchFrames;
  return static_cast<uint32_t>(maxBufferSize);
}

// A device opens: its slot starts afresh and takes part in the ring from now on (a device that has
// not had its first batch yet still gets the entries for its bus). Under the slot lock.
void OpenSlot(DriveState& state, uint32_t index) noexcept;

// The link has just opened: rendering lock off, cycle flags of slots 0..7 cleared, no stuck head and
// no ended plug-in remembered.
void ResetDriveOnLinkOpen(DriveState& state) noexcept;

// Audio thread of the mixer; takes the slot lock, the link lock and the link mutex in that order.
// A closed slot or an index above 17 is ignored.
void DriveAudio(DriveState& state, LinkSys& sys, DeviceSys& dev, uint32_t index,
                const rw::DriveAudioInput* in, rw::DriveAudioOutput* out) noexcept;

// Holds the slot lock and the link lock; returns when the plug-in has delivered up to `target`, when
// waiting is pointless, or when the user gives up in the prompt. Its outcome is state.bRenderLock.
void FineLockWait(DriveState& state, LinkSys& sys, DeviceSys& dev, uint32_t target, uint32_t index,
                  const rw::DriveAudioInput& in) noexcept;

}  // namespace q3t::device
