// The virtual wave-out device's logic: the stream record, the open checks, the buffer queue, the
// lead-in, the stream state published to the device module, and the pacing that gives the editor's
// buffers back as fast as the mixer consumes audio (ReturnBuffers).
//
// Portable: the Win32 shell (wave_out_replacements.cpp) owns the kernel objects (the device event,
// the completion thread, the wave-out lock) and reaches the editor's callback; it calls these
// functions with the wave-out lock held unless a function says otherwise. Time, delivery of the
// editor's messages, the debug log and the debugger output reach the logic through WaveOutEnv, so
// tests run the pacing on a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/linkblock.h"
#include "plugin/base/wave_out_state.h"
#include "plugin/base/editor_state.h"
#include "plugin/base/link_client.h"
#include "plugin/score/musical_time.h"
#include "plugin/base/settings.h"

namespace q3t::plugin {

// The header the editor hands in, with WAVEHDR's layout (the shell checks it field by field).
struct WaveHdr {
  char* lpData;
  uint32_t dwBufferLength;  // bytes
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WaveHdr* lpNext;     // the device's queue chain
  uintptr_t reserved;  // the buffer's counted frames (frames minus the lead-in dropped from it)
};

inline constexpr uint32_t kWhdrDone = 0x1;
inline constexpr uint32_t kWhdrPrepared = 0x2;
inline constexpr uint32_t kWhdrInQueue = 0x10;
inline constexpr uint32_t kMinHeaderSize = 32;  // the smallest header size prepare accepts

// Wave-out messages and results used by the device.
inline constexpr uint32_t kWomOpen = 0x3BB;
inline constexpr uint32_t kWomClose = 0x3BC;
inline constexpr uint32_t kWomDone = 0x3BD;
inline constexpr uint32_t kResultOk = 0;
inline constexpr uint32_t kResultAllocated = 4;      // MMSYSERR_ALLOCATED
inline constexpr uint32_t kResultNoDriver = 6;       // MMSYSERR_NODRIVER
inline constexpr uint32_t kResultNotSupported = 8;   // MMSYSERR_NOTSUPPORTED
inline constexpr uint32_t kResultInvalParam = 11;    // MMSYSERR_INVALPARAM
inline constexpr uint32_t kResultBadFormat = 32;     // WAVERR_BADFORMAT
inline constexpr uint32_t kResultStillPlaying = 33;  // WAVERR_STILLPLAYING
inline constexpr uint32_t kResultRate44100 = 37;
inline constexpr uint32_t kResultRate48000 = 38;
inline constexpr uint32_t kResultRate96000 = 39;
inline constexpr uint32_t kResultRateOther = 40;

inline constexpr uint32_t kWaveFormatQuery = 0x1;  // WAVE_FORMAT_QUERY
inline constexpr uint32_t kCallbackKindMask = 0x70000;

// How NotifyClient delivers for the open flags and callback value given at open.
enum class Delivery { kNone, kWindow, kThread, kFunction, kEvent };
Delivery DeliveryFor(uint32_t openFlags, uintptr_t callback) noexcept;

// One per process, guarded by the wave-out lock; filled with zero at every open.
struct WaveOutDevice {
  uint8_t bOpen;
  uint8_t bPaused;
  WaveHdr* pQueue;
  uint32_t uDeviceId;
  uintptr_t dwCallback;
  uintptr_t dwInstance;
  uint32_t fdwOpen;
  uintptr_t hHandle;   // hVirtualWaveOut
  void* hDeviceEvent;  // HANDLE
  void* hThread;       // HANDLE of the completion thread
  uint32_t dwThreadId;
  uint8_t bStop;        // ends the completion thread
  uint32_t nClockBase;  // nTotalFrames of sDeviceClock at the last re-base
  uint32_t nCreditFrames;
  uint8_t nFrameShift;  // 2: bytes to frames
  uint32_t nCompletedFrames;
  uint32_t nWriteCount;  // buffers written while bWaveState was 1
  uint32_t dwReserved;
  uint32_t nSkipFrames;   // lead-in frames still to be dropped
  uint32_t nLeadInTotal;  // lead-in frames dropped so far
  uint8_t bSkipPending;
  uint32_t dwLastPositionChangeTick;
  // Ring room: the editor renders one block per instance into every buffer it gets back, so a
  // buffer goes back only while the ring and the data area have room for those blocks (and for
  // those of the buffers already given back and not yet written again).
  uint32_t nInstances;        // effect instances counted at the latest write
  uint32_t nBlocksPerBuffer;  // hand-offs between the latest two writes (all instances)
  uint32_t nHandOffsAtWrite;  // the process's hand-off count at the latest write
  uint32_t nOutstanding;      // buffers given back and not yet written again
  uint32_t dwRoomHoldTick;    // when the head was first held for room; 0: not held
  uint32_t dwRoomClockTick;   // during a hold: when the device's clock was last seen to move
  uint32_t nRoomClockSeq;     // the device clock's nSeq then
};

// What the logic needs of the system besides the link.
class WaveOutEnv {
 public:
  virtual ~WaveOutEnv() = default;
  virtual uint32_t TickCount() noexcept = 0;
  virtual int64_t PerfCounter() noexcept = 0;
  // NotifyClient: delivers `message` (parameter `hdr`, null for open and close) by the callback kind
  // stored in `device`. Called with or without the wave-out lock as the caller says.
  virtual void NotifyClient(const WaveOutDevice& device, uint32_t message, WaveHdr* hdr) noexcept = 0;
  // The reset path leaves the wave-out lock around each callback.
  virtual void LeaveWaveOutLock() noexcept = 0;
  virtual void EnterWaveOutLock() noexcept = 0;
  // One debug log line (written only while the log is on).
  virtual void Log(const char* line) noexcept = 0;
  virtual void FlushLog() noexcept = 0;
  // The debugger output (no file).
  virtual void DebuggerOutput(const char* text) noexcept = 0;
};

// Everything the device works on: its record, what it publishes, the plug-in's link, the editor's
// musical time and displays, the settings, and the system.
struct WaveOutRig {
  WaveOutDevice& device;
  WaveOutShared& shared;
  PluginLink& link;
  MusicalTimeState& musical;
  EditorShared& editor;
  const PluginSettings& settings;
  WaveOutEnv& env;
};

// The format fields the open checks look at.
struct WaveFormatFields {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
};

enum class OpenDecision {
  kRealDevice,  // no device module, or its process is gone: open the real device
  kAnswer,      // return `result` (a query's 0 or an error), nothing opened
  kVirtual,     // open the virtual device
};
struct OpenCheck {
  OpenDecision decision;
  uint32_t result;
};

// waveOutOpen's checks. Takes the plug-in lock; called without the wave-out lock.
OpenCheck CheckOpen(WaveOutRig& rig, const WaveFormatFields* format, uint32_t flags) noexcept;

// The mixer's rate as the private result naming it (37..40).
uint32_t RateMismatchResult(uint32_t mixerRate) noexcept;

// Open, step 2: MMSYSERR_ALLOCATED when a stream is open; otherwise the record is zeroed, the frame
// shift set and the open's arguments stored. Wave-out lock held.
uint32_t BeginOpen(WaveOutRig& rig, uint32_t deviceId, uintptr_t callback, uintptr_t instance, uint32_t flags,
                   uintptr_t handle) noexcept;
// Open, step 6 (after the event and the thread exist): the stream's generation and the open flags.
// Wave-out lock held.
void MarkOpen(WaveOutRig& rig) noexcept;
// Where a stream opened now starts: the song sample position of the editor's shown position
// (`position`, a copy taken under the editor-position lock) and the lead-in to drop when it lies in
// the pre-measure area. Computed before anything is opened, under the link mutex taken with a
// bounded wait: false when the device keeps the mutex (the open then fails with
// MMSYSERR_NODRIVER instead of stalling the editor's thread). Without the wave-out lock.
struct OpenPlan {
  uint32_t nStart;
  uint32_t nSkipFrames;
};
bool PlanOpen(WaveOutRig& rig, const EditorPosition& position, uint32_t formatRate, OpenPlan& out) noexcept;
// Open, steps 8 to 12, without the wave-out lock.
void FinishOpen(WaveOutRig& rig, const EditorPosition& position, const OpenPlan& plan) noexcept;

// The lead-in from the editor's pre-measure position to the start of measure 1, in frames at
// `formatRate`. `held` is the link's system with the link mutex held by the caller.
uint32_t LeadInFrames(WaveOutRig& rig, const EditorPosition& position, uint32_t formatRate,
                      LinkSys& held) noexcept;

// waveOutWrite of a header on the open stream. Wave-out lock held.
uint32_t WriteBuffer(WaveOutRig& rig, WaveHdr* hdr) noexcept;

// Gives every queued buffer back in queue order (waveOutReset, and close). Wave-out lock held on
// entry and exit; left around each WOM_DONE.
uint32_t ReturnAllBuffers(WaveOutRig& rig) noexcept;

void PauseDevice(WaveOutRig& rig) noexcept;
void RestartDevice(WaveOutRig& rig) noexcept;

// Close, step 1: the plug-in clock says stopped, the stop flag, every buffer back, the stream state.
// Wave-out lock held.
void BeginClose(WaveOutRig& rig) noexcept;
// Close, steps 4 and 5 (after the completion thread ended and its handles are closed); the caller
// sends WOM_CLOSE with the callback it copied. Without the wave-out lock.
void FinishClose(WaveOutRig& rig) noexcept;

// The pacing: gives back the buffers whose end lies before the mixer's position (or the credit)
// plus one batch and the precursor, or everything when the GUI thread seems frozen. Wave-out lock
// held, queue not empty, device not paused.
void ReturnBuffers(WaveOutRig& rig) noexcept;
inline constexpr uint32_t kRescueLimitFollowingMs = 2500;
// How long a buffer waits for ring room. Room comes with the batches the device mixes: while its
// clock stands this long, the device waits for the editor itself (a mixer batch longer than the
// ring can hold ahead, under the rendering lock) and the buffer goes back all the same; while the
// clock moves (a device that is only slow, on a loaded machine) the buffer waits for room, but
// never longer than kRingRoomHoldMaxMs (a device that retires nothing).
inline constexpr uint32_t kRingRoomHoldMs = 200;
inline constexpr uint32_t kRingRoomHoldMaxMs = 1000;
inline constexpr uint32_t kMaxOutstandingBuffers = 32;
inline constexpr uint32_t kRescueLimitMs = 10000;

// The editor's shown position changed (GUI thread). Wave-out lock held.
void NotePositionChangeLocked(WaveOutRig& rig) noexcept;

// bWaveState of the link block (0 while detached).
uint8_t WaveStateOf(const PluginLink& link) noexcept;

}  // namespace q3t::plugin
