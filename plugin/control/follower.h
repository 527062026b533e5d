// The transport follower: a polling state machine run every 100 ms on the editor's GUI thread that
// keeps the editor's transport and the mixer's in step both ways. Mixer notices stop the editor and,
// on the next tick, locate and start it; editor moves, starts and stops (seen through the position
// display and the virtual wave-out device) become transport requests in the link block.
//
// Portable: time and the link block come through PluginLink (its LinkSys), the window messages, the
// editor's play wait, the editor-position lock and the log through FollowerSys
// (follower_win32.cpp implements it; tests run it on a virtual clock).
#pragma once

#include <cstdint>

#include "common/linkblock.h"
#include "plugin/capture/wave_out_state.h"
#include "plugin/control/editor_state.h"
#include "plugin/link_client.h"
#include "plugin/score/musical_time.h"
#include "plugin/settings.h"

namespace q3t::plugin {

inline constexpr uint32_t kFollowerPeriodMs = 100;
inline constexpr uint32_t kEditorQuietMs = 250;     // after a command to the editor
inline constexpr uint32_t kSeekRecordMs = 250;      // a locate's recorded position stands this long
inline constexpr uint32_t kRequestQuietMs = 500;    // between two requests to the mixer
inline constexpr uint32_t kStopEchoMs = 500;        // an editor jump this soon after a mixer stop is its echo
inline constexpr uint32_t kCloseSettleMs = 250;     // stream closed this long = the user stopped
inline constexpr uint32_t kPreMeasureWaitMs = 250;  // settle wait 1
inline constexpr uint32_t kSeekPlayWaitMs = 500;    // settle wait 2
inline constexpr uint32_t kSnapshotTries = 1000;    // bounded spin on the wave-out write snapshot
inline constexpr uint32_t kClockTries = 64;         // at most this many tries of the device clock snapshot
// The tick reads the device clock with the link mutex held: its retries give up the processor
// without lowering the thread's priority (an idle thread that holds the mutex can stay off the
// processor for a quantum or longer, and every mixer batch and hand-off waits for it meanwhile), and
// stop once this long has passed.
inline constexpr uint32_t kClockReadMs = 2;
// The mixer answers a locate request of ours, posted while it stood, with a notice of its own: stopped,
// located where it was asked. That answer comes within a batch or two; one that comes this long after
// the request, or further from its position than the conversions' rounding, is the mixer's own.
inline constexpr uint32_t kLocateAnswerMs = 1000;
inline constexpr uint32_t kLocateAnswerSlackMs = 1;
// The link mutex is held by either side for short copies only. A tick that cannot have it within
// this long (a peer hung while holding it) is skipped, so the editor's GUI thread never waits on the
// other process without bound, and a hung peer costs it at most a tenth of its time.
inline constexpr uint32_t kFollowerMutexWaitMs = 10;

// The follower's own state, written only on the GUI thread; cleared when the displays are hooked.
struct FollowerState {
  uint8_t bInitialised;
  CLOCKREC sMixerNotice;
  uint8_t bSeekOrPlayStartReq;
  uint8_t bStopJustSent;
  uint32_t dwStopTick;
  uint32_t nLastMeasure, nLastBeat, nLastTick, dwLastMbtTick;
  uint8_t bSeekDone;
  uint32_t dwLastEditorActionTick;
  uint32_t dwLastRequestTick;
  uint8_t nWaitState;
  uint32_t dwWaitDeadline;
  int64_t qpcSeekTime;
  uint32_t nSeekPos;
  // The last locate request posted while the mixer stood, until the mixer's answer to it (or any
  // other notice) arrives: its sample position and the counter time it was posted at.
  uint8_t bLocateAnswerDue;
  uint32_t nLocateRequestPos;
  int64_t qpcLocateRequest;
  uint8_t bTickGuard;
};

class FollowerSys {
 public:
  virtual ~FollowerSys() = default;
  // The editor commands, sent to the transport bar. SeekEditor: false when the position display or
  // the in-place edit 1043 is missing (the locate was abandoned).
  virtual bool SeekEditor(uint32_t ticks15360) = 0;
  virtual void PlayEditor() = 0;
  virtual void StopEditor() = 0;
  virtual uint32_t PlayWaitMs() = 0;  // the editor's "PlayWait", 10..2000, else 200
  virtual void LockEditorPosition() = 0;
  virtual void UnlockEditorPosition() = 0;
  // Between tries of the write snapshot and of the device clock: gives up the time slice, never
  // changes the thread's priority.
  virtual void PauseBeforeRetry() = 0;
  virtual void Log(const char* line) = 0;
};

// Everything one tick reads and writes besides its own state.
struct FollowerContext {
  PluginLink& link;
  const PluginSettings& settings;
  MusicalTimeState& musical;
  WaveOutShared& waveOut;
  EditorPosition& position;
  EditorShared& shared;
  FollowerSys& sys;
};

// One tick of the follower. It takes the link mutex with a wait of at most kFollowerMutexWaitMs (the
// tick is skipped when it cannot) and holds it while it reads and writes the block; the commands to
// the editor go out with the mutex given back, and what follows them waits for it as boundedly.
void TransportFollower(FollowerState& state, FollowerContext& context) noexcept;

// The 100 ms timer's body: stamps the GUI heartbeat with `tickCount`, then runs one tick unless a
// tick is already running (a window message sent by a tick may re-enter the timer).
void FollowerTimerTick(FollowerState& state, FollowerContext& context, uint32_t tickCount) noexcept;

}  // namespace q3t::plugin
