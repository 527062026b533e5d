// The score watcher thread: loads the watched score's tempo map into the link block and reloads it
// when the file changes on disk (change notifications on its folder, collapsed by a 200 ms timer,
// a reload only when the file's last-write time or size changed). After each load the panels are
// told to refresh their tempo count.
//
// No wait of these functions is unbounded: the GUI thread that sets a path or removes the last
// instance, and the module's detach, each give the watcher a limited time.
#pragma once

#include <cstdint>

namespace q3t::plugin {

inline constexpr uint32_t kWatchPathChars = 260;
// How long a caller waits for the watcher's answer to a load, and for the thread to end.
inline constexpr uint32_t kWatcherAnswerWaitMs = 5000;
inline constexpr uint32_t kWatcherStopWaitMs = 5000;

// Effect parameter handling, without the plug-in lock: a path other than the watched one is
// watched from now on (the thread starts with the first one) and loaded before this returns (or
// the wait's limit passes); then every panel is told to refresh its tempo count.
void WatchScore(const uint16_t (&path)[kWatchPathChars]) noexcept;

// When the last effect instance goes, without the plug-in lock: ends the thread (bounded wait) and
// forgets the watched path.
void StopScoreWatcher() noexcept;

// For tests: the watcher's thread id (0 when none runs) and the loads it made.
uint32_t ScoreWatcherThreadId() noexcept;
uint32_t ScoreWatcherLoadCount() noexcept;

}  // namespace q3t::plugin
