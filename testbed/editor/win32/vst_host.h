// The editor as a VST 2 host: loads effect modules from its plug-in folder, creates instances and
// drives them with the calls a VST 2.4 host makes, in the usual order: open, set sample rate, set
// block size, (parameters restored), mains on; processReplacing per block; mains off, close.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "testbed/editor/win32/vst2_host_abi.h"

namespace q3t::testbed {

struct HostedEffect {
  vst::AEffect* effect = nullptr;
  std::string dll;
  int target = 1;  // track number, or 0 for the master
  bool mainsOn = false;
};

struct PluginModule {
  std::string dll;
  HMODULE module = nullptr;
  vst::EntryProc entry = nullptr;
};

class VstHost {
 public:
  VstHost(int sampleRate, int blockFrames);
  ~VstHost();
  VstHost(const VstHost&) = delete;
  VstHost& operator=(const VstHost&) = delete;

  // Before the first instance is created.
  void SetFormat(int sampleRate, int blockFrames);
  void SetPluginFolder(std::wstring folder) { folder_ = std::move(folder); }
  const std::wstring& PluginFolder() const { return folder_; }

  // Loads (once) the module and creates, opens and sets up one instance; mains stay off. Null on
  // failure, with the reason in `error`.
  std::unique_ptr<HostedEffect> Create(const std::string& dll, int target, std::wstring& error);
  static void Resume(HostedEffect& fx);
  static void Suspend(HostedEffect& fx);
  // Mains off when on, then close: the effect deletes itself.
  static void Close(HostedEffect& fx);
  // Audio thread.
  static void Process(HostedEffect& fx, float** in, float** out, int frames);

  // Transport state the host callback reports (GetTime).
  void SetSongFrame(double frame, bool playing);

  // Unloads every module (after every instance is closed).
  void UnloadModules();

  const std::vector<PluginModule>& Modules() const { return modules_; }

  static intptr_t __cdecl Callback(vst::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                   void* ptr, float opt);

 private:
  PluginModule* Load(const std::string& dll, std::wstring& error);

  int rate_;
  int block_;
  std::wstring folder_;
  std::vector<PluginModule> modules_;
  vst::VstTimeInfo time_{};
};

}  // namespace q3t::testbed
