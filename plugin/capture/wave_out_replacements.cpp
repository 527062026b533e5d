#include "plugin/capture/wave_out_replacements.h"

#include <process.h>

#include <cstddef>
#include <cstring>

#include "common/win32/link_objects.h"
#include "plugin/capture/wave_out_device.h"
#include "plugin/capture/wave_out_state.h"
#include "plugin/control/editor_state.h"
#include "plugin/link_client.h"
#include "plugin/score/musical_time.h"
#include "plugin/startup_win32.h"
#include "plugin/win32/debug_log_win32.h"
#include "plugin/win32/link_attach.h"
#include "plugin/win32/settings_registry.h"

namespace q3t::plugin {

// The callers ask this table before winmm and take 0 as "not ours". Code 32 is also winmm's own
// WAVERR_BADFORMAT, so its text is replaced whichever device returned it.
UINT PrivateErrorStringId(MMRESULT code) noexcept {
  switch (code) {
    case kErrBadFormat:
      return 106;
    case kErrRate44100:
      return 108;
    case kErrRate48000:
      return 109;
    case kErrRate96000:
      return 110;
    case kErrRateOther:
      return 111;
    default:
      return 0;
  }
}

namespace {

// 16-bit stereo at 44.1, 48 and 96 kHz: 0x800 | 0x8000 | 0x80000.
constexpr DWORD kVirtualFormats = WAVE_FORMAT_4S16 | WAVE_FORMAT_48S16 | WAVE_FORMAT_96S16;  // 0x88800
constexpr WORD kVirtualChannels = 2;
constexpr DWORD kVirtualSupport = WAVECAPS_SAMPLEACCURATE;

// HookedWaveOutWrite casts the editor's WAVEHDR to WaveHdr in place, without a copy, so size and
// field offsets must agree or the queue would be built over the wrong bytes.
static_assert(sizeof(WaveHdr) == sizeof(WAVEHDR));
static_assert(offsetof(WaveHdr, lpData) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(WaveHdr, dwBufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(WaveHdr, dwFlags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(WaveHdr, lpNext) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(WaveHdr, reserved) == offsetof(WAVEHDR, reserved));
static_assert(kWhdrDone == WHDR_DONE && kWhdrPrepared == WHDR_PREPARED && kWhdrInQueue == WHDR_INQUEUE);
// NotifyClient passes these numbers to the editor as they are, so they must equal the ones winmm
// would send.
static_assert(kWomOpen == WOM_OPEN && kWomClose == WOM_CLOSE && kWomDone == WOM_DONE);
static_assert(kResultBadFormat == WAVERR_BADFORMAT && kResultStillPlaying == WAVERR_STILLPLAYING);

constexpr DWORD kCloseWaitMs = 100;        // one round of close's wait for the completion thread
constexpr DWORD kCloseWaitTotalMs = 5000;  // then close goes on without it
constexpr DWORD kCompletionWaitMs = 1000;
constexpr int64_t kGuiLockWaitMs = 100;  // elapsed, on the performance counter

// Milliseconds since `start` on the performance counter (GetTickCount moves in 15.6 ms steps on
// Windows, and a count of Sleep(1) calls is no measure of time: each may last a whole tick).
int64_t MsSince(const LARGE_INTEGER& start) noexcept {
  LARGE_INTEGER now, frequency;
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart > 0 ? (now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart : 0;
}

using WaveCallback = void(CALLBACK*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// The address of this object is the handle given to the editor, so it has to stay a single static
// object; a second stream cannot exist beside it.
WaveOutDevice g_device;               // wave-out lock
HMODULE g_streamModuleRef = nullptr;  // wave-out lock: the reference taken at open
// Raised at every open, and once more by a close that gives up on its thread. It is pointer-sized
// so that it can travel by value as the thread argument.
uintptr_t g_streamSerial = 0;         // wave-out lock: which stream a completion thread serves

// Wave-out lock. The handles of a completion thread that outlived its close (stuck in a callback of
// the editor's): the thread closes them itself when it ends.
struct OrphanedThread {
  uintptr_t serial;
  HANDLE thread;
  HANDLE deviceEvent;
};
constexpr size_t kMaxOrphans = 8;
OrphanedThread g_orphans[kMaxOrphans];

// Wave-out lock held: hands the handles to the thread of `serial`. False when every slot is taken.
bool Orphan(uintptr_t serial, HANDLE thread, HANDLE deviceEvent) noexcept {
  for (OrphanedThread& o : g_orphans) {
    if (o.thread == nullptr) {
      o = {serial, thread, deviceEvent};
      return true;
    }
  }
  return false;
}

// Wave-out lock held: the handles handed to the thread of `serial`, taken out of their slot.
OrphanedThread TakeOrphan(uintptr_t serial) noexcept {
  for (OrphanedThread& o : g_orphans) {
    if (o.thread != nullptr && o.serial == serial) {
      const OrphanedThread taken = o;
      o = OrphanedThread{};
      return taken;
    }
  }
  return OrphanedThread{};
}

// A completion thread's last step, with the wave-out lock held: closes what its close left it.
// Its own thread handle may be closed while it still runs.
void EndCompletionThread(uintptr_t serial) noexcept {
  const OrphanedThread own = TakeOrphan(serial);
  if (own.deviceEvent != nullptr) ::CloseHandle(own.deviceEvent);
  if (own.thread != nullptr) ::CloseHandle(own.thread);
}

// hVirtualWaveOut: the record's address, a value winmm never hands out.
uintptr_t VirtualHandleValue() noexcept { return reinterpret_cast<uintptr_t>(&g_device); }

class Win32WaveOutEnv final : public WaveOutEnv {
 public:
  uint32_t TickCount() noexcept override { return ::GetTickCount(); }
  int64_t PerfCounter() noexcept override {
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return c.QuadPart;
  }
  // Reads only the record passed in, never g_device, so close can notify from a copy after leaving
  // the lock. A function callback runs right here on the calling thread, under whatever locks that
  // thread holds; window and thread messages are only posted. An event carries neither message nor
  // header, so the client has to look at the header flags itself.
  void NotifyClient(const WaveOutDevice& device, uint32_t message, WaveHdr* hdr) noexcept override {
    const auto handle = static_cast<WPARAM>(device.hHandle);
    const auto param = reinterpret_cast<LPARAM>(hdr);
    switch (DeliveryFor(device.fdwOpen, device.dwCallback)) {
      case Delivery::kWindow:
        ::PostMessageW(reinterpret_cast<HWND>(device.dwCallback), message, handle, param);
        break;
      case Delivery::kThread:
        ::PostThreadMessageW(static_cast<DWORD>(device.dwCallback), message, handle, param);
        break;
      case Delivery::kFunction:
        reinterpret_cast<WaveCallback>(device.dwCallback)(reinterpret_cast<HWAVEOUT>(device.hHandle), message,
                                                          device.dwInstance, static_cast<DWORD_PTR>(param),
                                                          0);
        break;
      case Delivery::kEvent:
        ::SetEvent(reinterpret_cast<HANDLE>(device.dwCallback));
        break;
      case Delivery::kNone:
        break;
    }
  }
  // A critical section counts its entries, so this frees the lock for other threads only if the
  // caller entered it exactly once.
  void LeaveWaveOutLock() noexcept override { ::LeaveCriticalSection(WaveOutLock()); }
  void EnterWaveOutLock() noexcept override { ::EnterCriticalSection(WaveOutLock()); }
  // The line goes in as an argument, not as the format, so a percent sign in it is printed
  // literally.
  void Log(const char* line) noexcept override { DebugLog().LogNarrow("%s", line); }
  void FlushLog() noexcept override { DebugLog().FlushDebugLog(); }
  void DebuggerOutput(const char* text) noexcept override { ::OutputDebugStringA(text); }
};

Win32WaveOutEnv g_env;

// Only bundles references, so it is cheap to build per call. It takes no lock; the caller must
// hold the one that the function it calls next asks for.
WaveOutRig Rig() noexcept {
  return WaveOutRig{g_device,
                    TheWaveOutShared(),
                    ThePluginLink(),
                    ProcessMusicalTime(),
                    TheEditorShared(),
                    ThePluginSettings(),
                    g_env};
}

// Takes the wave-out lock and keeps it when the call is ours (the handle is hVirtualWaveOut and a
// stream is open); otherwise leaves it again and answers false.
bool EnterIfOurs(CRITICAL_SECTION* lock, HWAVEOUT hwo) noexcept {
  // The handle is compared before the lock is taken, so calls on real devices never wait for the
  // virtual stream. With no lock, the call counts as foreign and goes to winmm.
  if (lock == nullptr || reinterpret_cast<uintptr_t>(hwo) != VirtualHandleValue()) return false;
  ::EnterCriticalSection(lock);
  // Tested under the lock because the handle value is the same for every stream: after a close the
  // editor may still hold it, and such a call is left to winmm.
  if (g_device.bOpen) return true;
  ::LeaveCriticalSection(lock);
  return false;
}

// The answer can be out of date once the lock is left. That is enough for callers that only choose
// between refusing a call and forwarding it, and it keeps winmm from being called under the lock.
bool IsOurs(CRITICAL_SECTION* lock, HWAVEOUT hwo) noexcept {
  if (!EnterIfOurs(lock, hwo)) return false;
  ::LeaveCriticalSection(lock);
  return true;
}

EditorPosition EditorPositionCopy() noexcept {
  // This first copy is returned only when there is no lock; otherwise it is replaced by one taken
  // under the lock, whose fields belong together.
  EditorPosition copy = TheEditorPosition();
  if (CRITICAL_SECTION* lock = EditorPositionLock()) {
    ::EnterCriticalSection(lock);
    copy = TheEditorPosition();
    ::LeaveCriticalSection(lock);
  }
  return copy;
}

// The completion thread: wakes at every batch the device finishes (or every 100 ms of its
// rendering lock) and paces the stream it was started for. Ends on the stop flag, the link's stop
// event, a failed wait, or when its stream is no longer the open one.
unsigned __stdcall CompletionThread(void* argument) {
  const auto serial = reinterpret_cast<uintptr_t>(argument);
  CRITICAL_SECTION* lock = WaveOutLock();
  if (lock == nullptr) return 0;
  ::EnterCriticalSection(lock);
  HANDLE objects[2] = {static_cast<HANDLE>(CompletionStopEvent()), g_device.hDeviceEvent};
  ::LeaveCriticalSection(lock);
  for (;;) {
    const DWORD woke = ::WaitForMultipleObjects(2, objects, FALSE, kCompletionWaitMs);
    ::EnterCriticalSection(lock);
    // The stop event, a failed wait, a stop, or a stream that is no longer ours.
    if ((woke != WAIT_TIMEOUT && woke != WAIT_OBJECT_0 + 1) || g_device.bStop || serial != g_streamSerial) {
      EndCompletionThread(serial);
      ::LeaveCriticalSection(lock);
      return 0;
    }
    if (woke == WAIT_OBJECT_0 + 1 && g_device.pQueue != nullptr && !g_device.bPaused) {
      WaveOutRig rig = Rig();
      ReturnBuffers(rig);
    }
    ::LeaveCriticalSection(lock);
  }
}

// The module these functions live in: its string table holds the private codes' texts.
HMODULE OwnModule() noexcept {
  // Looked up by a code address because a null module would mean the executable, not the plug-in.
  // The reference count is left alone, so the caller has nothing to release.
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&PrivateErrorStringId), &module);
  return module;
}

// The capabilities reported for device `id` in wide form; a real failure is returned unchanged.
MMRESULT VirtualCapabilities(UINT_PTR id, WAVEOUTCAPSW& out) noexcept {
  std::memset(&out, 0, sizeof out);
  // Only device 0 on a machine without real devices gets the made-up name, matching the count of 1
  // from HookedWaveOutGetNumDevs. Other ids ask winmm, so an id out of range fails with winmm's
  // own error.
  if (::waveOutGetNumDevs() != 0 || id != 0) {
    WAVEOUTCAPSW real{};
    const MMRESULT result = ::waveOutGetDevCapsW(id, &real, sizeof real);
    if (result != MMSYSERR_NOERROR) return result;
    // Only the name is taken from the real device; maker, product and driver version stay zero.
    std::memcpy(out.szPname, real.szPname, sizeof out.szPname);
    out.szPname[MAXPNAMELEN - 1] = L'\0';
  } else {
    // The name is 19 characters plus the terminator, 20 of the 32 that szPname holds.
    std::memcpy(out.szPname, kVirtualDeviceName, sizeof kVirtualDeviceName);
  }
  // Set for real ids too: CheckOpen is not given the device id, so the virtual stream's limits
  // apply whichever device the editor picks.
  out.dwFormats = kVirtualFormats;
  out.wChannels = kVirtualChannels;
  out.dwSupport = kVirtualSupport;
  return MMSYSERR_NOERROR;
}

}  // namespace

UINT WINAPI HookedWaveOutGetNumDevs() {
  const UINT real = ::waveOutGetNumDevs();
  // With a count of 0 an editor would find no device to open, so device 0 is offered even without
  // a sound card.
  return real != 0 ? real : 1;
}

MMRESULT WINAPI HookedWaveOutGetDevCapsW(UINT_PTR id, LPWAVEOUTCAPSW caps, UINT size) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  WAVEOUTCAPSW full;
  const MMRESULT result = VirtualCapabilities(id, full);
  if (result != MMSYSERR_NOERROR) return result;
  // Copies no more than the caller's size, so a shorter structure receives just the leading
  // fields.
  std::memcpy(caps, &full, size < sizeof full ? size : sizeof full);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI HookedWaveOutGetDevCapsA(UINT_PTR id, LPWAVEOUTCAPSA caps, UINT size) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  WAVEOUTCAPSW wide;
  const MMRESULT result = VirtualCapabilities(id, wide);
  if (result != MMSYSERR_NOERROR) return result;
  WAVEOUTCAPSA full{};
  full.wMid = wide.wMid;
  full.wPid = wide.wPid;
  full.vDriverVersion = wide.vDriverVersion;
  ::WideCharToMultiByte(CP_OEMCP, WC_SEPCHARS, wide.szPname, -1, full.szPname, sizeof full.szPname, nullptr,
                        nullptr);
  // The conversion does not terminate the name when it runs out of room, which can happen in a
  // double-byte code page: 31 wide characters may need 62 bytes, and the field has 32.
  full.szPname[sizeof full.szPname - 1] = '\0';
  full.dwFormats = wide.dwFormats;
  full.wChannels = wide.wChannels;
  full.dwSupport = wide.dwSupport;
  std::memcpy(caps, &full, size < sizeof full ? size : sizeof full);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI HookedWaveOutOpen(LPHWAVEOUT phwo, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                                  DWORD_PTR instance, DWORD flags) {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (lock == nullptr) return ::waveOutOpen(phwo, id, format, callback, instance, flags);
  WaveOutRig rig = Rig();
  WaveFormatFields fields{};
  if (format != nullptr) {
    fields = {format->wFormatTag, format->nChannels, format->nSamplesPerSec, format->nBlockAlign,
              format->wBitsPerSample};
  }
  // Another editor process owns the link: this one plays on its real device.
  if (LinkOwnerFor(ThePluginLink(), static_cast<uint32_t>(::GetCurrentProcessId())) ==
      LinkOwnership::kOtherOwner) {
    DebugLog().LogNarrow("waveOutOpen() another editor owns the link: real device");
    return ::waveOutOpen(phwo, id, format, callback, instance, flags);
  }
  const OpenCheck check = CheckOpen(rig, format != nullptr ? &fields : nullptr, flags);
  if (check.decision == OpenDecision::kRealDevice) {
    return ::waveOutOpen(phwo, id, format, callback, instance, flags);
  }
  if (check.decision == OpenDecision::kAnswer) return check.result;
  if (phwo == nullptr) return MMSYSERR_INVALPARAM;
  const EditorPosition position = EditorPositionCopy();
  OpenPlan plan;
  if (!PlanOpen(rig, position, format->nSamplesPerSec, plan)) return MMSYSERR_NODRIVER;

  ::EnterCriticalSection(lock);
  const MMRESULT begun = BeginOpen(rig, id, callback, instance, flags, VirtualHandleValue());
  if (begun != MMSYSERR_NOERROR) {
    ::LeaveCriticalSection(lock);
    return begun;
  }
  UniqueHandle deviceEvent = OpenDeviceEvent(ThePluginLink().names, PluginLinkLog());
  if (!deviceEvent) {
    DebugLog().LogNarrow("wavOutOpen()::CreateEvent() failed.");
    ::LeaveCriticalSection(lock);
    return MMSYSERR_NODRIVER;
  }
  ::ResetEvent(deviceEvent.Get());
  SetStreamDeviceEvent(deviceEvent.Get());
  const uintptr_t serial = ++g_streamSerial;
  unsigned threadId = 0;
  const uintptr_t thread =
      ::_beginthreadex(nullptr, 0, &CompletionThread, reinterpret_cast<void*>(serial), 0, &threadId);
  if (thread == 0) {
    SetStreamDeviceEvent(nullptr);
    deviceEvent.Reset();
    DebugLog().LogNarrow("waveOutOpen()::beginthreadex() failed.");
    ::LeaveCriticalSection(lock);
    return MMSYSERR_NODRIVER;
  }
  g_device.hDeviceEvent = deviceEvent.Release();
  g_device.hThread = reinterpret_cast<HANDLE>(thread);
  g_device.dwThreadId = threadId;
  // Given back at close; the module is also pinned for the process's life at attach.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&HookedWaveOutOpen), &g_streamModuleRef)) {
    g_streamModuleRef = nullptr;
  }
  MarkOpen(rig);
  ::LeaveCriticalSection(lock);

  *phwo = reinterpret_cast<HWAVEOUT>(VirtualHandleValue());
  FinishOpen(rig, position, plan);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI HookedWaveOutClose(HWAVEOUT hwo) {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (!EnterIfOurs(lock, hwo)) return ::waveOutClose(hwo);
  WaveOutRig rig = Rig();
  BeginClose(rig);
  HANDLE thread = g_device.hThread;
  HANDLE deviceEvent = g_device.hDeviceEvent;
  ::LeaveCriticalSection(lock);

  bool ended = thread == nullptr;
  LARGE_INTEGER start;
  ::QueryPerformanceCounter(&start);
  while (!ended && MsSince(start) < kCloseWaitTotalMs) {
    ::SetEvent(deviceEvent);
    ended = ::WaitForSingleObject(thread, kCloseWaitMs) == WAIT_OBJECT_0;
  }
  ::EnterCriticalSection(lock);
  // It may have ended after the last wait; under the lock it cannot end unseen any more.
  if (!ended) ended = ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
  SetStreamDeviceEvent(nullptr);
  if (ended) {
    if (thread != nullptr) ::CloseHandle(thread);
    if (deviceEvent != nullptr) ::CloseHandle(deviceEvent);
  } else {
    // The thread is stuck in a callback of the editor's: the close goes on without it, and it
    // closes its handles itself once it sees that its stream is gone.
    if (!Orphan(g_streamSerial, thread, deviceEvent))
      DebugLog().LogNarrow("waveOutClose() too many stuck completion threads: their handles stay open");
    ++g_streamSerial;
    DebugLog().LogNarrow("waveOutClose() completion thread did not end");
  }
  g_device.hThread = nullptr;
  g_device.hDeviceEvent = nullptr;
  DebugLog().LogNarrow("waveOutClose()");
  DebugLog().FlushDebugLog();
  FinishClose(rig);
  const WaveOutDevice closed = g_device;
  HMODULE reference = g_streamModuleRef;
  g_streamModuleRef = nullptr;
  ::LeaveCriticalSection(lock);

  g_env.NotifyClient(closed, kWomClose, nullptr);
  // Last: nothing of the plug-in runs after the reference is given back but the return (the module
  // is pinned, so it stays mapped either way).
  if (reference != nullptr) ::FreeLibrary(reference);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI HookedWaveOutWrite(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size) {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (!EnterIfOurs(lock, hwo)) return ::waveOutWrite(hwo, hdr, size);
  WaveOutRig rig = Rig();
  // The editor's own header is queued, linked through lpNext, so it must stay in place until it
  // comes back with WOM_DONE.
  const MMRESULT result = WriteBuffer(rig, reinterpret_cast<WaveHdr*>(hdr));
  ::LeaveCriticalSection(lock);
  return result;
}

MMRESULT WINAPI HookedWaveOutPause(HWAVEOUT hwo) {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (!EnterIfOurs(lock, hwo)) return ::waveOutPause(hwo);
  WaveOutRig rig = Rig();
  // While bPaused is set, CompletionThread skips ReturnBuffers and the queued buffers stay where
  // they are.
  PauseDevice(rig);
  ::LeaveCriticalSection(lock);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI HookedWaveOutRestart(HWAVEOUT hwo) {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (!EnterIfOurs(lock, hwo)) return ::waveOutRestart(hwo);
  WaveOutRig rig = Rig();
  RestartDevice(rig);
  ::LeaveCriticalSection(lock);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI HookedWaveOutReset(HWAVEOUT hwo) {
  DebugLog().LogNarrow("waveOutReset()");
  CRITICAL_SECTION* lock = WaveOutLock();
  if (!EnterIfOurs(lock, hwo)) return ::waveOutReset(hwo);
  WaveOutRig rig = Rig();
  // Leaves and re-enters the lock around each callback, so the editor may call back in meanwhile;
  // the lock is held again on return, which the leave below relies on.
  const MMRESULT result = ReturnAllBuffers(rig);
  ::LeaveCriticalSection(lock);
  return result;
}

MMRESULT WINAPI HookedWaveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size) {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (!EnterIfOurs(lock, hwo)) return ::waveOutPrepareHeader(hwo, hdr, size);
  MMRESULT result = MMSYSERR_INVALPARAM;
  // 32 bytes is the 32-bit WAVEHDR, eight fields of 4 bytes; the 64-bit one is larger and passes
  // as well.
  if (hdr != nullptr && size >= kMinHeaderSize) {
    hdr->dwFlags |= WHDR_PREPARED;
    result = MMSYSERR_NOERROR;
  }
  ::LeaveCriticalSection(lock);
  return result;
}

MMRESULT WINAPI HookedWaveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size) {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (!EnterIfOurs(lock, hwo)) return ::waveOutUnprepareHeader(hwo, hdr, size);
  MMRESULT result = MMSYSERR_INVALPARAM;
  if (hdr != nullptr && size >= kMinHeaderSize) {
    // Clears this one bit and leaves the others, such as WHDR_DONE, as they were.
    hdr->dwFlags &= ~WHDR_PREPARED;
    result = MMSYSERR_NOERROR;
  }
  ::LeaveCriticalSection(lock);
  return result;
}

MMRESULT WINAPI HookedWaveOutGetID(HWAVEOUT hwo, LPUINT id) {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (!EnterIfOurs(lock, hwo)) return ::waveOutGetID(hwo, id);
  MMRESULT result = MMSYSERR_INVALPARAM;
  if (id != nullptr) {
    *id = g_device.uDeviceId;
    result = MMSYSERR_NOERROR;
  }
  ::LeaveCriticalSection(lock);
  return result;
}

// The calls the virtual device does not support: MMSYSERR_NOTSUPPORTED for its handle.
#define Q3T_UNSUPPORTED_ON_OURS(call)                             \
  do {                                                            \
    if (IsOurs(WaveOutLock(), hwo)) return MMSYSERR_NOTSUPPORTED; \
    return call;                                                  \
  } while (0)

// The macro needs a parameter named hwo in the function that uses it, and evaluates the winmm call
// only when the handle is not the virtual one.
MMRESULT WINAPI HookedWaveOutBreakLoop(HWAVEOUT hwo) { Q3T_UNSUPPORTED_ON_OURS(::waveOutBreakLoop(hwo)); }
MMRESULT WINAPI HookedWaveOutGetPosition(HWAVEOUT hwo, LPMMTIME time, UINT size) {
  Q3T_UNSUPPORTED_ON_OURS(::waveOutGetPosition(hwo, time, size));
}
MMRESULT WINAPI HookedWaveOutGetPitch(HWAVEOUT hwo, LPDWORD pitch) {
  Q3T_UNSUPPORTED_ON_OURS(::waveOutGetPitch(hwo, pitch));
}
MMRESULT WINAPI HookedWaveOutSetPitch(HWAVEOUT hwo, DWORD pitch) {
  Q3T_UNSUPPORTED_ON_OURS(::waveOutSetPitch(hwo, pitch));
}
MMRESULT WINAPI HookedWaveOutGetPlaybackRate(HWAVEOUT hwo, LPDWORD rate) {
  Q3T_UNSUPPORTED_ON_OURS(::waveOutGetPlaybackRate(hwo, rate));
}
MMRESULT WINAPI HookedWaveOutSetPlaybackRate(HWAVEOUT hwo, DWORD rate) {
  Q3T_UNSUPPORTED_ON_OURS(::waveOutSetPlaybackRate(hwo, rate));
}
MMRESULT WINAPI HookedWaveOutMessage(HWAVEOUT hwo, UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
  Q3T_UNSUPPORTED_ON_OURS(::waveOutMessage(hwo, msg, p1, p2));
}
// winmm also accepts a device id in place of the handle here; an id does not equal the virtual
// handle, so it is forwarded.
MMRESULT WINAPI HookedWaveOutGetVolume(HWAVEOUT hwo, LPDWORD volume) {
  Q3T_UNSUPPORTED_ON_OURS(::waveOutGetVolume(hwo, volume));
}
MMRESULT WINAPI HookedWaveOutSetVolume(HWAVEOUT hwo, DWORD volume) {
  Q3T_UNSUPPORTED_ON_OURS(::waveOutSetVolume(hwo, volume));
}
#undef Q3T_UNSUPPORTED_ON_OURS

MMRESULT WINAPI HookedWaveOutGetErrorTextW(MMRESULT code, LPWSTR text, UINT size) {
  // The plug-in's table comes first because winmm has a text of its own for 32. For example 38
  // gives string 109; if that string cannot be loaded, the call falls through to winmm.
  const UINT id = PrivateErrorStringId(code);
  // LoadStringW with a size of 0 would store a pointer instead of text: such a call goes to winmm.
  if (id != 0 && text != nullptr && size != 0 &&
      ::LoadStringW(OwnModule(), id, text, static_cast<int>(size)) > 0) {
    return MMSYSERR_NOERROR;
  }
  return ::waveOutGetErrorTextW(code, text, size);
}

MMRESULT WINAPI HookedWaveOutGetErrorTextA(MMRESULT code, LPSTR text, UINT size) {
  const UINT id = PrivateErrorStringId(code);
  if (id != 0 && text != nullptr && size != 0 &&
      ::LoadStringA(OwnModule(), id, text, static_cast<int>(size)) > 0) {
    return MMSYSERR_NOERROR;
  }
  return ::waveOutGetErrorTextA(code, text, size);
}

}  // namespace q3t::plugin

namespace q3t::plugin {

void NotePositionChange() noexcept {
  CRITICAL_SECTION* lock = WaveOutLock();
  if (lock == nullptr) return;
  // GUI thread, never with the plug-in lock held (the wave-out lock ranks above it): the wave-out
  // lock is held only briefly, but a holder may wait for the link mutex a bounded time; the GUI
  // thread waits for it at most kGuiLockWaitMs and drops this one change otherwise.
  LARGE_INTEGER start;
  ::QueryPerformanceCounter(&start);
  while (!::TryEnterCriticalSection(lock)) {
    if (MsSince(start) >= kGuiLockWaitMs) {
      DebugLog().LogNarrow("NotePositionChange() wave-out lock busy");
      return;
    }
    ::Sleep(1);
  }
  WaveOutRig rig = Rig();
  NotePositionChangeLocked(rig);
  ::LeaveCriticalSection(lock);
}

}  // namespace q3t::plugin
