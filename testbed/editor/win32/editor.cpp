/*
 * Runs one editor session: it applies the command-line options, opens windows, loads a project's
 * effects, plays a test song through them and writes a report. RunScript does this in a fixed
 * order, and Loop then serves messages until the program quits. StartPlay fills the state that the
 * audio thread reads in Render, and StopPlay ends the stream before the GUI thread moves the
 * position. The effect list, mix buffers and recording are shared between the two threads without
 * a lock, so the order of starting, stopping and closing matters. CloseProject takes everything
 * down, audio first and plug-in modules after their effects.
 */
#include "testbed/editor/win32/editor.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "interfaces/vocaloid/editor_surface.h"
#include "testbed/editor/core/signal.h"
#include "testbed/editor/win32/imports.h"
#include "testbed/editor/win32/log.h"
#include "testbed/editor/win32/message_watch.h"
#include "testbed/editor/win32/plugin_list.h"

namespace q3t::testbed {
namespace {

// At 44100 Hz a block of 4410 frames lasts 100 ms, so the four default buffers hold 0.4 s of
// sound.
constexpr int kDefaultBlockFrames = 4410;
constexpr uint32_t kDefaultBuffers = 4;
constexpr UINT kDisplayIntervalMs = 20;
// Caps the memory that recorded_ can take: at 44100 Hz, 600 s of stereo is 52,920,000 samples, or
// about 106 MB.
constexpr size_t kMaxRecordSeconds = 600;
Editor* g_editor = nullptr;  // the one session, for the window-less display timer

// Takes either kind of slash as separator; a path that ends in one gives an empty name.
std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A relative path is resolved against the current directory first. GetFullPathNameW points name at
// the file part inside full, and leaves it null when the path ends in a separator. A result of
// MAX_PATH or more means the buffer was too small, and that too gives an empty folder.
std::wstring FolderOf(const std::wstring& path) {
  wchar_t full[MAX_PATH] = {};
  wchar_t* name = nullptr;
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, &name);
  if (n == 0 || n >= MAX_PATH || name == nullptr || name == full) return {};
  name[-1] = 0;  // the separator before the file name
  return full;
}

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  size_t slash = p.find_last_of(L'\\');
  return slash == std::wstring::npos ? p : p.substr(0, slash);
}

// The first call measures and the second converts. Passing the length keeps the terminator out of
// the result, but a length of 0 is an error to WideCharToMultiByte, so empty text returns early.
std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n =
      WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Line breaks shown as \n and \r so that one report entry stays on one line.
std::string OneLine(const std::wstring& w) {
  std::string out;
  // Scanning bytes is enough, since in UTF-8 a byte of a multi-byte character never equals a line
  // break.
  for (char c : Utf8(w)) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

bool ReadWholeFile(const std::wstring& path, std::string& out) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    Log(L"cannot open %ls: %lu", path.c_str(), GetLastError());
    return false;
  }
  LARGE_INTEGER size{};
  // Files of 64 MiB or more are refused before memory is taken for them. This also keeps the size
  // within the DWORD that ReadFile takes.
  bool ok = GetFileSizeEx(f, &size) && size.QuadPart < (64 << 20);
  if (ok) {
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file counts as read without a call to ReadFile; otherwise a short read is a
    // failure.
    ok = out.empty() ||
         (ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) && got == out.size());
  }
  if (!ok) Log(L"cannot read %ls: %lu", path.c_str(), GetLastError());
  CloseHandle(f);
  return ok;
}

// CREATE_ALWAYS empties an existing file before the new data goes in, so a write that fails
// afterwards has already cost the old content.
bool WriteWholeFile(const std::wstring& path, const std::string& data) {
  HANDLE f =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    Log(L"cannot create %ls: %lu", path.c_str(), GetLastError());
    return false;
  }
  DWORD put = 0;
  bool ok = WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) && put == data.size();
  if (!ok) Log(L"cannot write %ls: %lu", path.c_str(), GetLastError());
  CloseHandle(f);
  return ok;
}

// Each 32-bit half of the version holds two numbers, so 0x00010002 prints as 1.2. The info pointer
// refers into data, which must stay alive until the text is formatted.
std::string ProductVersionOfExe() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return "none";
  std::vector<char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || info == nullptr)
    return "none";
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwProductVersionMS >> 16,
                info->dwProductVersionMS & 0xFFFF, info->dwProductVersionLS >> 16,
                info->dwProductVersionLS & 0xFFFF);
  return text;
}

// Audio thread: waits out the synthesis time until the performance counter reaches `due`, or until
// the transport stops the stream (so a stop on the GUI thread never waits for a block's synthesis).
// Sleeps in slices of at most 10 ms while more than a millisecond is left, then yields, so the time
// is kept to well under 1 ms.
void WaitUntil(int64_t due, const std::atomic<bool>& stopping) {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  // A relaxed load will do, as the flag only ends the wait and no other data is read on the
  // strength of it.
  while (!stopping.load(std::memory_order_relaxed)) {
    QueryPerformanceCounter(&now);
    const int64_t left = due - now.QuadPart;
    if (left <= 0) return;
    // With 25 ms left this sleeps 10 ms and looks again; with 1.5 ms left, ms is 1 and Sleep(0)
    // just yields. A due time already past returns at once, so a late block is not delayed
    // further.
    const int64_t ms = left * 1000 / frequency.QuadPart;
    Sleep(ms > 1 ? static_cast<DWORD>(std::min<int64_t>(ms - 1, 10)) : 0);
  }
}

}  // namespace

// The initialisers read options_, not the parameter, which has been moved from. Members are
// initialised in the order the class declares them, so options_, settings_ and blockFrames_ must
// be declared before host_.
Editor::Editor(HINSTANCE instance, unsigned generation, Options options)
    : instance_(instance),
      generation_(generation),
      options_(std::move(options)),
      settings_(ReadEditorSettings(generation)),
      blockFrames_(options_.blockFrames != 0 ? options_.blockFrames : kDefaultBlockFrames),
      host_(settings_.sampleRate, blockFrames_) {}

Editor::~Editor() { CloseProject(); }

// A failed step clears ok but does not end the script, which is why calls stand to the left of "&&
// ok": the other way round, the first failure would skip them. The exception is a session closed
// during playback, which returns early.
bool Editor::RunScript() {
  bool ok = true;
  // Settings first: the editor writes what the user chose, then works with what the registry holds.
  if (options_.sampleRate != 0) ok = WriteSampleRate(generation_, options_.sampleRate) && ok;
  // Zero is a wait the user can ask for, so a negative value stands for "not given".
  if (options_.playWait >= 0) ok = WritePlayWait(generation_, options_.playWait) && ok;
  settings_ = ReadEditorSettings(generation_);
  // The constructor gave host_ the sample rate found before the options were written. It has to
  // get the new one before the first effect is created.
  host_.SetFormat(settings_.sampleRate, blockFrames_);

  // The folder from the options wins over the registry's. The default beside the executable is
  // filled in only when registering, so otherwise the folder can stay empty.
  std::wstring pluginFolder =
      !options_.pluginsDir.empty() ? options_.pluginsDir : ReadPluginFolder(generation_);
  if (options_.registerPaths) {
    if (pluginFolder.empty()) pluginFolder = ExeFolder() + L"\\VSTPlugins";
    ok = RegisterEditor(generation_, ExeFolder(), pluginFolder) && ok;
  }
  host_.SetPluginFolder(pluginFolder);

  const bool scripted = options_.exitAfter || !options_.readyEvent.empty() || options_.answerMessages;
  StartMessageWatch(scripted);
  // Set before the windows are created, because the frame is given this name. A song's name is
  // used only when no project is named.
  if (!options_.project.empty()) projectName_ = FileNameOf(options_.project);
  Song song = DefaultSong(1);
  if (!options_.song.empty()) {
    std::string text, error;
    if (!ReadWholeFile(options_.song, text) || !ParseSongScore(text, song, error)) {
      failures_.push_back(L"song " + options_.song + L": " + std::wstring(error.begin(), error.end()));
      // Whatever a failed parse left in song is dropped, so timeline and signal still get a usable
      // song.
      song = DefaultSong(1);
      ok = false;
    } else {
      tracks_ = song.tracks;
      if (options_.project.empty()) projectName_ = FileNameOf(options_.song);
    }
  }
  // The signal is built from the timeline. Both must exist before the windows, since ShowPosition
  // and the transport bar's callbacks use the timeline.
  timeline_ = std::make_unique<SongTimeline>(song);
  signal_ = std::make_unique<SongSignal>(*timeline_, static_cast<uint32_t>(settings_.sampleRate));
  positionTick_ = timeline_->songStartTick();
  if (!options_.start.empty()) {
    int m = 1, b = 1;
    int64_t t = 0;
    if (ParsePositionEntry(Utf8(options_.start), m, b, t)) {
      positionTick_ = timeline_->FromMbt(m, b, t);
    } else {
      failures_.push_back(L"start " + options_.start + L": not m:b:t");
      ok = false;
    }
  }
  // The transport bar is not attempted when the windows fail, as it needs their frame. The
  // callbacks hold a bare this, so the Editor must outlive the windows.
  if (!CreateEditorWindows(
          instance_, generation_, static_cast<FrameForm>(options_.frameForm), projectName_,
          [this] { CloseProject(); }, !scripted, windows_) ||
      !CreateTransportBar(
          instance_, windows_.frame, options_.floatingBar ? BarPlacement::kFloating : BarPlacement::kFrame,
          {[this] { StartPlay(0); }, [this] { StopPlay(); }, [this](const std::wstring& e) { Locate(e); }},
          bar_)) {
    failures_.push_back(L"windows: not all created");
    ok = false;
  }
  ShowPosition(positionTick_);
  g_editor = this;
  // With no window given, Windows picks the timer's id, which KillTimer needs later. Ticks arrive
  // only while this thread dispatches messages, so the displays stand still during a Sleep here.
  timer_ = SetTimer(nullptr, 0, kDisplayIntervalMs, &Editor::TimerThunk);

  if (!options_.project.empty()) {
    ok = OpenProject(options_.project) && ok;
  } else if (options_.tracks != 0) {
    // An option can raise the song's track count but not lower it: a song of 3 tracks with
    // --tracks 2 keeps 3. The count must be settled before the inserts, whose targets are checked
    // against it.
    tracks_ = std::max(tracks_, options_.tracks);
  }
  // These effects follow those of the project, so after a project with two effects the first
  // insert is instance 3.
  for (const InsertRequest& r : options_.inserts) {
    int target = ParseTarget(Utf8(r.target), tracks_);
    if (target < 0) {
      failures_.push_back(L"insert " + r.target + L": no such track");
      ok = false;
      continue;
    }
    ok = Insert(target, r.dll, nullptr) && ok;
  }
  for (const ParamRequest& p : options_.params) {
    // Instances count from 1 in the order of effects_, the same numbers the report prints.
    if (p.instance < 1 || static_cast<size_t>(p.instance) > effects_.size() ||
        p.index >= effects_[static_cast<size_t>(p.instance) - 1]->effect->numParams) {
      failures_.push_back(L"set-param " + std::to_wstring(p.instance) + L"," + std::to_wstring(p.index) +
                          L": no such parameter");
      ok = false;
      continue;
    }
    vst::AEffect* e = effects_[static_cast<size_t>(p.instance) - 1]->effect;
    e->setParameter(e, p.index, p.value);
  }
  ok = ShowPluginWindows() && ok;
  if (options_.playSeconds > 0) {
    Play(options_.playSeconds);
    ok = play_.started && play_.result.failedCall == 0 && ok;
  }
  if (closed_) return ok;  // the user closed the editor while it played: the rest of the script is moot
  if (options_.freezeStartMs > 0)
    Sleep(static_cast<DWORD>(options_.freezeStartMs));  // a hung GUI, on request
  // Comes after playback, so the file gets the parameter values the effects hold by then.
  if (!options_.save.empty()) ok = SaveProject(options_.save) && ok;
  if (!options_.editorShot.empty()) {
    if (pluginWindows_.empty() || !SavePluginWindowShot(*pluginWindows_.front(), options_.editorShot)) {
      failures_.push_back(L"editor-shot " + options_.editorShot + L": no plug-in window saved");
      ok = false;
    }
  }
  if (!options_.report.empty()) WriteReport(options_.report);
  // Signalled after the report is written, so that a process waiting on the event can read the
  // file at once.
  if (!options_.readyEvent.empty()) {
    HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, options_.readyEvent.c_str());
    if (ev == nullptr) {
      Log(L"ready event %ls not opened: %lu", options_.readyEvent.c_str(), GetLastError());
      ok = false;
    } else {
      SetEvent(ev);
      CloseHandle(ev);
    }
  }
  return ok;
}

int Editor::Loop() {
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error, and both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The MDI client gets first pick of the keys, or shortcuts such as Ctrl+F4 for its child
    // windows would not work.
    if (windows_.mdiClient != nullptr && TranslateMDISysAccel(windows_.mdiClient, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// Reached from the frame's close callback and again from the destructor. The flag is set before
// any work because StopPlay may show a message box, whose message loop could lead back here; it
// also makes StartPlay refuse from now on.
void Editor::CloseProject() {
  if (closed_) return;
  closed_ = true;
  if (timer_ != 0) KillTimer(nullptr, timer_);
  timer_ = 0;
  StopPlay();
  // StopPlay does nothing when playing_ is clear, so a stream still running in that state is
  // stopped here. Rendering must have ended before the recording is written and the effects are
  // closed.
  if (DsclRunning()) DsclStop(0, &play_.result);
  // A run that stays open (driven from outside) reports at its end, before the effects go.
  if (!options_.report.empty() && !options_.exitAfter) WriteReport(options_.report);
  WriteRecord();
  // Plug-in windows go before the effects they belong to, and the effects before the modules that
  // hold their code.
  for (auto& w : pluginWindows_) ClosePluginWindow(w);
  pluginWindows_.clear();
  for (auto& fx : effects_) VstHost::Close(*fx);
  effects_.clear();
  host_.UnloadModules();
  StopMessageWatch();
}

// The text is parsed in full before the session changes, so a bad file leaves tracks and effects
// as they were. An effect that fails to load is recorded and the rest are still inserted.
bool Editor::OpenProject(const std::wstring& path) {
  std::string text;
  if (!ReadWholeFile(path, text)) {
    failures_.push_back(L"project " + path + L": cannot read");
    return false;
  }
  Project project;
  std::string error;
  if (!ParseProject(text, project, error)) {
    failures_.push_back(L"project " + path + L": " + std::wstring(error.begin(), error.end()));
    return false;
  }
  tracks_ = project.tracks;
  WriteRecentFolder(generation_, FolderOf(path));
  bool ok = true;
  for (const EffectSlot& slot : project.effects) ok = Insert(slot.target, slot.dll, &slot.params) && ok;
  return ok;
}

// A name that starts with @ is looked up in the plug-in list: "@x" searches for "x". A null
// restore leaves a new effect at its own initial values.
bool Editor::Insert(int target, const std::string& dll, const std::vector<float>* restore) {
  std::wstring error;
  std::string file = dll;
  if (!dll.empty() && dll[0] == '@') {
    file = ListedPluginFile(generation_, dll.substr(1));
    if (file.empty()) {
      failures_.push_back(L"insert " + std::wstring(dll.begin(), dll.end()) + L": not in the plug-in list");
      return false;
    }
  }
  std::unique_ptr<HostedEffect> fx = host_.Create(file, target, error);
  if (fx == nullptr) {
    failures_.push_back(L"insert " + std::wstring(dll.begin(), dll.end()) + L": " + error);
    return false;
  }
  if (restore != nullptr) {
    // In index order: effects may commit a group of parameters when its last one arrives.
    int n = fx->effect->numParams;
    // Stops at the shorter of the two counts: 269 saved values for an effect with 100 parameters
    // set 0 to 99 and the rest are ignored. Parameters without a saved value keep what the effect
    // started with.
    for (size_t i = 0; i < restore->size() && static_cast<int>(i) < n; ++i)
      fx->effect->setParameter(fx->effect, static_cast<int32_t>(i), (*restore)[i]);
  }
  // Resumed once its parameters are in place. It joins effects_ last, so a failed insert leaves
  // the list and its numbering untouched.
  VstHost::Resume(*fx);
  effects_.push_back(std::move(fx));
  return true;
}

// Values are read from the running effects rather than from the options or the opened file. Name,
// title and recent folder change only after the write has succeeded.
bool Editor::SaveProject(const std::wstring& path) {
  Project project;
  project.tracks = tracks_;
  for (const auto& fx : effects_) {
    EffectSlot slot;
    slot.target = fx->target;
    slot.dll = fx->dll;
    for (int i = 0; i < fx->effect->numParams; ++i)
      slot.params.push_back(fx->effect->getParameter(fx->effect, i));
    project.effects.push_back(std::move(slot));
  }
  if (!WriteWholeFile(path, SerializeProject(project))) {
    failures_.push_back(L"save " + path + L": cannot write");
    return false;
  }
  projectName_ = FileNameOf(path);
  SetProjectTitle(windows_, generation_, projectName_);
  WriteRecentFolder(generation_, FolderOf(path));
  return true;
}

// Blocks the script until the stream ends while still serving messages; 0.5 s at 44100 Hz is 22050
// frames. The final StopPlay does nothing if the transport was already stopped from the window
// meanwhile.
void Editor::Play(double seconds) {
  StartPlay(static_cast<uint32_t>(std::llround(seconds * settings_.sampleRate)));
  if (!play_.started) return;
  PumpUntilStreamEnds();
  StopPlay();
}

// GUI thread. The editor prepares for PlayWait ms, then opens its stream at the shown position.
void Editor::StartPlay(uint32_t totalFrames) {
  if (playing_ || DsclRunning() || closed_) return;
  if (settings_.playWait > 0) Sleep(static_cast<DWORD>(settings_.playWait));
  const size_t block = static_cast<size_t>(blockFrames_);
  // Sized here so that the audio thread need not allocate them; Render limits its block to this
  // size.
  for (auto* v : {&mixL_, &mixR_, &trackL_, &trackR_, &fxL_, &fxR_}) v->assign(block, 0.0f);
  DsclStreamConfig c{};
  c.sampleRate = static_cast<uint32_t>(settings_.sampleRate);
  c.blockFrames = static_cast<uint32_t>(blockFrames_);
  c.bufferCount = options_.buffers != 0 ? static_cast<uint32_t>(options_.buffers) : kDefaultBuffers;
  c.totalFrames = totalFrames;
  c.startFrame = 0;
  // Negative inside the pre-measures, for example -176400 when two 4/4 measures at 120 BPM precede
  // the song. Stream frames count from 0 in every run, so Render adds this offset to find its
  // place in the song.
  playStartSample_ = timeline_->ToSample(positionTick_, c.sampleRate);
  // The song frame is unsigned, so the pre-measure area is passed as 0.
  host_.SetSongFrame(static_cast<uint32_t>(std::max<int64_t>(playStartSample_, 0)), true);
  PlayRun run;
  run.startTick = positionTick_;
  run.startSample = playStartSample_;
  // Two samples make a frame. The recording runs on across runs, so this marks where the new one
  // begins in it.
  run.recordFrame = recorded_.size() / 2;
  runs_.push_back(run);
  play_ = PlayOutcome{};
  impulses_ = 0;
  // Must be cleared before DsclStart, as Render may be called before that returns. Left set from
  // the last stop, it would make WaitUntil return at once and the synthesis cost would vanish.
  stopping_ = false;
  play_.started = DsclStart(&c, &Editor::RenderThunk, this);
  if (!play_.started) {
    failures_.push_back(L"play: the audio module did not start");
    return;
  }
  playing_ = true;
  if (options_.freezeMs > 0) Sleep(static_cast<DWORD>(options_.freezeMs));  // a frozen GUI thread, on request
}

// GUI thread. The transport stays where playback had got to.
void Editor::StopPlay() {
  if (!playing_) return;
  // Cleared before anything else, because the message box below runs its own message loop and a
  // timer tick arriving there must not enter this function again.
  playing_ = false;
  const int64_t played = playStartSample_ + DsclFramesDone();
  // Set before DsclStop so that a block waiting out its synthesis time gives up early.
  stopping_ = true;
  DsclStop(0, &play_.result);
  host_.SetSongFrame(0, false);
  if (!runs_.empty()) runs_.back().result = play_.result;
  // After a failure the position stays where the run began. After success the larger tick is kept,
  // so rounding to samples and back cannot move the transport to before its start.
  if (play_.result.failedCall == 0) {
    positionTick_ = std::max(runs_.back().startTick,
                             timeline_->FromSample(played, static_cast<uint32_t>(settings_.sampleRate)));
    ShowPosition(positionTick_);
  } else {
    // What the editor tells its user when its audio device would not play.
    MessageBoxW(windows_.frame, play_.result.errorTextW, L"VOCALOID Editor", MB_OK | MB_ICONERROR);
  }
}

// GUI thread: a position entered in the in-place edit. During playback the editor stops, moves and
// plays on from there with a new stream.
void Editor::Locate(const std::wstring& entry) {
  int m = 1, b = 1;
  int64_t t = 0;
  if (!ParsePositionEntry(Utf8(entry), m, b, t)) {
    Log(L"position entry \"%ls\" ignored", entry.c_str());
    return;
  }
  // Has to be read before StopPlay clears it. The restart passes no frame total, so a length set
  // by the script does not carry over to the new stream.
  const bool wasPlaying = playing_;
  StopPlay();
  positionTick_ = timeline_->FromMbt(m, b, t);
  ShowPosition(positionTick_);
  if (wasPlaying) StartPlay(0);
}

// A timer callback gets no pointer of its own, so the session comes from g_editor, which is set
// before the timer starts.
void CALLBACK Editor::TimerThunk(HWND, UINT, UINT_PTR, DWORD) {
  if (g_editor != nullptr) g_editor->OnTimer();
}

// GUI thread, every 20 ms: the displays follow playback; a stream that ended by itself (its frames
// played, or its device failed) stops the transport.
void Editor::OnTimer() {
  if (!playing_) return;
  if (!DsclRunning()) {
    // Play calls StopPlay itself once its message loop sees the end of the stream. Each start adds
    // to runs_, so from the second run on the timer stops the transport.
    if (options_.playSeconds > 0 && runs_.size() == 1) return;  // the scripted play collects its own end
    StopPlay();
    return;
  }
  const int64_t played = playStartSample_ + DsclFramesDone();
  ShowPosition(std::max(runs_.back().startTick,
                        timeline_->FromSample(played, static_cast<uint32_t>(settings_.sampleRate))));
}

void Editor::ShowPosition(int64_t tick) {
  Mbt p = timeline_->ToMbt(tick);
  ShowText(bar_.position, FormatPosition(p));
  ShowText(bar_.tempo, FormatTempo(timeline_->TempoAt(tick)));
  // SignatureAt counts from 0 at the start of the score, while the shown measure is 1 at the start
  // of the song. With two pre-measures, measure 3 becomes 3 + 2 - 1 = 4.
  ShowText(bar_.signature,
           FormatSignature(timeline_->SignatureAt(p.measure + timeline_->song().preMeasure - 1)));
}

// Builds a WAV file in memory: a 44-byte header, then the samples of all runs one after another.
// The numbers go out lowest byte first as the format requires, and the samples are copied as they
// lie in memory, which matches on Windows.
void Editor::WriteRecord() {
  if (options_.record.empty()) return;
  const uint32_t rate = static_cast<uint32_t>(settings_.sampleRate);
  const uint32_t bytes = static_cast<uint32_t>(recorded_.size() * 2);
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44.
  u32(36 + bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out += "data";
  u32(bytes);
  out.append(reinterpret_cast<const char*>(recorded_.data()), bytes);
  WriteWholeFile(options_.record, out);
}

void Editor::PumpUntilStreamEnds() {
  // The GUI thread keeps serving messages while the audio module plays, as the editor's does.
  controls_.clear();
  while (DsclRunning()) {
    uint32_t results[8];
    // Asked again on each pass until it succeeds once; that first answer is kept for the report.
    if (controls_.empty() && DsclQueryControls(results, 8)) {
      char text[96];
      std::snprintf(text, sizeof text, "%u %u %u %u %u %u %u %u", results[0], results[1], results[2],
                    results[3], results[4], results[5], results[6], results[7]);
      controls_ = text;
    }
    // Wakes for a message or after 10 ms, so the end of the stream is noticed even when no input
    // arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Taking WM_QUIT here would hide it from Loop, so it is posted again. The stream may still
        // be running on return, and the StopPlay in Play then ends it.
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the main loop
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void __cdecl Editor::RenderThunk(void* context, int16_t* pcm, uint32_t frames, uint32_t streamFrame) {
  static_cast<Editor*>(context)->Render(pcm, frames, streamFrame);
}

// Audio thread: each track's signal through its effects in insert order, summed into the master,
// then the master's effects. Every block goes through every effect, as the editor's mixer does.
void Editor::Render(int16_t* pcm, uint32_t frames, uint32_t streamFrame) {
  // The work buffers were sized in StartPlay, and a larger block would run past their end.
  if (frames > mixL_.size()) frames = static_cast<uint32_t>(mixL_.size());
  const int n = static_cast<int>(frames);
  const int64_t songSample = playStartSample_ + streamFrame;
  host_.SetSongFrame(static_cast<uint32_t>(std::max<int64_t>(songSample, 0)), true);
  std::fill(mixL_.begin(), mixL_.begin() + n, 0.0f);
  std::fill(mixR_.begin(), mixR_.begin() + n, 0.0f);
  // Effects write into separate buffers and the result is copied back, so each effect hears the
  // output of the one before it and input and output do not overlap.
  auto runEffects = [&](int target, std::vector<float>& l, std::vector<float>& r) {
    for (auto& fx : effects_) {
      if (fx->target != target) continue;
      float* in[2] = {l.data(), r.data()};
      float* out[2] = {fxL_.data(), fxR_.data()};
      VstHost::Process(*fx, in, out, n);
      std::copy(fxL_.begin(), fxL_.begin() + n, l.begin());
      std::copy(fxR_.begin(), fxR_.begin() + n, r.begin());
    }
  };
  // --render-cost: the tracks are synthesised one after another, track t done t costs after the
  // block began and before its effects see the block (an effect hands each block on as it passes).
  const int64_t cost =
      SynthesisMicros(options_.renderCostMs, frames, static_cast<uint32_t>(settings_.sampleRate));
  LARGE_INTEGER frequency{}, begin{};
  if (cost > 0) {
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
  }
  for (int t = 1; t <= tracks_; ++t) {
    std::fill(trackL_.begin(), trackL_.begin() + n, 0.0f);
    std::fill(trackR_.begin(), trackR_.begin() + n, 0.0f);
    signal_->Render(t, songSample, frames, trackL_.data(), trackR_.data());
    // The due time is counted from the start of the block, not from the previous track, so one
    // late wake-up does not add to the next. With a cost of 3000 microseconds, track 2 is due 6 ms
    // after begin.
    if (cost > 0)
      WaitUntil(begin.QuadPart + static_cast<int64_t>(static_cast<double>(cost) * t *
                                                      static_cast<double>(frequency.QuadPart) / 1e6),
                stopping_);
    runEffects(t, trackL_, trackR_);
    for (int i = 0; i < n; ++i) {
      mixL_[static_cast<size_t>(i)] += trackL_[static_cast<size_t>(i)];
      mixR_[static_cast<size_t>(i)] += trackR_[static_cast<size_t>(i)];
    }
  }
  runEffects(kMasterTarget, mixL_, mixR_);
  // Impulses stand well above the carriers: half the smallest impulse tells them apart.
  const float threshold = TrackImpulse(1) / 2;
  uint32_t loud = 0;
  // A frame counts once even when both channels are loud. The count is taken after the master's
  // effects, so it tells whether the impulses came through the whole chain.
  for (int i = 0; i < n; ++i)
    loud += (mixL_[static_cast<size_t>(i)] >= threshold || mixR_[static_cast<size_t>(i)] >= threshold);
  impulses_.fetch_add(loud, std::memory_order_relaxed);
  ToPcm16(mixL_.data(), mixR_.data(), frames, pcm);
  // A block that would pass the limit is left out whole, so the recording always ends on a full
  // frame.
  if (!options_.record.empty() && recorded_.size() + 2 * size_t{frames} <=
                                      kMaxRecordSeconds * 2 * static_cast<size_t>(settings_.sampleRate))
    recorded_.insert(recorded_.end(), pcm, pcm + 2 * size_t{frames});
}

// Entries are gathered in memory and written in one go. The null checks let it run when windows
// could not be created.
void Editor::WriteReport(const std::wstring& path) {
  std::string out;
  char line[512];
  auto add = [&](const std::string& s) {
    out += s;
    out += '\n';
  };
  add("generation " + std::to_string(generation_));
  add("product-version " + ProductVersionOfExe());
  if (windows_.frame != nullptr) {
    wchar_t title[256] = {};
    GetWindowTextW(windows_.frame, title, 256);
    add("frame " + OneLine(title));
  }
  add("root-path " + OneLine(ReadRootFolder(generation_)));
  add("plugin-folder " + OneLine(host_.PluginFolder()));
  add("sample-rate " + std::to_string(settings_.sampleRate));
  add("play-wait " + std::to_string(settings_.playWait));
  add("tracks " + std::to_string(tracks_));
  for (const std::wstring& f : failures_) add("failure " + OneLine(f));
  for (size_t k = 0; k < effects_.size(); ++k) {
    vst::AEffect* e = effects_[k]->effect;
    char name[256] = {};
    // The call passes no buffer size, so the buffer starts out zeroed and its last byte is forced
    // to zero afterwards.
    e->dispatcher(e, vst::effGetEffectName, 0, 0, name, 0);
    name[255] = 0;
    std::snprintf(
        line, sizeof line, "instance %u target %s dll %s params %d flags 0x%x uniqueid 0x%08x name %s",
        static_cast<unsigned>(k + 1), TargetName(effects_[k]->target).c_str(), effects_[k]->dll.c_str(),
        e->numParams, static_cast<unsigned>(e->flags), static_cast<unsigned>(e->uniqueID), name);
    add(line);
    for (int i = 0; i < e->numParams; ++i) {
      // Nine significant digits are enough to read the same float back.
      std::snprintf(line, sizeof line, "param %u %d %.9g", static_cast<unsigned>(k + 1), i,
                    static_cast<double>(e->getParameter(e, i)));
      add(line);
    }
  }
  wchar_t audioModule[32];
  std::swprintf(audioModule, 32, editor::kAudioModuleFormat, generation_);
  for (const ImportSlot& s : WinmmImportsOf(audioModule)) add("import " + s.name + " " + Utf8(s.holder));
  wchar_t device[64] = {};
  unsigned count = DsclDeviceCount(device, 64);
  add("wave-devices " + std::to_string(count) + " " + OneLine(device));
  // These lines describe the last start only; the play-run lines further down cover every run,
  // failed starts included.
  if (play_.started) {
    const DsclStreamResult& r = play_.result;
    std::snprintf(
        line, sizeof line,
        "play frames %u written %u done %u failed-call %u mmresult %u position-result %u position %u",
        r.framesWritten, r.buffersWritten, r.buffersDone, r.failedCall, r.mmresult, r.positionResult,
        r.positionBytes);
    add(line);
    add("rendered-impulses " + std::to_string(impulses_.load()));
    if (!controls_.empty()) add("controls " + controls_);
    if (r.failedCall != 0) add(std::string("play-error ") + r.errorText);
  }
  if (timeline_ != nullptr) {
    std::snprintf(line, sizeof line, "song pre-measure %d signatures %u tempos %u tracks %d",
                  timeline_->song().preMeasure, static_cast<unsigned>(timeline_->song().signatures.size()),
                  static_cast<unsigned>(timeline_->song().tempos.size()), tracks_);
    add(line);
  }
  // Needs no check of timeline_, since runs_ is filled only by StartPlay, which uses the timeline
  // itself. The record-frame value locates a run in the WAV file: frame 4410 begins at byte 44 +
  // 4410 * 4 = 17684.
  for (const PlayRun& r : runs_) {
    std::snprintf(line, sizeof line,
                  "play-run at %s start-sample %lld record-frame %llu frames %u failed-call %u mmresult %u",
                  FormatPosition(timeline_->ToMbt(r.startTick)).c_str(),
                  static_cast<long long>(r.startSample), static_cast<unsigned long long>(r.recordFrame),
                  r.result.framesWritten, r.result.failedCall, r.result.mmresult);
    add(line);
  }
  if (bar_.position != nullptr) {
    // Read back from the controls themselves, so the report shows what was on screen and not a
    // freshly computed position.
    char pos[64] = {}, tempo[64] = {}, sig[64] = {};
    GetWindowTextA(bar_.position, pos, 64);
    GetWindowTextA(bar_.tempo, tempo, 64);
    GetWindowTextA(bar_.signature, sig, 64);
    std::snprintf(line, sizeof line, "displays %s %s %s", pos, tempo, sig);
    add(line);
  }
  for (const SeenMessage& m : SeenMessages()) add("message " + OneLine(m.caption) + "|" + OneLine(m.text));
  for (const std::wstring& l : LoggedLines()) add("log " + OneLine(l));
  WriteWholeFile(path, out);
}

}  // namespace q3t::testbed
