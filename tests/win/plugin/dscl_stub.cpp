// A stand-in for the editor's audio module: it imports the winmm wave-out functions the plug-in
// intercepts and reports what its own import slots hold.
#include <windows.h>
#include <mmsystem.h>

// What a call to waveOutOpen from this module reaches (read from the import slot at run time).
extern "C" void* CurrentWaveOutOpen() { return reinterpret_cast<void*>(&waveOutOpen); }
extern "C" void* CurrentWaveOutWrite() { return reinterpret_cast<void*>(&waveOutWrite); }

// Keeps the three required imports in the table.
extern "C" UINT CloseNothing() {
  HWAVEOUT none = nullptr;
  WAVEHDR header{};
  if (waveOutWrite(none, &header, sizeof header) == MMSYSERR_NOERROR) return 1;
  return waveOutClose(none) + waveOutGetNumDevs();
}
