#include "plugin/capture/wave_out_replacements.h"
#include "plugin/capture/wave_out_state.h"

#include <cstring>

namespace q3t::plugin {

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

constexpr DWORD kVirtualFormats = WAVE_FORMAT_4S16 | WAVE_FORMAT_48S16 | WAVE_FORMAT_96S16;  // 0x88800
constexpr WORD kVirtualChannels = 2;
constexpr DWORD kVirtualSupport = WAVECAPS_SAMPLEACCURATE;

// The module these functions live in: its string table holds the private codes' texts.
HMODULE OwnModule() noexcept {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&PrivateErrorStringId), &module);
  return module;
}

// The capabilities reported for device `id` in wide form; a real failure is returned unchanged.
MMRESULT VirtualCapabilities(UINT_PTR id, WAVEOUTCAPSW& out) noexcept {
  std::memset(&out, 0, sizeof out);
  if (::waveOutGetNumDevs() != 0 || id != 0) {
    WAVEOUTCAPSW real{};
    const MMRESULT result = ::waveOutGetDevCapsW(id, &real, sizeof real);
    if (result != MMSYSERR_NOERROR) return result;
    std::memcpy(out.szPname, real.szPname, sizeof out.szPname);
    out.szPname[MAXPNAMELEN - 1] = L'\0';
  } else {
    std::memcpy(out.szPname, kVirtualDeviceName, sizeof kVirtualDeviceName);
  }
  out.dwFormats = kVirtualFormats;
  out.wChannels = kVirtualChannels;
  out.dwSupport = kVirtualSupport;
  return MMSYSERR_NOERROR;
}

}  // namespace

UINT WINAPI HookedWaveOutGetNumDevs() {
  const UINT real = ::waveOutGetNumDevs();
  return real != 0 ? real : 1;
}

MMRESULT WINAPI HookedWaveOutGetDevCapsW(UINT_PTR id, LPWAVEOUTCAPSW caps, UINT size) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  WAVEOUTCAPSW full;
  const MMRESULT result = VirtualCapabilities(id, full);
  if (result != MMSYSERR_NOERROR) return result;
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
  full.szPname[sizeof full.szPname - 1] = '\0';
  full.dwFormats = wide.dwFormats;
  full.wChannels = wide.wChannels;
  full.dwSupport = wide.dwSupport;
  std::memcpy(caps, &full, size < sizeof full ? size : sizeof full);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI HookedWaveOutOpen(LPHWAVEOUT phwo, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                                  DWORD_PTR instance, DWORD flags) {
  return ::waveOutOpen(phwo, id, format, callback, instance, flags);
}

MMRESULT WINAPI HookedWaveOutClose(HWAVEOUT hwo) { return ::waveOutClose(hwo); }
MMRESULT WINAPI HookedWaveOutWrite(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size) {
  return ::waveOutWrite(hwo, hdr, size);
}
MMRESULT WINAPI HookedWaveOutPause(HWAVEOUT hwo) { return ::waveOutPause(hwo); }
MMRESULT WINAPI HookedWaveOutRestart(HWAVEOUT hwo) { return ::waveOutRestart(hwo); }
MMRESULT WINAPI HookedWaveOutReset(HWAVEOUT hwo) { return ::waveOutReset(hwo); }
MMRESULT WINAPI HookedWaveOutBreakLoop(HWAVEOUT hwo) { return ::waveOutBreakLoop(hwo); }
MMRESULT WINAPI HookedWaveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size) {
  return ::waveOutPrepareHeader(hwo, hdr, size);
}
MMRESULT WINAPI HookedWaveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size) {
  return ::waveOutUnprepareHeader(hwo, hdr, size);
}
MMRESULT WINAPI HookedWaveOutGetPosition(HWAVEOUT hwo, LPMMTIME time, UINT size) {
  return ::waveOutGetPosition(hwo, time, size);
}
MMRESULT WINAPI HookedWaveOutGetPitch(HWAVEOUT hwo, LPDWORD pitch) { return ::waveOutGetPitch(hwo, pitch); }
MMRESULT WINAPI HookedWaveOutSetPitch(HWAVEOUT hwo, DWORD pitch) { return ::waveOutSetPitch(hwo, pitch); }
MMRESULT WINAPI HookedWaveOutGetPlaybackRate(HWAVEOUT hwo, LPDWORD rate) {
  return ::waveOutGetPlaybackRate(hwo, rate);
}
MMRESULT WINAPI HookedWaveOutSetPlaybackRate(HWAVEOUT hwo, DWORD rate) {
  return ::waveOutSetPlaybackRate(hwo, rate);
}
MMRESULT WINAPI HookedWaveOutGetID(HWAVEOUT hwo, LPUINT id) { return ::waveOutGetID(hwo, id); }
MMRESULT WINAPI HookedWaveOutMessage(HWAVEOUT hwo, UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
  return ::waveOutMessage(hwo, msg, p1, p2);
}
MMRESULT WINAPI HookedWaveOutGetVolume(HWAVEOUT hwo, LPDWORD volume) {
  return ::waveOutGetVolume(hwo, volume);
}
MMRESULT WINAPI HookedWaveOutSetVolume(HWAVEOUT hwo, DWORD volume) { return ::waveOutSetVolume(hwo, volume); }

MMRESULT WINAPI HookedWaveOutGetErrorTextW(MMRESULT code, LPWSTR text, UINT size) {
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

// The virtual device does not exist yet, so a position change has no stream to steer.
void NotePositionChange() noexcept {}

}  // namespace q3t::plugin
