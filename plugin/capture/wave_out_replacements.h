// The plug-in's functions that the editor audio module's wave-out imports lead to. They have
// winmm's signatures exactly, and are the Win32 shell of the virtual wave-out device
// (wave_out_device.h): while a live device module owns the link block, waveOutOpen opens the
// virtual device, whose handle is hVirtualWaveOut; every call on another handle, and every open
// without a device module, goes to the real winmm function unchanged. The device count, the
// capabilities and the error texts always carry the plug-in's own answers.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace q3t::plugin {

inline constexpr wchar_t kVirtualDeviceName[] = L"ReWire Master Track";
// The plug-in's private wave-out result codes and the string ids of their texts.
inline constexpr MMRESULT kErrBadFormat = 32;  // WAVERR_BADFORMAT: 16-bit stereo PCM only
inline constexpr MMRESULT kErrRate44100 = 37;
inline constexpr MMRESULT kErrRate48000 = 38;
inline constexpr MMRESULT kErrRate96000 = 39;
inline constexpr MMRESULT kErrRateOther = 40;
// The string id of a private code's text, or 0 for any other code.
UINT PrivateErrorStringId(MMRESULT code) noexcept;

UINT WINAPI HookedWaveOutGetNumDevs();
MMRESULT WINAPI HookedWaveOutGetDevCapsA(UINT_PTR id, LPWAVEOUTCAPSA caps, UINT size);
MMRESULT WINAPI HookedWaveOutGetDevCapsW(UINT_PTR id, LPWAVEOUTCAPSW caps, UINT size);
MMRESULT WINAPI HookedWaveOutOpen(LPHWAVEOUT phwo, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                                  DWORD_PTR instance, DWORD flags);
MMRESULT WINAPI HookedWaveOutClose(HWAVEOUT hwo);
MMRESULT WINAPI HookedWaveOutWrite(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size);
MMRESULT WINAPI HookedWaveOutPause(HWAVEOUT hwo);
MMRESULT WINAPI HookedWaveOutRestart(HWAVEOUT hwo);
MMRESULT WINAPI HookedWaveOutReset(HWAVEOUT hwo);
MMRESULT WINAPI HookedWaveOutBreakLoop(HWAVEOUT hwo);
MMRESULT WINAPI HookedWaveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size);
MMRESULT WINAPI HookedWaveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR hdr, UINT size);
MMRESULT WINAPI HookedWaveOutGetPosition(HWAVEOUT hwo, LPMMTIME time, UINT size);
MMRESULT WINAPI HookedWaveOutGetPitch(HWAVEOUT hwo, LPDWORD pitch);
MMRESULT WINAPI HookedWaveOutSetPitch(HWAVEOUT hwo, DWORD pitch);
MMRESULT WINAPI HookedWaveOutGetPlaybackRate(HWAVEOUT hwo, LPDWORD rate);
MMRESULT WINAPI HookedWaveOutSetPlaybackRate(HWAVEOUT hwo, DWORD rate);
MMRESULT WINAPI HookedWaveOutGetID(HWAVEOUT hwo, LPUINT id);
MMRESULT WINAPI HookedWaveOutMessage(HWAVEOUT hwo, UINT msg, DWORD_PTR p1, DWORD_PTR p2);
MMRESULT WINAPI HookedWaveOutGetVolume(HWAVEOUT hwo, LPDWORD volume);
MMRESULT WINAPI HookedWaveOutSetVolume(HWAVEOUT hwo, DWORD volume);
MMRESULT WINAPI HookedWaveOutGetErrorTextW(MMRESULT code, LPWSTR text, UINT size);
MMRESULT WINAPI HookedWaveOutGetErrorTextA(MMRESULT code, LPSTR text, UINT size);

}  // namespace q3t::plugin
