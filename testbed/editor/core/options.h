// The simulated editor's command line: what a test (or a person) asks it to do in one run.
#pragma once

#include <string>
#include <vector>

namespace q3t::testbed {

inline constexpr int kMaxRenderCostMs = 10000;  // --render-cost: ten times slower than real time per track

struct InsertRequest {
  std::wstring target;  // "master" or a track number; checked against the project once it is known
  std::string dll;      // a file of the plug-in folder, or "@" and a name from the plug-in list
};

struct ParamRequest {
  int instance = 0;  // 1-based, in the project's insert order
  int index = 0;
  float value = 0;
};

struct Options {
  bool help = false;
  std::wstring project;  // --project FILE: open this project at start
  int tracks = 0;        // --tracks N: a new project with N tracks (0: not given)
  std::vector<InsertRequest> inserts;
  std::vector<ParamRequest> params;
  std::wstring save;             // --save FILE
  double playSeconds = 0;        // --play-seconds S
  int blockFrames = 0;           // --block FRAMES (0: the default)
  int buffers = 0;               // --buffers N (0: the default)
  bool exitAfter = false;        // --exit-after
  std::wstring report;           // --report FILE
  std::wstring pluginsDir;       // --plugins-dir DIR: this run's plug-in folder, instead of the registry's
  bool registerPaths = false;    // --register: write ROOT_PATH and VST_PLUGINS_PATH
  int sampleRate = 0;            // --sample-rate HZ: write the editor's SampleRate setting
  int playWait = -1;             // --play-wait MS: write the editor's PlayWait setting
  std::wstring readyEvent;       // --ready-event NAME: set this named event once the script has run
  std::vector<int> showEditors;  // --show-editor I: open instance I's plug-in window (1-based)
  std::wstring editorShot;       // --editor-shot FILE: the first shown plug-in window as a BMP file
  std::wstring song;             // --song FILE.vsqx: the score (master track and tracks) the editor plays
  int frameForm = 1;             // --frame-form 1|2|3: the main frame's class (see EditorWindows)
  int freezeStartMs = 0;  // --freeze-at-start MS: the GUI thread stops answering for MS once the script ran
  int freezeMs = 0;       // --freeze-after-play MS: the GUI thread stops answering for MS after a play
  bool answerMessages = false;  // --answer-messages: press OK on every message box (unattended runs)
  bool floatingBar = false;     // --floating-bar: the transport bar floats; the frame's bar is another
  std::wstring record;          // --record FILE: everything written to wave-out, as a 16-bit WAV
  std::wstring start;           // --start M:B:T: the position shown at start (default 1:1:0)
  int renderCostMs = 0;         // --render-cost MS: each track's synthesis time per second of audio
};

// Parses the arguments after the program name. On failure returns false with a one-line reason.
bool ParseOptions(const std::vector<std::wstring>& args, Options& out, std::wstring& error);

// The text --help shows.
const wchar_t* UsageText();

}  // namespace q3t::testbed
