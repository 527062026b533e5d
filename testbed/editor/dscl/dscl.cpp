// Audio thread of the simulated editor. The wave-out calls are plain imports from winmm on purpose:
// they are the import slots the plug-in rewrites.
#include "testbed/editor/dscl/dscl.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <vector>

namespace {

// State of the one stream this module can hold. DsclStart fills config, render and context before
// the thread exists; from then on the audio thread writes result, and DsclStop copies it out once
// the thread has ended.
struct Stream {
  CRITICAL_SECTION lock;  // guards `thread`, `wave` against the editor's GUI thread
  HANDLE thread = nullptr;
  HANDLE stopEvent = nullptr;
  HANDLE doneEvent = nullptr;  // CALLBACK_EVENT: set by the device for WOM_OPEN, WOM_DONE, WOM_CLOSE
  HWAVEOUT wave = nullptr;
  DsclStreamConfig config{};
  DsclRenderProc render = nullptr;
  void* context = nullptr;
  DsclStreamResult result{};
  volatile LONG framesDone = 0;  // frames of the buffers that came back done, this stream
};

// DRV_RESERVED + 13: asks a driver the size of its device interface name (a harmless query).
constexpr UINT kQueryDeviceInterfaceSize = DRV_RESERVED + 13;

Stream g_stream;
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

// Runs once, since the entry points that take the lock go through g_once first.
BOOL CALLBACK InitStream(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_stream.lock);
  return TRUE;
}

// Keeps the first failure only, so errors during cleanup don't hide the call that went wrong
// first.
void Fail(DsclStreamResult& r, uint32_t call, MMRESULT mm) {
  if (r.failedCall != 0) return;
  r.failedCall = call;
  r.mmresult = mm;
  if (waveOutGetErrorTextA(mm, r.errorText, sizeof r.errorText) != MMSYSERR_NOERROR) r.errorText[0] = 0;
  if (waveOutGetErrorTextW(mm, r.errorTextW, 128) != MMSYSERR_NOERROR) r.errorTextW[0] = 0;
}

void DebugFailure(const char* call, MMRESULT mm) {
  char text[96];
  wsprintfA(text, "DSCL: %s failed with %u\n", call, static_cast<unsigned>(mm));
  OutputDebugStringA(text);
}

// Owns the device from open to close. Each way out after a successful open runs through the same
// cleanup, in an order that matters: reset, unprepare, withdraw the handle, close.
DWORD WINAPI AudioThread(LPVOID) {
  Stream& s = g_stream;
  DsclStreamResult& r = s.result;
  const DsclStreamConfig c = s.config;
  WAVEFORMATEX fmt{};
  fmt.wFormatTag = WAVE_FORMAT_PCM;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = c.sampleRate;
  fmt.wBitsPerSample = 16;
  fmt.nBlockAlign = 4;
  fmt.nAvgBytesPerSec = c.sampleRate * 4;
  HWAVEOUT wave = nullptr;
  MMRESULT mm =
      waveOutOpen(&wave, WAVE_MAPPER, &fmt, reinterpret_cast<DWORD_PTR>(s.doneEvent), 0, CALLBACK_EVENT);
  if (mm != MMSYSERR_NOERROR) {
    DebugFailure("waveOutOpen", mm);
    Fail(r, 1, mm);
    return 0;
  }
  // Published under the lock only once open, so DsclPause and DsclQueryControls see either null or
  // an open handle.
  EnterCriticalSection(&s.lock);
  s.wave = wave;
  LeaveCriticalSection(&s.lock);
  UINT id = 0;
  if (waveOutGetID(wave, &id) == MMSYSERR_NOERROR) r.deviceId = id;

  // The device keeps pointers to these samples and headers while they are prepared, so neither
  // vector may be resized before the cleanup is over.
  std::vector<std::vector<int16_t>> pcm(c.bufferCount, std::vector<int16_t>(size_t{c.blockFrames} * 2));
  std::vector<WAVEHDR> hdr(c.bufferCount);
  std::vector<bool> prepared(c.bufferCount, false);
  for (uint32_t i = 0; i < c.bufferCount; ++i) {
    hdr[i].lpData = reinterpret_cast<LPSTR>(pcm[i].data());
    hdr[i].dwBufferLength = c.blockFrames * 4;
    mm = waveOutPrepareHeader(wave, &hdr[i], sizeof(WAVEHDR));
    if (mm != MMSYSERR_NOERROR) {
      DebugFailure("waveOutPrepareHeader", mm);
      Fail(r, 2, mm);
      break;
    }
    prepared[i] = true;
  }

  uint32_t song = c.startFrame;
  bool stopped = r.failedCall != 0;
  bool firstWrite = true;
  std::vector<bool> inFlight(c.bufferCount, false);
  for (;;) {
    if (stopped) break;
    // Give every free buffer the next block.
    bool ending = c.totalFrames != 0 && r.framesWritten >= c.totalFrames;
    for (uint32_t i = 0; i < c.bufferCount && !ending && !stopped; ++i) {
      if (inFlight[i]) continue;
      uint32_t frames = c.blockFrames;
      // Shortens the last block: with totalFrames 1000 and blockFrames 256, the fourth block has
      // 1000 - 768 = 232 frames.
      if (c.totalFrames != 0 && c.totalFrames - r.framesWritten < frames)
        frames = c.totalFrames - r.framesWritten;
      s.render(s.context, pcm[i].data(), frames, song);
      hdr[i].dwBufferLength = frames * 4;
      // The collection loop tests this flag, so the mark from the buffer's previous round has to
      // go before it counts as in flight.
      hdr[i].dwFlags &= ~WHDR_DONE;
      mm = waveOutWrite(wave, &hdr[i], sizeof(WAVEHDR));
      if (mm != MMSYSERR_NOERROR) {
        DebugFailure("waveOutWrite", mm);
        Fail(r, 3, mm);
        stopped = true;
        break;
      }
      if (firstWrite) {
        // Nothing loops here, so this changes nothing; a real editor's player ends loops like this.
        waveOutBreakLoop(wave);
        firstWrite = false;
      }
      inFlight[i] = true;
      song += frames;
      r.framesWritten += frames;
      r.buffersWritten += 1;
      ending = c.totalFrames != 0 && r.framesWritten >= c.totalFrames;
    }
    // Collect completions.
    bool anyInFlight = false;
    for (uint32_t i = 0; i < c.bufferCount; ++i) {
      if (inFlight[i] && (hdr[i].dwFlags & WHDR_DONE)) {
        inFlight[i] = false;
        r.buffersDone += 1;
        InterlockedExchangeAdd(&s.framesDone, static_cast<LONG>(hdr[i].dwBufferLength / 4));
      }
      anyInFlight = anyInFlight || inFlight[i];
    }
    // After the last block is written the loop keeps collecting until the buffers are back;
    // leaving earlier would let the reset cut off the tail.
    if (stopped || (ending && !anyInFlight)) break;
    bool anyFree = false;
    for (uint32_t i = 0; i < c.bufferCount; ++i) anyFree = anyFree || !inFlight[i];
    // A buffer that came back during this pass is refilled without waiting. Once ending, free
    // buffers stay empty, and looping here would spin.
    if (anyFree && !ending) continue;
    // The stop event comes first because the lowest signalled index is reported, so a stop wins
    // over a completion. One done signal may stand for several buffers, which is why each wake
    // scans them all.
    HANDLE waits[2] = {s.stopEvent, s.doneEvent};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0) break;
  }

  // Must come before the reset, which sets the position back to zero. The device may answer in
  // another format, hence the second look at wType.
  MMTIME pos{};
  pos.wType = TIME_BYTES;
  r.positionResult = waveOutGetPosition(wave, &pos, sizeof pos);
  if (r.positionResult == MMSYSERR_NOERROR && pos.wType == TIME_BYTES) r.positionBytes = pos.u.cb;
  // Hands back the queued buffers; unpreparing one still queued would fail with
  // WAVERR_STILLPLAYING.
  mm = waveOutReset(wave);
  if (mm != MMSYSERR_NOERROR) {
    DebugFailure("waveOutReset", mm);
    Fail(r, 4, mm);
  }
  for (uint32_t i = 0; i < c.bufferCount; ++i) {
    // Buffers returned by the reset count in buffersDone but not in framesDone.
    if (inFlight[i] && (hdr[i].dwFlags & WHDR_DONE)) r.buffersDone += 1;
    if (!prepared[i]) continue;
    mm = waveOutUnprepareHeader(wave, &hdr[i], sizeof(WAVEHDR));
    if (mm != MMSYSERR_NOERROR) {
      DebugFailure("waveOutUnprepareHeader", mm);
      Fail(r, 5, mm);
    }
  }
  // Withdrawn before the close, under the lock, so no control call can be using the handle when it
  // becomes invalid.
  EnterCriticalSection(&s.lock);
  s.wave = nullptr;
  LeaveCriticalSection(&s.lock);
  mm = waveOutClose(wave);
  if (mm != MMSYSERR_NOERROR) {
    DebugFailure("waveOutClose", mm);
    Fail(r, 6, mm);
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t __cdecl DsclDeviceCount(wchar_t* name, uint32_t nameChars) {
  UINT n = waveOutGetNumDevs();
  if (name != nullptr && nameChars > 0) {
    name[0] = 0;
    WAVEOUTCAPSW caps{};
    if (n > 0 && waveOutGetDevCapsW(0, &caps, sizeof caps) == MMSYSERR_NOERROR) {
      lstrcpynW(name, caps.szPname, static_cast<int>(nameChars));
    }
  }
  return n;
}

uint32_t __cdecl DsclDeviceNameA(char* name, uint32_t nameChars) {
  if (name == nullptr || nameChars == 0) return MMSYSERR_INVALPARAM;
  name[0] = 0;
  WAVEOUTCAPSA caps{};
  MMRESULT mm = waveOutGetDevCapsA(0, &caps, sizeof caps);
  if (mm == MMSYSERR_NOERROR) lstrcpynA(name, caps.szPname, static_cast<int>(nameChars));
  return mm;
}

// The thread handle stays set after a stream ends by itself, so DsclStop has to collect each
// stream before the next can start.
bool __cdecl DsclStart(const DsclStreamConfig* config, DsclRenderProc render, void* context) {
  InitOnceExecuteOnce(&g_once, InitStream, nullptr, nullptr);
  if (config == nullptr || render == nullptr || config->bufferCount < 2 || config->bufferCount > 64 ||
      config->blockFrames == 0 || config->sampleRate == 0)
    return false;
  Stream& s = g_stream;
  EnterCriticalSection(&s.lock);
  bool ok = s.thread == nullptr;
  if (ok) {
    s.config = *config;
    s.render = render;
    s.context = context;
    s.result = DsclStreamResult{};
    s.framesDone = 0;
    // Manual reset keeps a stop request signalled; the done event resets itself with each wait it
    // satisfies.
    s.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (s.stopEvent != nullptr && s.doneEvent != nullptr)
      s.thread = CreateThread(nullptr, 0, AudioThread, nullptr, 0, nullptr);
    if (s.thread == nullptr) {
      OutputDebugStringA("DSCL: audio thread not started\n");
      if (s.stopEvent) CloseHandle(s.stopEvent);
      if (s.doneEvent) CloseHandle(s.doneEvent);
      s.stopEvent = s.doneEvent = nullptr;
      ok = false;
    }
  }
  LeaveCriticalSection(&s.lock);
  return ok;
}

bool __cdecl DsclRunning() {
  InitOnceExecuteOnce(&g_once, InitStream, nullptr, nullptr);
  EnterCriticalSection(&g_stream.lock);
  // A thread handle becomes signalled when the thread exits, so a timeout on a zero wait means it
  // still runs.
  bool running = g_stream.thread != nullptr && WaitForSingleObject(g_stream.thread, 0) == WAIT_TIMEOUT;
  LeaveCriticalSection(&g_stream.lock);
  return running;
}

void __cdecl DsclStop(uint32_t timeoutMs, DsclStreamResult* result) {
  InitOnceExecuteOnce(&g_once, InitStream, nullptr, nullptr);
  Stream& s = g_stream;
  EnterCriticalSection(&s.lock);
  // Only the handle is read under the lock. The audio thread needs that lock to publish and
  // withdraw its wave handle, so waiting while holding it would deadlock.
  HANDLE thread = s.thread;
  LeaveCriticalSection(&s.lock);
  if (thread != nullptr) {
    if (WaitForSingleObject(thread, timeoutMs) != WAIT_OBJECT_0) {
      SetEvent(s.stopEvent);
      WaitForSingleObject(thread, INFINITE);
    }
    EnterCriticalSection(&s.lock);
    CloseHandle(s.thread);
    CloseHandle(s.stopEvent);
    CloseHandle(s.doneEvent);
    s.thread = s.stopEvent = s.doneEvent = nullptr;
    LeaveCriticalSection(&s.lock);
  }
  // Without a thread this hands out whatever result is stored, all zero before the first stream.
  if (result != nullptr) *result = s.result;
}

uint32_t __cdecl DsclPause(bool pause) {
  InitOnceExecuteOnce(&g_once, InitStream, nullptr, nullptr);
  EnterCriticalSection(&g_stream.lock);
  MMRESULT mm = MMSYSERR_INVALHANDLE;
  if (g_stream.wave != nullptr) mm = pause ? waveOutPause(g_stream.wave) : waveOutRestart(g_stream.wave);
  LeaveCriticalSection(&g_stream.lock);
  return mm;
}

bool __cdecl DsclQueryControls(uint32_t* results, uint32_t count) {
  InitOnceExecuteOnce(&g_once, InitStream, nullptr, nullptr);
  if (results == nullptr || count < 8) return false;
  EnterCriticalSection(&g_stream.lock);
  HWAVEOUT w = g_stream.wave;
  if (w != nullptr) {
    DWORD volume = 0, pitch = 0, rate = 0, size = 0;
    // The setters write back the value just read. When a read fails, its setter is skipped and the
    // setter's slot repeats the read's error.
    results[0] = waveOutGetVolume(w, &volume);
    results[1] = results[0] == MMSYSERR_NOERROR ? waveOutSetVolume(w, volume) : results[0];
    results[2] = waveOutGetPitch(w, &pitch);
    results[3] = results[2] == MMSYSERR_NOERROR ? waveOutSetPitch(w, pitch) : results[2];
    results[4] = waveOutGetPlaybackRate(w, &rate);
    results[5] = results[4] == MMSYSERR_NOERROR ? waveOutSetPlaybackRate(w, rate) : results[4];
    results[6] = waveOutMessage(w, kQueryDeviceInterfaceSize, reinterpret_cast<DWORD_PTR>(&size), 0);
    WAVEOUTCAPSW caps{};
    results[7] = waveOutGetDevCapsW(reinterpret_cast<UINT_PTR>(w), &caps, sizeof caps);
  }
  LeaveCriticalSection(&g_stream.lock);
  return w != nullptr;
}

}  // extern "C"

// Exchanging 0 for 0 changes nothing and serves as an atomic read, so no lock or one-time setup is
// needed.
extern "C" uint32_t __cdecl DsclFramesDone() {
  return static_cast<uint32_t>(InterlockedCompareExchange(&g_stream.framesDone, 0, 0));
}
