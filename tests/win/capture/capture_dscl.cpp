// A stand-in for the editor's audio module whose every wave-out call goes through its own import
// slots, so that a test reaches the plug-in's replacements exactly as the editor does once the
// plug-in has rewritten them.
#include <windows.h>
#include <mmsystem.h>

extern "C" {
MMRESULT DsclOpen(LPHWAVEOUT h, UINT id, LPCWAVEFORMATEX f, DWORD_PTR cb, DWORD_PTR inst, DWORD fl) {
  return waveOutOpen(h, id, f, cb, inst, fl);
}
MMRESULT DsclClose(HWAVEOUT h) { return waveOutClose(h); }
MMRESULT DsclWrite(HWAVEOUT h, LPWAVEHDR w, UINT s) { return waveOutWrite(h, w, s); }
MMRESULT DsclPrepare(HWAVEOUT h, LPWAVEHDR w, UINT s) { return waveOutPrepareHeader(h, w, s); }
MMRESULT DsclUnprepare(HWAVEOUT h, LPWAVEHDR w, UINT s) { return waveOutUnprepareHeader(h, w, s); }
MMRESULT DsclPause(HWAVEOUT h) { return waveOutPause(h); }
MMRESULT DsclRestart(HWAVEOUT h) { return waveOutRestart(h); }
MMRESULT DsclReset(HWAVEOUT h) { return waveOutReset(h); }
MMRESULT DsclGetID(HWAVEOUT h, LPUINT id) { return waveOutGetID(h, id); }
MMRESULT DsclGetPosition(HWAVEOUT h, LPMMTIME t, UINT s) { return waveOutGetPosition(h, t, s); }
MMRESULT DsclSetVolume(HWAVEOUT h, DWORD v) { return waveOutSetVolume(h, v); }
MMRESULT DsclBreakLoop(HWAVEOUT h) { return waveOutBreakLoop(h); }
MMRESULT DsclErrorTextW(MMRESULT c, LPWSTR t, UINT s) { return waveOutGetErrorTextW(c, t, s); }
MMRESULT DsclErrorTextA(MMRESULT c, LPSTR t, UINT s) { return waveOutGetErrorTextA(c, t, s); }
}
