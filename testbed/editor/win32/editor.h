// The simulated editor's session: one project, its hosted effects, its windows and its audio.
// Runs on the GUI thread, except Render, which the audio module calls on its audio thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "testbed/editor/core/options.h"
#include "testbed/editor/core/project.h"
#include "testbed/editor/dscl/dscl.h"
#include "testbed/editor/win32/registry.h"
#include "testbed/editor/win32/vst_host.h"
#include "testbed/editor/win32/editor_windows.h"

namespace q3t::testbed {

struct PlayOutcome {
  bool started = false;
  DsclStreamResult result{};
};

class Editor {
 public:
  Editor(HINSTANCE instance, unsigned generation, Options options);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Runs the command line's script; false when the run should end with a failure code.
  bool RunScript();
  // Message loop until the frame closes.
  int Loop();
  // Suspends and closes every effect and unloads the modules (idempotent).
  void CloseProject();

 private:
  bool OpenProject(const std::wstring& path);
  bool Insert(int target, const std::string& dll, const std::vector<float>* restore);
  bool SaveProject(const std::wstring& path);
  void Play(double seconds);
  void WriteReport(const std::wstring& path);
  void PumpUntilStreamEnds();
  static void __cdecl RenderThunk(void* context, int16_t* pcm, uint32_t frames, uint32_t songFrame);
  void Render(int16_t* pcm, uint32_t frames, uint32_t songFrame);

  HINSTANCE instance_;
  unsigned generation_;
  Options options_;
  EditorSettings settings_;
  int blockFrames_;
  int tracks_ = 1;
  bool closed_ = false;  // the project was closed (frame closed or end of run)
  std::wstring projectName_ = L"Untitled";
  VstHost host_;
  EditorWindows windows_;
  std::vector<std::unique_ptr<HostedEffect>> effects_;
  std::vector<std::wstring> failures_;
  PlayOutcome play_;
  std::string controls_;  // results of the device control queries during the last play
  std::atomic<uint32_t> impulses_{0};  // master output frames that are not silent, this play
  // Audio thread scratch, sized at play start.
  std::vector<float> mixL_, mixR_, trackL_, trackR_, fxL_, fxR_;
};

}  // namespace q3t::testbed
