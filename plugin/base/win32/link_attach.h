// Attach and detach of the plug-in's link: the named objects (create or join, the 30 s mutex wait),
// the counter frequency, the two stop events, and the process-wide PluginLink the operations of
// plugin/base/link_client.h are called with.
#pragma once

#include <cstdint>

#include "plugin/base/link_client.h"
#include "plugin/base/settings.h"

namespace q3t {
struct LinkLog;
}

namespace q3t::plugin {

// Routes the link objects' failing Win32 calls to the debug log (name and GetLastError()).
const LinkLog& PluginLinkLog() noexcept;

// The process's link state (the argument for every operation of plugin/base/link_client.h).
PluginLink& ThePluginLink() noexcept;

// At plug-in load: generation from the process's executable, then LinkAttachGeneration.
bool LinkAttach(const PluginSettings& settings) noexcept;
// The same for a given generation; `mutexWaitMs` is 30,000 except in tests. On failure everything
// made is closed (LinkDetach ran) and the link mutex is not held.
bool LinkAttachGeneration(const PluginSettings& settings, uint32_t generation,
                          uint32_t mutexWaitMs = 30000) noexcept;

// At plug-in unload (and after a failed attach): sets and closes the stop events, waits for the
// score watcher's thread, posts the detach-time stop, unmaps and closes every handle, runs the
// cleanup registered below, and forgets the whole link state.
void LinkDetach() noexcept;

// Start-up's own process-wide state that detach ends (its locks, its record): run last by LinkDetach.
void SetLinkDetachCleanup(void (*cleanup)() noexcept) noexcept;

// Unnamed manual-reset stop events made at attach (HANDLE values; null while detached).
void* CompletionStopEvent() noexcept;
void* ScoreWatcherStopEvent() noexcept;
// The score watcher's thread (HANDLE): detach waits a bounded time for it and closes it.
void SetScoreWatcherThread(void* thread) noexcept;

// The wave-out stream's device event (HANDLE, or null at close): ReadDeviceClock resets it while set.
void SetStreamDeviceEvent(void* deviceEvent) noexcept;

}  // namespace q3t::plugin
