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
#include "testbed/editor/core/signal.h"
#include "testbed/editor/core/song.h"
#include "testbed/editor/dscl/dscl.h"
#include "testbed/editor/win32/plugin_window.h"
#include "testbed/editor/win32/registry.h"
#include "testbed/editor/win32/vst_host.h"
#include "testbed/editor/win32/editor_windows.h"
#include "testbed/editor/win32/transport_bar.h"

namespace q3t::testbed {

struct PlayOutcome {
  bool started = false;
  DsclStreamResult result{};
};

// One stretch of playback: from a start position until a stop, a locate or the stream's end.
struct PlayRun {
  int64_t startTick = 0;     // absolute editor ticks
  int64_t startSample = 0;   // song sample of the first frame written
  uint64_t recordFrame = 0;  // where its first frame sits in the --record file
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
  // The transport, GUI thread: the play and stop buttons, the position entry and the display timer.
  void StartPlay(uint32_t totalFrames);
  void StopPlay();
  void Locate(const std::wstring& entry);
  void OnTimer();
  void ShowPosition(int64_t tick);
  static void CALLBACK TimerThunk(HWND, UINT, UINT_PTR, DWORD);
  void WriteRecord();
  void WriteReport(const std::wstring& path);
  // --show-editor: the plug-in windows (testbed/editor/win32/plugin_window.cpp).
  bool ShowPluginWindows();
  void PumpUntilStreamEnds();
  static void __cdecl RenderThunk(void* context, int16_t* pcm, uint32_t frames, uint32_t streamFrame);
  void Render(int16_t* pcm, uint32_t frames, uint32_t streamFrame);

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
  TransportBar bar_;
  std::unique_ptr<SongTimeline> timeline_;
  std::unique_ptr<SongSignal> signal_;
  UINT_PTR timer_ = 0;
  bool playing_ = false;         // a stream was started and not yet stopped
  int64_t positionTick_ = 0;     // where the transport stands (absolute editor ticks)
  int64_t playStartSample_ = 0;  // read by the audio thread; written only while no stream runs
  std::vector<PlayRun> runs_;
  std::vector<int16_t> recorded_;  // audio thread while a stream runs; GUI thread otherwise
  bool finalReportWritten_ = false;
  std::vector<std::unique_ptr<HostedEffect>> effects_;
  std::vector<std::unique_ptr<PluginWindow>> pluginWindows_;  // closed before the effects
  std::vector<std::wstring> failures_;
  PlayOutcome play_;
  std::string controls_;               // results of the device control queries during the last play
  std::atomic<uint32_t> impulses_{0};  // master output frames that are not silent, this play
  std::atomic<bool> stopping_{false};  // set by StopPlay: a rendering cost still being waited out ends
  // Audio thread scratch, sized at play start.
  std::vector<float> mixL_, mixR_, trackL_, trackR_, fxL_, fxR_;
};

}  // namespace q3t::testbed
