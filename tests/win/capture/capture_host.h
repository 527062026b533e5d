// What the capture tests and the hand-off benchmark share under Wine: this program runs under the
// editor's executable name, plays the device module's part in the link block (it makes the block
// and owns it), loads the stand-in audio module and the real q3tVst.dll, and reaches the plug-in's
// wave-out replacements through the stand-in's rewritten imports.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "common/link_protocol.h"
#include "common/win32/link_objects.h"
#include "interfaces/vst2/aeffect.h"

namespace q3t::capture::test {

struct Dscl {
  MMRESULT (*Open)(LPHWAVEOUT, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD) = nullptr;
  MMRESULT (*Close)(HWAVEOUT) = nullptr;
  MMRESULT (*Write)(HWAVEOUT, LPWAVEHDR, UINT) = nullptr;
  MMRESULT (*Prepare)(HWAVEOUT, LPWAVEHDR, UINT) = nullptr;
  MMRESULT (*Unprepare)(HWAVEOUT, LPWAVEHDR, UINT) = nullptr;
  MMRESULT (*Pause)(HWAVEOUT) = nullptr;
  MMRESULT (*Restart)(HWAVEOUT) = nullptr;
  MMRESULT (*Reset)(HWAVEOUT) = nullptr;
  MMRESULT (*GetID)(HWAVEOUT, LPUINT) = nullptr;
  MMRESULT (*GetPosition)(HWAVEOUT, LPMMTIME, UINT) = nullptr;
  MMRESULT (*SetVolume)(HWAVEOUT, DWORD) = nullptr;
  MMRESULT (*BreakLoop)(HWAVEOUT) = nullptr;
  MMRESULT (*ErrorTextW)(MMRESULT, LPWSTR, UINT) = nullptr;
  MMRESULT (*ErrorTextA)(MMRESULT, LPSTR, UINT) = nullptr;
};

inline std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

inline intptr_t Q3T_CDECL NullHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

// The process-wide rig, made once: the link block owned by this process as the device at
// `mixerRate`, then the stand-in audio module, then the plug-in.
struct Host {
  LinkObjects link;
  LINKBLOCK* block = nullptr;
  HMODULE dscl = nullptr;
  HMODULE plugin = nullptr;
  Dscl wave;
  bool ready = false;

  bool Start(uint32_t mixerRate) {
    if (CreateOrJoinLink(DeviceJoinOptions(3), link, LinkLog{}) != LinkJoinResult::kOk) return false;
    block = link.Block();
    block->dwDevicePid = GetCurrentProcessId();
    block->dwDeviceTick = GetTickCount();
    block->nSampleRate = mixerRate;
    ReleaseMutex(link.hMutex.Get());
    dscl = LoadLibraryW((ProgramFolder() + L"DSCL3.dll").c_str());
    if (dscl == nullptr) return false;
    plugin = LoadLibraryW((ProgramFolder() + L"q3tVst.dll").c_str());
    if (plugin == nullptr) return false;
    auto get = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(
          reinterpret_cast<void*>(GetProcAddress(dscl, name)));
      return f != nullptr;
    };
    ready = get(wave.Open, "DsclOpen") && get(wave.Close, "DsclClose") && get(wave.Write, "DsclWrite") &&
            get(wave.Prepare, "DsclPrepare") && get(wave.Unprepare, "DsclUnprepare") &&
            get(wave.Pause, "DsclPause") && get(wave.Restart, "DsclRestart") &&
            get(wave.Reset, "DsclReset") && get(wave.GetID, "DsclGetID") &&
            get(wave.GetPosition, "DsclGetPosition") && get(wave.SetVolume, "DsclSetVolume") &&
            get(wave.BreakLoop, "DsclBreakLoop") && get(wave.ErrorTextW, "DsclErrorTextW") &&
            get(wave.ErrorTextA, "DsclErrorTextA");
    return ready;
  }

  // The device's heartbeat, as its audio drive keeps it fresh.
  void Beat() { block->dwDeviceTick = GetTickCount(); }

  // One device batch: the clock moves by `frames`, then the device event is set.
  void Batch(uint32_t frames, bool playing, uint32_t pos) {
    Win32LinkSys sys(link);
    CLOCKREC value = block->sDeviceClock;
    value.nPos = pos;
    value.nFrames = frames;
    value.nTotalFrames += frames;
    value.dwFlags = playing ? kClockPlaying : 0;
    UpdateDeviceClock(sys, *block, value);
    Beat();
  }

  vst2::AEffect* NewEffect() {
    auto entry =
        reinterpret_cast<vst2::EntryProc>(reinterpret_cast<void*>(GetProcAddress(plugin, "VSTPluginMain")));
    return entry != nullptr ? entry(&NullHost) : nullptr;
  }
};

inline WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels = 2, uint16_t bits = 16) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

}  // namespace q3t::capture::test
