// The simulated editor's audio module (DSCL<g>.dll): plays the editor's mix as 16-bit stereo PCM
// through the Windows wave-out functions it imports from winmm. The editor starts a stream, the
// module's own audio thread asks the editor for each block through the render callback, writes it and
// waits for WOM_DONE before it reuses a buffer; a stop resets, unprepares and closes.
#pragma once

#include <cstdint>

extern "C" {

// Audio thread; fills `frames` interleaved stereo 16-bit frames of the song from `songFrame` on.
typedef void(__cdecl* DsclRenderProc)(void* context, int16_t* pcm, uint32_t frames, uint32_t songFrame);

struct DsclStreamConfig {
  uint32_t sampleRate;
  uint32_t blockFrames;
  uint32_t bufferCount;  // 2..64
  uint32_t totalFrames;  // the stream ends by itself after this many frames (0: until stopped)
  uint32_t startFrame;   // song position of the first block
};

// Where the stream stands; filled by DsclStreamResult.
struct DsclStreamResult {
  uint32_t framesWritten;
  uint32_t buffersWritten;
  uint32_t buffersDone;  // WOM_DONE completions seen
  uint32_t failedCall;   // 0, or which call failed: 1 open, 2 prepare, 3 write, 4 reset, 5 unprepare, 6 close
  uint32_t mmresult;     // the failed call's result
  uint32_t deviceId;     // waveOutGetID after open
  uint32_t positionBytes;   // waveOutGetPosition (TIME_BYTES) just before the reset, 0 when refused
  uint32_t positionResult;  // that call's result
  char errorText[128];      // waveOutGetErrorTextA of mmresult
  wchar_t errorTextW[128];  // waveOutGetErrorTextW of mmresult
};

// waveOutGetNumDevs, and the first device's name (waveOutGetDevCapsW) into `name` (may be null).
uint32_t __cdecl DsclDeviceCount(wchar_t* name, uint32_t nameChars);
// Name of device 0 through the narrow capability call; 0 on success, else the wave-out result.
uint32_t __cdecl DsclDeviceNameA(char* name, uint32_t nameChars);

// Starts a stream on its own audio thread; false when one runs already or the thread cannot start.
bool __cdecl DsclStart(const DsclStreamConfig* config, DsclRenderProc render, void* context);
// True while the stream's thread runs (it ends by itself after totalFrames).
bool __cdecl DsclRunning();
// Waits at most `timeoutMs` for the stream to end by itself; then stops it and fills `result`.
void __cdecl DsclStop(uint32_t timeoutMs, DsclStreamResult* result);
// Pauses or resumes the running stream (waveOutPause, waveOutRestart); the result of the call.
uint32_t __cdecl DsclPause(bool pause);
// Asks the open device what the editor never changes (volume, pitch, rate, interface size, caps of
// the handle) and writes the same values back; the results of the eight calls (get and set volume,
// pitch, rate, the message, the caps) into `results`. False when no stream is open.
bool __cdecl DsclQueryControls(uint32_t* results, uint32_t count);
// Frames of the buffers that came back done since the stream started (any thread).
uint32_t __cdecl DsclFramesDone();
}
