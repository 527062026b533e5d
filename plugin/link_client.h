// The plug-in's side of the link block: the plug-in-wide link state and the operations through
// which the rest of the plug-in posts transport requests, takes transport notices, reads the
// mixer's clock, publishes the editor's playback clock, converts positions and chooses a bus for a
// new effect instance. Portable: the block and the kernel objects arrive through PluginLink (the
// Win32 shell, plugin/win32/link_attach.h, fills it at attach and empties it at detach).
//
// Every operation is a no-op (or answers "nothing") while no view is attached.
#pragma once

#include <cstdint>
#include <optional>

#include "common/link_names.h"
#include "common/link_sys.h"
#include "common/linkblock.h"
#include "common/tempo_convert.h"
#include "plugin/settings.h"

namespace q3t::plugin {

// Plug-in-wide link state (one per loaded module, shared by every effect instance).
struct PluginLink {
  uint32_t generation = 3;
  LinkNames names{};
  LinkSys* sys = nullptr;         // the kernel objects; null while detached
  LINKBLOCK* view = nullptr;      // the whole 8 MiB view; null while detached
  int64_t counterFrequency = 0;   // QueryPerformanceFrequency, read at attach
  bool bDeviceEventOpen = false;  // the wave-out stream holds the device event
  TempoCache tempoCache;          // used under the link mutex only

  bool Attached() const noexcept { return sys != nullptr && view != nullptr; }
};

// The generation of the executable at `path`: its file name without folder and extension; when the
// first 8 characters are "Vocaloid" (any case), the decimal number after them (leading blanks and a
// sign allowed, no digits give 0); otherwise 3.
uint32_t GenerationFromExecutablePath(const wchar_t* path) noexcept;

// ---------------------------------------------------------------- transport
// Under the link mutex: qpcTime of sRequest = *time when given; dwFlags bit 1 = play, bit 2 = move,
// bits 3..10 cleared, other bits kept; nPos, nTempo; bTransportMail = 2.
void PostTransportRequest(PluginLink& link, bool play, bool move, uint32_t position, int32_t tempo,
                          std::optional<int64_t> time) noexcept;

// Follower form: when the mailbox holds a notice, empties it; when `follow` is non-null (the caller
// follows the mixer) the notice is copied there under the link mutex. True when a notice was taken.
bool TakeTransportNotice(PluginLink& link, CLOCKREC* follow) noexcept;
// Stop-only form: under the link mutex, takes a pending notice only when it says the mixer stopped.
bool TakeTransportNoticeStopOnly(PluginLink& link) noexcept;

// The detach-time stop: when option "stop the mixer when the editor stops" is on and sDeviceClock
// says the mixer plays, posts a stop request in place without the mutex. True when posted.
bool PostStopRequestAtDetach(PluginLink& link, const PluginSettings& settings) noexcept;

// ---------------------------------------------------------------- clocks
// A consistent copy of sDeviceClock (resets the device event when the stream holds it). False when
// detached or when the device left the record busy for kDeviceClockReadMs of retries.
inline constexpr uint32_t kDeviceClockReadMs = 2;
bool ReadDeviceClock(PluginLink& link, CLOCKREC& out) noexcept;

// Under the link mutex: busy bit, nPos when given, set then clear the given bits, interlocked nSeq
// increment, the plug-in event when `signal`, busy bit cleared.
void PublishPlugInClock(PluginLink& link, std::optional<uint32_t> position, uint32_t setBits,
                        uint32_t clearBits, bool signal) noexcept;
// PublishPlugInClock for the GUI thread: the link mutex with a wait of at most `waitMs`. False,
// with nothing published, when detached or when the mutex could not be had in time.
bool PublishPlugInClockFor(PluginLink& link, uint32_t waitMs, std::optional<uint32_t> position,
                           uint32_t setBits, uint32_t clearBits, bool signal) noexcept;

// ---------------------------------------------------------------- conversions (editor rate and tempo)
int32_t InitialTempo(PluginLink& link, int32_t fallbackTempo) noexcept;
int32_t SamplesToTicks(PluginLink& link, int32_t samples, uint32_t sampleRate,
                       int32_t fallbackTempo) noexcept;
int32_t TicksToSamples(PluginLink& link, int32_t ticks, uint32_t sampleRate, int32_t fallbackTempo) noexcept;

// ---------------------------------------------------------------- the editor that owns the link
// One editor process at a time owns a link (dwPlugInPid names it): its effects hook the transport,
// its wave-out stream is the virtual device, its score is the tempo map. Another editor of the same
// generation keeps to itself while the owner lives.
enum class LinkOwnership {
  kOwned,       // `pid` owns the link (it did already, took it free, or took it over from an ended one)
  kOtherOwner,  // another process that still runs owns it
  kDetached,    // no link
};

// Claims the link for `pid`: a compare-exchange from 0, or from the id of a process that has ended
// (no such process, or signalled); an owner that runs, or one that may run (not ours to open, or a
// failure to ask) keeps it.
LinkOwnership ClaimLink(PluginLink& link, uint32_t pid) noexcept;
// What ClaimLink would answer, without claiming.
LinkOwnership LinkOwnerFor(PluginLink& link, uint32_t pid) noexcept;
// Gives the link up: a compare-exchange from `pid` to 0. False (nothing changed) when `pid` was not
// the owner.
bool ReleaseLink(PluginLink& link, uint32_t pid) noexcept;
// dwPlugInPid is `pid`.
bool OwnsLink(const PluginLink& link, uint32_t pid) noexcept;

// ---------------------------------------------------------------- buses
inline constexpr uint32_t kBusRequestWindowMs = 1000;
inline constexpr uint32_t kBusClaimMask = (1u << kBusCount) - 1u;  // bits 0..16

// The bus for a new effect instance: the lowest bus the mixer requested within the last second
// (none while no device owns the block) that no instance claims; else the lowest unclaimed bus;
// else 0. Called under the plug-in lock.
uint32_t ChooseBus(PluginLink& link) noexcept;

// Attach's step: room in the tempo cache for the largest map a block holds, so that no conversion
// (each prepares the cache under the link mutex) allocates while the mutex is held. False when
// memory is short; the conversions then still work, allocating as they go.
bool ReserveTempoCache(PluginLink& link) noexcept;

// Attach's step on the joined block, with the link mutex held: wRenderDetect from the settings,
// unless another editor process that runs owns the link.
void WriteRenderDetect(PluginLink& link, const PluginSettings& settings) noexcept;

}  // namespace q3t::plugin
