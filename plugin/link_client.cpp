#include "plugin/link_client.h"

#include <cwchar>

#include "common/link_protocol.h"

namespace q3t::plugin {

namespace {

// Folds only `text`, so `ascii` must already be lower case; neither end is looked for, so the
// caller checks the length first.
bool EqualsIgnoringAsciiCase(const wchar_t* text, const wchar_t* ascii, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != ascii[i]) return false;
  }
  return true;
}

}  // namespace

uint32_t GenerationFromExecutablePath(const wchar_t* path) noexcept {
  constexpr uint32_t kOtherHost = 3;
  if (path == nullptr) return kOtherHost;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    // Each separator restarts the name, so the last one wins; the colon covers a path such as
    // C:Vocaloid3.exe.
    if (*p == L'\\' || *p == L'/' || *p == L':') name = p + 1;
  }
  // The name without its extension, at most 256 characters.
  size_t length = std::wcslen(name);
  // Searching from the end cuts at the last dot only: Vocaloid3.1.exe leaves Vocaloid3.1, whose
  // digits then stop at the dot and give 3.
  for (size_t i = length; i > 0; --i) {
    if (name[i - 1] == L'.') {
      length = i - 1;
      break;
    }
  }
  if (length > 256) length = 256;
  constexpr wchar_t kPrefix[] = L"vocaloid";
  constexpr size_t kPrefixChars = 8;
  if (length < kPrefixChars || !EqualsIgnoringAsciiCase(name, kPrefix, kPrefixChars)) return kOtherHost;
  size_t i = kPrefixChars;
  while (i < length && (name[i] == L' ' || name[i] == L'\t')) ++i;
  bool negative = false;
  if (i < length && (name[i] == L'+' || name[i] == L'-')) {
    negative = name[i] == L'-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < length && name[i] >= L'0' && name[i] <= L'9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(name[i] - L'0');
  }
  // Negation wraps modulo 2^32: "Vocaloid-2" gives 4294967294.
  return negative ? 0u - value : value;
}

void PostTransportRequest(PluginLink& link, bool play, bool move, uint32_t position, int32_t tempo,
                          std::optional<int64_t> time) noexcept {
  if (!link.Attached()) return;
  const uint32_t bits = (play ? kClockPlaying : 0u) | (move ? kClockJump : 0u);
  PostRequestMail(*link.sys, *link.view, bits, position, tempo, time);
}

bool TakeTransportNotice(PluginLink& link, CLOCKREC* follow) noexcept {
  if (!link.Attached()) return false;
  // With no copy wanted there is nothing to keep consistent with the taking, so the mutex is not
  // taken here.
  if (follow == nullptr) return ClearNoticeMail(*link.view);
  // Taking and copying under one hold of the mutex: the copy is the notice that was taken.
  LinkMutexGuard guard(*link.sys);
  if (!ClearNoticeMail(*link.view)) return false;
  *follow = CopyNotice(*link.sys, *link.view);
  return true;
}

bool TakeTransportNoticeStopOnly(PluginLink& link) noexcept {
  if (!link.Attached()) return false;
  return TakeStopNoticeMail(*link.sys, *link.view);
}

bool PostStopRequestAtDetach(PluginLink& link, const PluginSettings& settings) noexcept {
  // Tests the view alone, not Attached(), because the unlocked post below needs no kernel objects.
  if (link.view == nullptr || settings.bStopMixer == 0) return false;
  const uint32_t flags = __atomic_load_n(&link.view->sDeviceClock.dwFlags, __ATOMIC_ACQUIRE);
  if ((flags & kClockPlaying) == 0) return false;
  PostStopRequestUnlocked(*link.view);
  return true;
}

bool ReadDeviceClock(PluginLink& link, CLOCKREC& out) noexcept {
  if (!link.Attached()) {
    out = CLOCKREC{};
    return false;
  }
  // One attempt (and its yield after a failure) at a time, so that the retries end by the clock:
  // the completion thread reads it holding the wave-out lock, which the editor's audio thread waits for.
  LinkSys& sys = *link.sys;
  const int64_t frequency = link.counterFrequency > 0 ? link.counterFrequency : sys.PerfFrequency();
  const int64_t limit = frequency * kDeviceClockReadMs / 1000;
  const int64_t start = sys.PerfCounter();
  for (uint32_t attempt = 0; attempt < kSnapshotMaxAttempts; ++attempt) {
    if (PlugInSnapshotDeviceClock(sys, *link.view, link.bDeviceEventOpen, out, 1)) return true;
    if (sys.PerfCounter() - start >= limit) break;
  }
  return false;
}

void PublishPlugInClock(PluginLink& link, std::optional<uint32_t> position, uint32_t setBits,
                        uint32_t clearBits, bool signal) noexcept {
  if (!link.Attached()) return;
  UpdatePlugInClock(*link.sys, *link.view, position, setBits, clearBits, signal);
}

bool PublishPlugInClockFor(PluginLink& link, uint32_t waitMs, std::optional<uint32_t> position,
                           uint32_t setBits, uint32_t clearBits, bool signal) noexcept {
  // The bounded wait comes first: once this thread owns the mutex, the update's own locking
  // re-enters it without waiting.
  if (!link.Attached() || !link.sys->LockMutexFor(waitMs)) return false;
  UpdatePlugInClock(*link.sys, *link.view, position, setBits, clearBits, signal);  // re-enters it
  link.sys->UnlockMutex();
  return true;
}

int32_t InitialTempo(PluginLink& link, int32_t fallbackTempo) noexcept {
  if (!link.Attached()) return InitialTempoOf({}, fallbackTempo);
  return q3t::InitialTempo(*link.sys, *link.view, fallbackTempo);
}

int32_t SamplesToTicks(PluginLink& link, int32_t samples, uint32_t sampleRate,
                       int32_t fallbackTempo) noexcept {
  // The detached walk leaves out tempoCache, which may be used under the link mutex only.
  if (!link.Attached()) return SamplesToTicksWalk({}, samples, sampleRate, fallbackTempo);
  return q3t::SamplesToTicks(*link.sys, *link.view, link.tempoCache, samples, sampleRate, fallbackTempo);
}

int32_t TicksToSamples(PluginLink& link, int32_t ticks, uint32_t sampleRate, int32_t fallbackTempo) noexcept {
  if (!link.Attached()) return TicksToSamplesWalk({}, ticks, sampleRate, fallbackTempo);
  return q3t::TicksToSamples(*link.sys, *link.view, link.tempoCache, ticks, sampleRate, fallbackTempo);
}

// Only picks a bus; the Q3TVST constructor records the claim through RefreshBusClaims under the
// same hold of the plug-in lock, so two new instances cannot both take one free bus.
uint32_t ChooseBus(PluginLink& link) noexcept {
  if (!link.Attached()) return 0;
  const LINKBLOCK& block = *link.view;
  uint32_t requested = 0;
  if (__atomic_load_n(&block.dwDevicePid, __ATOMIC_ACQUIRE) != 0) {
    const uint32_t now = link.sys->TickCount();
    for (uint32_t bus = 0; bus < kBusCount; ++bus) {
      const uint32_t stamp = __atomic_load_n(&block.dwBusTick[bus], __ATOMIC_RELAXED);
      // Unsigned subtraction survives the tick counter's wrap: now 0x100 and stamp 0xFFFFFF00
      // differ by 512 ms, still inside the window.
      if (now - stamp < kBusRequestWindowMs) requested |= 1u << bus;
    }
  }
  const uint32_t claims = __atomic_load_n(&block.dwBusClaims, __ATOMIC_ACQUIRE) & kBusClaimMask;
  const uint32_t free = requested & ~claims;
  const uint32_t unclaimed = ~claims & kBusClaimMask;
  // With buses 2 and 5 requested and 0 to 2 claimed, free holds only bit 5, so bus 5 is chosen;
  // with nothing requested the same claims give bus 3.
  const uint32_t pick = free != 0 ? free : unclaimed;
  // With all seventeen buses claimed, bus 0 is shared; the test is also needed because
  // __builtin_ctz is undefined for 0.
  if (pick == 0) return 0;
  return static_cast<uint32_t>(__builtin_ctz(pick));
}

namespace {

bool OwnerHasEnded(LinkSys& sys, uint32_t owner) noexcept {
  const ProcessState state = sys.QueryProcess(owner);
  return state == ProcessState::kEnded || state == ProcessState::kNoSuchProcess;
}

}  // namespace

LinkOwnership LinkOwnerFor(PluginLink& link, uint32_t pid) noexcept {
  if (!link.Attached()) return LinkOwnership::kDetached;
  const uint32_t owner = __atomic_load_n(&link.view->dwPlugInPid, __ATOMIC_ACQUIRE);
  if (owner == 0 || owner == pid || OwnerHasEnded(*link.sys, owner)) return LinkOwnership::kOwned;
  return LinkOwnership::kOtherOwner;
}

LinkOwnership ClaimLink(PluginLink& link, uint32_t pid) noexcept {
  if (!link.Attached()) return LinkOwnership::kDetached;
  uint32_t* word = &link.view->dwPlugInPid;
  uint32_t owner = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  // Each failed exchange means another process changed the word: a few rounds settle any race
  // between editors starting together.
  for (int round = 0; round < 4; ++round) {
    if (owner == pid) return LinkOwnership::kOwned;
    if (owner != 0 && !OwnerHasEnded(*link.sys, owner)) return LinkOwnership::kOtherOwner;
    if (__atomic_compare_exchange_n(word, &owner, pid, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return LinkOwnership::kOwned;
  }
  return owner == pid ? LinkOwnership::kOwned : LinkOwnership::kOtherOwner;
}

bool ReleaseLink(PluginLink& link, uint32_t pid) noexcept {
  if (link.view == nullptr || pid == 0) return false;
  uint32_t expected = pid;
  return __atomic_compare_exchange_n(&link.view->dwPlugInPid, &expected, 0u, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

bool OwnsLink(const PluginLink& link, uint32_t pid) noexcept {
  return link.view != nullptr && pid != 0 &&
         __atomic_load_n(&link.view->dwPlugInPid, __ATOMIC_ACQUIRE) == pid;
}

bool ReserveTempoCache(PluginLink& link) noexcept { return link.tempoCache.Reserve(); }

void WriteRenderDetect(PluginLink& link, const PluginSettings& settings) noexcept {
  if (link.view == nullptr) return;
  // The render detection of another editor that owns the link (and runs) is that editor's; this one
  // writes its own when its first effect takes the link.
  if (link.sys != nullptr && LinkOwnerFor(link, 0) == LinkOwnership::kOtherOwner) return;
  __atomic_store_n(&link.view->wRenderDetect, RenderDetectWord(settings), __ATOMIC_RELEASE);
}

}  // namespace q3t::plugin
