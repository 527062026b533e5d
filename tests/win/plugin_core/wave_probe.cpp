// A module that imports the winmm wave-out functions, standing in for the editor's audio module.
// Built also without one of the three imports the rewrite requires (PROBE_WITHOUT_OPEN, _CLOSE,
// _WRITE): its slot then reads as null.
#include <windows.h>

#include <cstdint>

// Declared here as imports (mingw's own declarations are not dllimport, which would make the address
// of a function that of a local jump stub instead of the content of its import slot).
#define PROBE_IMPORT extern "C" __declspec(dllimport)
PROBE_IMPORT UINT WINAPI waveOutGetDevCapsA(UINT_PTR, void*, UINT);
PROBE_IMPORT UINT WINAPI waveOutGetDevCapsW(UINT_PTR, void*, UINT);
PROBE_IMPORT UINT WINAPI waveOutGetNumDevs(void);
PROBE_IMPORT UINT WINAPI waveOutOpen(void*, UINT, const void*, DWORD_PTR, DWORD_PTR, DWORD);
PROBE_IMPORT UINT WINAPI waveOutClose(void*);
PROBE_IMPORT UINT WINAPI waveOutWrite(void*, void*, UINT);
PROBE_IMPORT UINT WINAPI waveOutPause(void*);
PROBE_IMPORT UINT WINAPI waveOutRestart(void*);
PROBE_IMPORT UINT WINAPI waveOutReset(void*);
PROBE_IMPORT UINT WINAPI waveOutBreakLoop(void*);
PROBE_IMPORT UINT WINAPI waveOutPrepareHeader(void*, void*, UINT);
PROBE_IMPORT UINT WINAPI waveOutUnprepareHeader(void*, void*, UINT);
PROBE_IMPORT UINT WINAPI waveOutGetPosition(void*, void*, UINT);
PROBE_IMPORT UINT WINAPI waveOutGetPitch(void*, DWORD*);
PROBE_IMPORT UINT WINAPI waveOutSetPitch(void*, DWORD);
PROBE_IMPORT UINT WINAPI waveOutGetPlaybackRate(void*, DWORD*);
PROBE_IMPORT UINT WINAPI waveOutSetPlaybackRate(void*, DWORD);
PROBE_IMPORT UINT WINAPI waveOutGetID(void*, UINT*);
PROBE_IMPORT UINT WINAPI waveOutMessage(void*, UINT, DWORD_PTR, DWORD_PTR);
PROBE_IMPORT UINT WINAPI waveOutGetVolume(void*, DWORD*);
PROBE_IMPORT UINT WINAPI waveOutSetVolume(void*, DWORD);
PROBE_IMPORT UINT WINAPI waveOutGetErrorTextW(UINT, wchar_t*, UINT);
PROBE_IMPORT UINT WINAPI waveOutGetErrorTextA(UINT, char*, UINT);

template <typename F>
void* Slot(F* f) {
  return reinterpret_cast<void*>(f);
}

// The current contents of this module's import slots, in hook-table order (the address of an
// imported function is read from its slot).
#if defined(PROBE_WITHOUT_OPEN)
#define PROBE_OPEN nullptr
#else
#define PROBE_OPEN Slot(&waveOutOpen)
#endif
#if defined(PROBE_WITHOUT_CLOSE)
#define PROBE_CLOSE nullptr
#else
#define PROBE_CLOSE Slot(&waveOutClose)
#endif
#if defined(PROBE_WITHOUT_WRITE)
#define PROBE_WRITE nullptr
#else
#define PROBE_WRITE Slot(&waveOutWrite)
#endif

extern "C" void ProbeSlots(void** out) {
  void* const slots[] = {
      Slot(&waveOutGetDevCapsA),
      Slot(&waveOutGetDevCapsW),
      Slot(&waveOutGetNumDevs),
      PROBE_OPEN,
      PROBE_CLOSE,
      PROBE_WRITE,
      Slot(&waveOutPause),
      Slot(&waveOutRestart),
      Slot(&waveOutReset),
      Slot(&waveOutBreakLoop),
      Slot(&waveOutPrepareHeader),
      Slot(&waveOutUnprepareHeader),
      Slot(&waveOutGetPosition),
      Slot(&waveOutGetPitch),
      Slot(&waveOutSetPitch),
      Slot(&waveOutGetPlaybackRate),
      Slot(&waveOutSetPlaybackRate),
      Slot(&waveOutGetID),
      Slot(&waveOutMessage),
      Slot(&waveOutGetVolume),
      Slot(&waveOutSetVolume),
      Slot(&waveOutGetErrorTextW),
      Slot(&waveOutGetErrorTextA),
  };
  for (unsigned i = 0; i < sizeof slots / sizeof slots[0]; ++i) out[i] = slots[i];
}

// A call through the slot, as the editor's audio module makes it.
extern "C" UINT ProbeGetNumDevs() { return waveOutGetNumDevs(); }
