#include "device/win32/module.h"

#include <mmsystem.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <optional>

#include "common/link_protocol.h"
#include "device/win32/export_notice_win.h"
#include "device/win32/panel.h"
#include "device/win32/prompt.h"
#include "device/win32/win_log.h"
#include "interfaces/vocaloid/editor_surface.h"

namespace q3t::device {
namespace {

ModuleState g_module;
// LinkSys over the link's objects while the link is open.
std::optional<Win32LinkSys> g_linkSys;
// Stands in while the link is closed: a batch then touches nothing of the link.
Win32LinkSys g_closedSys{nullptr, nullptr, nullptr};

// What a batch is given: it looks up the link's LinkSys at each call, so a batch that began waiting
// for its slot lock before the link opened still reaches the link's objects once it runs.
class CurrentLinkSys final : public LinkSys {
 public:
  uint32_t TickCount() override { return Now().TickCount(); }
  int64_t PerfCounter() override { return Now().PerfCounter(); }
  int64_t PerfFrequency() override { return Now().PerfFrequency(); }
  void LockMutex() override { Now().LockMutex(); }
  bool LockMutexFor(uint32_t ms) override { return Now().LockMutexFor(ms); }
  void UnlockMutex() override { Now().UnlockMutex(); }
  void SetDeviceEvent() override { Now().SetDeviceEvent(); }
  void ResetDeviceEvent() override { Now().ResetDeviceEvent(); }
  void SetPlugInEvent() override { Now().SetPlugInEvent(); }
  void ResetPlugInEvent() override { Now().ResetPlugInEvent(); }
  void YieldIdle() override { Now().YieldIdle(); }
  ProcessState QueryProcess(uint32_t pid) override { return Now().QueryProcess(pid); }

 private:
  static LinkSys& Now() noexcept { return g_linkSys ? static_cast<LinkSys&>(*g_linkSys) : g_closedSys; }
};
CurrentLinkSys g_currentSys;

void LogLink(void*, const char* call, const wchar_t* object, DWORD error) {
  LogWin32Failure(call, object, error);
}

class WinDeviceSys final : public DeviceSys {
 public:
  void LockSlot(uint32_t index) override { EnterCriticalSection(&g_module.aSlotLock[index]); }
  void UnlockSlot(uint32_t index) override { LeaveCriticalSection(&g_module.aSlotLock[index]); }
  void LockLink() override { EnterCriticalSection(&g_module.csLink); }
  void UnlockLink() override { LeaveCriticalSection(&g_module.csLink); }
  bool WaitPlugInEvent(uint32_t ms) override {
    return WaitForSingleObject(g_module.link.hPlugInEvent.Get(), ms) == WAIT_OBJECT_0;
  }
  Prompt* ShowPrompt() override { return device::ShowPrompt(g_module.hModule); }
  int32_t PromptAnswer(Prompt* prompt) override { return device::PromptAnswer(prompt); }
  void ClosePrompt(Prompt* prompt) override { device::ClosePrompt(prompt); }
  void ExportNoticeDue() override { SignalExportNotice(); }
  void MutexTimedOut() override {
    // Once per module: a hung editor would otherwise write a line every batch.
    if (InterlockedExchange(&logged_, 1) == 0)
      LogWin32Failure("WaitForSingleObject", g_module.names.szMutex, WAIT_TIMEOUT);
  }

 private:
  volatile LONG logged_ = 0;
};
WinDeviceSys g_deviceSys;

// Open, close and audio-info changes: the table lock, then the lock of every open slot in ascending
// order; released in ascending order, then the table lock.
class TableBracket {
 public:
  TableBracket() noexcept {
    EnterCriticalSection(&g_module.csTable);
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      if (!g_module.drive.aSlot[i].bOpen) continue;
      EnterCriticalSection(&g_module.aSlotLock[i]);
      held_ |= 1u << i;
    }
  }
  ~TableBracket() {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      if (held_ & (1u << i)) LeaveCriticalSection(&g_module.aSlotLock[i]);
    }
    LeaveCriticalSection(&g_module.csTable);
  }
  // A slot that closes inside the bracket gives its lock back at once.
  void ReleaseSlot(uint32_t index) noexcept {
    if (held_ & (1u << index)) {
      LeaveCriticalSection(&g_module.aSlotLock[index]);
      held_ &= ~(1u << index);
    }
  }
  TableBracket(const TableBracket&) = delete;
  TableBracket& operator=(const TableBracket&) = delete;

 private:
  uint32_t held_ = 0;
};

// First open in the process: create or join the link and take ownership of it.
int32_t OpenLink() noexcept {
  ModuleState& m = g_module;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  m.drive.qpcFrequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  const LinkLog log{LogLink, nullptr};
  const LinkJoinResult joined = CreateOrJoinLink(DeviceJoinOptions(m.nGeneration), m.link, log);
  if (joined == LinkJoinResult::kLayoutRefused) return rw::kStatusUnableToOpenDevice;
  if (joined != LinkJoinResult::kOk) return rw::kStatusAccessDenied;
  g_linkSys.emplace(m.link);
  LINKBLOCK& block = *m.link.Block();
  const uint32_t pid = GetCurrentProcessId();
  if (DecideOwnership(*g_linkSys, block, pid) != OwnershipDecision::kTake) {
    ReleaseMutex(m.link.hMutex.Get());
    g_linkSys.reset();
    m.link.Close();
    return rw::kStatusAlreadyOpen;
  }
  TakeOwnership(*g_linkSys, block, pid, m.drive.nSampleRate);
  ReleaseMutex(m.link.hMutex.Get());
  m.bTimerGranted = timeBeginPeriod(1) == TIMERR_NOERROR;
  ResetDriveOnLinkOpen(m.drive);
  // Conversions in the audio drive must not allocate: room for the largest map, made here. A block
  // made anew may repeat the version number of the one the cache last saw.
  m.tempo.Invalidate();
  m.drive.pTempo = m.tempo.Reserve() ? &m.tempo : nullptr;
  m.drive.pBlock = &block;
  StartExportNotices(m.hModule, m.nGeneration, &m.drive.sExport);
  m.bLinkOpen = true;
  return rw::kStatusNoError;
}

void ZeroSlots() noexcept {
  for (DEVSLOT& slot : g_module.drive.aSlot) slot = DEVSLOT{};
  g_module.nOpenSlots = 0;
}

// `detach`: at process detach the link mutex is not waited for.
void CloseLink(bool detach) noexcept {
  ModuleState& m = g_module;
  if (!m.bLinkOpen) return;
  if (m.bTimerGranted) {
    timeEndPeriod(1);
    m.bTimerGranted = false;
  }
  StopExportNotices(detach);
  if (!detach) WaitForSingleObject(m.link.hMutex.Get(), INFINITE);
  GiveUpOwnership(*m.link.Block());
  m.drive.pBlock = nullptr;
  m.link.view.Reset();
  m.link.hSection.Reset();
  m.link.hDeviceEvent.Reset();
  m.link.hPlugInEvent.Reset();
  if (!detach) ReleaseMutex(m.link.hMutex.Get());
  m.link.hMutex.Reset();
  g_linkSys.reset();
  ZeroSlots();
  m.bLinkOpen = false;
}

}  // namespace

ModuleState& Module() noexcept { return g_module; }

bool ReadEditorRootPath(uint32_t generation, wchar_t* out, size_t outChars) noexcept {
  wchar_t key[64];
  std::swprintf(key, 64, editor::kCommonKeyFormat, generation);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t buffer[kRootPathBytes / sizeof(wchar_t) + 1] = {};
  DWORD size = kRootPathBytes;
  DWORD type = 0;
  const LONG rc =
      RegQueryValueExW(h, editor::kRootPathValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || size < 4) return false;
  if (out != nullptr && outChars > 0) {
    std::wcsncpy(out, buffer, outChars - 1);
    out[outChars - 1] = 0;
  }
  return true;
}

void ModuleLoad(HMODULE self) noexcept {
  ModuleState& m = g_module;
  m.hModule = self;
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  const wchar_t* file = path;
  for (const wchar_t* p = path; *p != 0; ++p) {
    if (*p == L'\\' || *p == L'/') file = p + 1;
  }
  uint32_t g = GenerationFromFileName(file);
  if (g == kAutomaticGeneration) {
    g = kDefaultGeneration;
    for (uint32_t probe = kFirstProbedGeneration; probe <= kLastProbedGeneration; ++probe) {
      if (ReadEditorRootPath(probe, nullptr, 0)) g = probe;
    }
  }
  m.nGeneration = g;
  BuildLinkNames(g, m.names);
  BuildDeviceNames(g, m.deviceNames);
  std::swprintf(m.szTitlePrefix, kTitlePrefixChars, editor::kTitlePrefixFormat, g);
  wchar_t root[kRootPathBytes / sizeof(wchar_t) + 1] = {};
  m.szEditorExe[0] = 0;
  if (ReadEditorRootPath(g, root, sizeof root / sizeof root[0])) {
    wchar_t exe[32];
    std::swprintf(exe, 32, editor::kExeNameFormat, g);
    const size_t n = std::wcslen(root);
    const wchar_t* separator = (n > 0 && (root[n - 1] == L'\\' || root[n - 1] == L'/')) ? L"" : L"\\";
    std::swprintf(m.szEditorExe, kPathChars, L"%ls%ls%ls", root, separator, exe);
  }
  m.bLinkOpen = false;
  InitializeCriticalSection(&m.csTable);
  InitializeCriticalSection(&m.csLink);
  // The slot locks live as long as the module, so that a batch for a slot being closed never
  // meets a deleted lock.
  for (CRITICAL_SECTION& cs : m.aSlotLock) InitializeCriticalSection(&cs);
}

void ModuleUnload() noexcept {
  CloseLink(true);
  ForgetLaunchedEditor();
  for (CRITICAL_SECTION& cs : g_module.aSlotLock) DeleteCriticalSection(&cs);
  DeleteCriticalSection(&g_module.csLink);
  DeleteCriticalSection(&g_module.csTable);
}

// ---------------------------------------------------------------- implementations
extern "C" {

void Q3T_CDECL ImplGetDeviceNameAndVersionFn(uint32_t index, int32_t* version, char* name) noexcept {
  if (index >= kSlotCount) return;
  if (version != nullptr) *version = kDeviceVersion;
  if (name != nullptr) {
    char local[rw::kDeviceNameLength] = {};
    DeviceName(g_module.deviceNames, index, local);
    std::memcpy(name, local, sizeof local);
  }
}

void Q3T_CDECL ImplGetDeviceInfoFn(uint32_t index, rw::DeviceInfo* info) noexcept {
  if (index >= kSlotCount) return;
  CopyDeviceInfo(g_module.deviceNames, index, info);
}

int32_t Q3T_CDECL ImplOpenDeviceFn(uint32_t index, const rw::OpenInfo* info) noexcept {
  if (index >= kSlotCount) return rw::kStatusAlreadyOpen;  // no such device: it can never be opened
  if (info == nullptr) return rw::kStatusAudioInfoInvalid;
  ModuleState& m = g_module;
  TableBracket bracket;
  if (m.drive.aSlot[index].bOpen) return rw::kStatusAlreadyOpen;
  const int32_t rate = info->audioInfo.sampleRate;
  if (!SampleRateAccepted(rate)) return rw::kStatusAudioInfoInvalid;
  m.drive.nSampleRate = static_cast<uint32_t>(rate);
  m.drive.nMaxFrames = DeclaredMaxFrames(info->audioInfo.maxBufferSize);
  if (!m.bLinkOpen) {
    const int32_t status = OpenLink();
    if (status != rw::kStatusNoError) return status;
  } else {
    // The plug-in checks the editor's stream against the rate the block states.
    __atomic_store_n(&m.link.Block()->nSampleRate, m.drive.nSampleRate, __ATOMIC_RELEASE);
  }
  EnterCriticalSection(&m.aSlotLock[index]);
  OpenSlot(m.drive, index);
  LeaveCriticalSection(&m.aSlotLock[index]);
  ++m.nOpenSlots;
  return rw::kStatusNoError;
}

char Q3T_CDECL ImplIsCloseOKFn(uint32_t) noexcept { return 1; }

void Q3T_CDECL ImplCloseDeviceFn(uint32_t index) noexcept {
  if (index >= kSlotCount) return;
  ModuleState& m = g_module;
  TableBracket bracket;
  if (!m.drive.aSlot[index].bOpen) return;
  m.drive.aSlot[index] = DEVSLOT{};
  bracket.ReleaseSlot(index);
  if (--m.nOpenSlots == 0) CloseLink(false);
}

void Q3T_CDECL ImplDriveAudioFn(uint32_t index, const rw::DriveAudioInput* in,
                                rw::DriveAudioOutput* out) noexcept {
  DriveAudio(g_module.drive, g_currentSys, g_deviceSys, index, in, out);
}

void Q3T_CDECL ImplIdleFn(uint32_t) noexcept {}

void Q3T_CDECL ImplSetAudioInfoFn(uint32_t, const rw::AudioInfo* info) noexcept {
  if (info == nullptr) return;
  ModuleState& m = g_module;
  TableBracket bracket;
  m.drive.nSampleRate = ClampSampleRate(info->sampleRate);
  m.drive.nMaxFrames = DeclaredMaxFrames(info->maxBufferSize);
  if (m.bLinkOpen) __atomic_store_n(&m.link.Block()->nSampleRate, m.drive.nSampleRate, __ATOMIC_RELEASE);
}

int32_t Q3T_CDECL ImplLaunchPanelAppFn(uint32_t) noexcept {
  LaunchEditor(g_module.szTitlePrefix, g_module.szEditorExe);
  return rw::kStatusNoError;
}

char Q3T_CDECL ImplIsPanelAppLaunchedFn(uint32_t) noexcept { return 0; }

int32_t Q3T_CDECL ImplQuitPanelAppFn(uint32_t) noexcept { return rw::kStatusNoError; }

// The event-information entry points have nothing to report and leave the records alone.
void Q3T_CDECL ImplGetEventInfoFn(uint32_t, rw::EventInfo*) noexcept {}
void Q3T_CDECL ImplGetEventBusInfoFn(uint32_t, uint32_t, rw::EventBusInfo*) noexcept {}
void Q3T_CDECL ImplGetEventChannelInfoFn(uint32_t, const rw::EventTarget*, rw::EventChannelInfo*) noexcept {}
void Q3T_CDECL ImplGetEventControllerInfoFn(uint32_t, const rw::EventTarget*, uint32_t,
                                            rw::EventControllerInfo*) noexcept {}
void Q3T_CDECL ImplGetEventNoteInfoFn(uint32_t, const rw::EventTarget*, uint32_t,
                                      rw::EventNoteInfo*) noexcept {}

}  // extern "C"

}  // namespace q3t::device
