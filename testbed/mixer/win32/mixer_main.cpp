// q3tmix32.exe / q3tmix64.exe: a simulated ReWire mixer. It does to device modules what the ReWire
// library and a DAW do: finds them in the registry (or takes a path), loads them in this one
// process, asks for their names and channels, opens them with a sample rate, drives audio batches
// on an audio thread while the main thread gives idle calls, follows a transport script and the
// devices' play, stop and reposition requests, records what every requested channel pair received
// into WAV files and logs every event a device emitted, as JSON lines.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "common/link_names.h"
#include "common/linkblock.h"
#include "testbed/mixer/json_line.h"
#include "testbed/mixer/rewire_host.h"
#include "testbed/mixer/runs.h"
#include "testbed/mixer/script.h"
#include "testbed/mixer/transport.h"
#include "testbed/mixer/wav.h"

namespace {

using namespace q3t;
using namespace q3t::mixer;
namespace rw = q3t::mixer::rwh;

#if defined(_WIN64)
constexpr const char* kProgram = "q3tmix64";
#else
constexpr const char* kProgram = "q3tmix32";
#endif

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitLoad = 2, kExitOpen = 3 };

// Length of every requested channel's sample buffer, and so the upper limit that Main accepts for
// --frames and for each entry of --batch-sizes; a longer batch would run past the buffers.
constexpr int32_t kMaxFrames = 8192;
constexpr int32_t kMaxEvents = 256;
// Timeout of RunAudio's wait for the audio thread; each time it passes, the devices get one round
// of idle calls.
constexpr DWORD kIdleIntervalMs = 100;

const char kHelp[] =
    "usage: %s [options] [script items]\n"
    "\n"
    "A simulated ReWire mixer: loads device modules in this process, opens them, drives audio\n"
    "batches on an audio thread and follows a transport script and the devices' requests.\n"
    "\n"
    "devices (opened in the order given):\n"
    "  --device PATH        load a device module file directly (a bus proxy copy serves its bus)\n"
    "  --registered NAME    the device registered as HKLM\\SOFTWARE\\Propellerhead Software\\ReWire\\NAME\n"
    "                       (\"Device Path\", registry view of this program's bitness)\n"
    "  --all-registered     every registered device\n"
    "  --channels LIST      channels requested from the device named just before: all, none,\n"
    "                       default (the device's suggested ones; the default) or e.g. 0-3,6,7\n"
    "  --list               list the registered devices with their names and exit\n"
    "audio:\n"
    "  --rate HZ            sample rate (default 44100)\n"
    "  --frames N           frames per audio batch (default 512, at most 8192)\n"
    "  --realtime           batches at real-time pace (default: as fast as possible)\n"
    "  --batch-sizes LIST   frames of successive batches, cycling (e.g. 512,64,1024,333); each at\n"
    "                       most --frames, which stays the size announced to the devices\n"
    "  --thread-per-device  drive each device from an audio thread of its own, all at once\n"
    "  --tempo-track LIST   the song's tempo track, TICK:BPM,... (e.g. 0:120,245760:90)\n"
    "output:\n"
    "  --out DIR            write DIR\\d<k>_ch<a>-<b>.wav (32-bit float stereo) for every requested\n"
    "                       channel pair of device k (k counts from 0 in the order given)\n"
    "  --runs               write DIR\\d<k>_ch<a>-<b>.runs instead: every frame exactly, each stretch of\n"
    "                       equal frames one line (long sessions)\n"
    "  --log FILE           write the log (JSON lines) to FILE instead of standard output\n"
    "  --log-batches        log every batch (start ticks, play mode, served channels, the call's\n"
    "                       time in microseconds)\n"
    "  --watch-link G       measure the link block of editor generation G (3, 4) while playing: each\n"
    "                       batch line carries the ring's entries in use before the batch (\"ring\"),\n"
    "                       and a \"stats\" line at the end the ring's peak and full batches\n"
    "  --script FILE        read script items from FILE ('#' starts a comment); items given on the\n"
    "                       command line run after them\n"
    "  --answer-prompts retry|cancel  answer every message box a device shows with that button\n"
    "                       (logged as \"prompt\" with its caption and text)\n"
    "  --help               this text\n"
    "\n"
    "script items:\n"
    "  play [TICK]  stop  locate TICK  tempo BPM  sig N/D  run N | run Ns | run Nms  rate HZ\n"
    "  idle  launch  hold  audioinfo FRAMES  realtime  fast\n"
    "  (ticks: 15,360 per quarter note; hold keeps the devices open without audio until a line or\n"
    "  the end of standard input; audioinfo tells the devices of a new largest batch while playing;\n"
    "  realtime and fast switch the pace, as a DAW's export runs faster than real time)\n"
    "\n"
    "log lines: {\"t\":\"start\"|\"device\"|\"open\"|\"transport\"|\"event\"|\"batch\"|\"rate\"|\"launch\"|\n"
    "            \"hold\"|\"prompt\"|\"close\"|\"error\", \"batch\":n, \"ticks\":p, ...}\n"
    "exit status: 0 done, 1 usage error, 2 a device could not be loaded, 3 a device did not open\n"
    "(its status is in the \"open\" line).\n";

// The first call measures and the second fills. The length is passed explicitly, so no terminating
// zero is counted or stored. An empty string returns early because the conversion call treats a
// length of 0 as an error.
std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n =
      WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// ---------------------------------------------------------------- log

class Log {
 public:
  Log() { InitializeCriticalSection(&lock_); }
  ~Log() {
    if (file_ && file_ != stdout) std::fclose(file_);
    DeleteCriticalSection(&lock_);
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  bool Open(const std::string& path) {
    file_ = path.empty() ? stdout : _wfopen(Wide(path).c_str(), L"wb");
    return file_ != nullptr;
  }
  // Main or audio thread. Every line reaches the file at once, so a test can follow a running
  // mixer and a killed one leaves a complete log.
  void Write(const JsonLine& line) {
    // The text is built before the lock is taken, so threads wait on each other only for the write
    // and the flush, and the lines of two threads cannot mix.
    std::string text = line.Finish();
    EnterCriticalSection(&lock_);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
    LeaveCriticalSection(&lock_);
  }

 private:
  CRITICAL_SECTION lock_;
  std::FILE* file_ = nullptr;
};

// ---------------------------------------------------------------- the user at the DAW's prompts

// A device may ask the user something with a message box of its own, shown from a thread of this
// process. With --answer-prompts a watcher logs each such box ("prompt": caption and text) and
// presses the chosen button, as the user would.
struct PromptAnswerer {
  // Shared between Main and the watcher thread. Main fills in log, button and stop before it
  // starts the thread, which then only reads them.
  Log* log = nullptr;
  int button = 0;  // IDRETRY or IDCANCEL
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
};

// Asks with a limit of 1000 ms, so a box whose thread does not answer cannot hold up the watcher;
// the result is then empty. Text beyond 1023 characters is cut.
std::string WindowText(HWND h) {
  wchar_t text[1024] = {};
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000, &n))
    return {};
  return Utf8(text);
}

// EnumWindows callback; p points to the HWND that receives the first match. Returning FALSE ends
// the enumeration there, and with no match the caller's variable keeps its null. The class #32770
// is the one Windows gives to dialogs, message boxes among them.
BOOL CALLBACK FindOwnMessageBox(HWND h, LPARAM p) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  if (pid == GetCurrentProcessId() && std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(h)) {
    *reinterpret_cast<HWND*>(p) = h;
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI AnswerPrompts(void* p) {
  auto* a = static_cast<PromptAnswerer*>(p);
  while (WaitForSingleObject(a->stop, 50) == WAIT_TIMEOUT) {
    HWND box = nullptr;
    EnumWindows(FindOwnMessageBox, reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) continue;
    // A box may be found visible before its texts are set: give it a moment (at most 1 s).
    for (int k = 0; k < 40 && WindowText(GetDlgItem(box, 0xFFFF)).empty(); ++k) {
      if (WaitForSingleObject(a->stop, 25) != WAIT_TIMEOUT) return 0;
    }
    a->log->Write(JsonLine("prompt")
                      .Text("caption", WindowText(box))
                      .Text("text", WindowText(GetDlgItem(box, 0xFFFF)))  // the message box's text
                      .Text("answer", a->button == IDRETRY ? "retry" : "cancel"));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(a->button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, a->button)));
    // One answer per box: wait (at most 2 s) for it to go.
    for (int k = 0; k < 40 && IsWindow(box) && IsWindowVisible(box); ++k) {
      if (WaitForSingleObject(a->stop, 50) != WAIT_TIMEOUT) return 0;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- registry

struct Registered {
  std::string key;
  std::wstring path;
};

// The devices the ReWire library would find: subkeys of its key with a "Device Path" string, in
// the registry view of this process's bitness.
std::vector<Registered> ReadRegistered() {
  // Returns an empty list when the root key cannot be opened, just as when nothing is registered.
  // A subkey that cannot be opened, or whose value is missing, too long or not a plain string, is
  // passed over.
  std::vector<Registered> found;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, rw::kRegistryRoot, 0, KEY_READ, &root) != ERROR_SUCCESS) return found;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Reset for every subkey, because the call replaces the capacity with the length of the name
    // it found.
    DWORD nameChars = 256;
    if (RegEnumKeyExW(root, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(root, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    wchar_t path[MAX_PATH * 4] = {};
    // One character is held back for the terminating zero, since a registry string may be stored
    // without one. With MAX_PATH at 260 the array has 1040 characters; the query may fill 2078 of
    // its 2080 bytes, so the index written below is at most 1039.
    DWORD bytes = sizeof path - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(sub, rw::kDevicePathValue, nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      path[bytes / sizeof(wchar_t)] = 0;
      found.push_back({Utf8(name), path});
    }
    RegCloseKey(sub);
  }
  RegCloseKey(root);
  return found;
}

// ---------------------------------------------------------------- devices

struct Entries {
  // LoadDevice fills these by position from rw::kEntryNames, so the order here must be the order
  // of the names there. A swapped pair would still compile and call the wrong function.
  rw::GetDeviceNameAndVersionFn getDeviceNameAndVersion;
  rw::GetDeviceInfoFn getDeviceInfo;
  rw::OpenDeviceFn openDevice;
  rw::IsCloseOKFn isCloseOK;
  rw::CloseDeviceFn closeDevice;
  rw::DriveAudioFn driveAudio;
  rw::IdleFn idle;
  rw::SetAudioInfoFn setAudioInfo;
  rw::LaunchPanelAppFn launchPanelApp;
  rw::IsPanelAppLaunchedFn isPanelAppLaunched;
  rw::QuitPanelAppFn quitPanelApp;
  rw::GetEventInfoFn getEventInfo;
  rw::GetEventBusInfoFn getEventBusInfo;
  rw::GetEventChannelInfoFn getEventChannelInfo;
  rw::GetEventControllerInfoFn getEventControllerInfo;
  rw::GetEventNoteInfoFn getEventNoteInfo;
};
// Holds the structure to 16 pointers without padding, which the memcpy in LoadDevice depends on.
// It cannot notice a wrong order.
static_assert(sizeof(Entries) == 16 * sizeof(void*));

struct DeviceSpec {
  std::wstring path;
  std::string registeredName;  // set for --registered
  ChannelChoice channels;
};

struct Device {
  size_t order = 0;
  std::wstring path;
  HMODULE module = nullptr;
  Entries entries{};
  std::string name;
  int32_t version = 0;
  std::unique_ptr<rw::DeviceInfo> info;
  int32_t channelCount = 0;
  uint32_t requested[8] = {};
  std::vector<std::vector<float>> buffers;  // one per requested channel, kMaxFrames long
  std::vector<rw::Event> events;
  std::vector<std::unique_ptr<WavWriter>> wavs;  // one per stereo pair with a requested channel
  std::vector<std::unique_ptr<RunWriter>> runs;  // the same with --runs
  // Each device has its own pair of structures, so with --thread-per-device the simultaneous calls
  // share none.
  rw::DriveAudioInput in{};
  rw::DriveAudioOutput out{};
  bool open = false;
};

// Loads the module and resolves all 16 entry points; a single missing one fails the device. On
// failure d.module may still be loaded, and freeing it is the caller's part.
bool LoadDevice(Device& d, Log& log) {
  d.module = LoadLibraryW(d.path.c_str());
  if (!d.module) {
    DWORD error = GetLastError();
    log.Write(
        JsonLine("error").Text("what", "LoadLibrary").Text("path", Utf8(d.path)).Number("error", error));
    std::fprintf(stderr, "%s: cannot load %s (error %lu)\n", kProgram, Utf8(d.path).c_str(),
                 static_cast<unsigned long>(error));
    return false;
  }
  void* addresses[16];
  for (int i = 0; i < 16; ++i) {
    addresses[i] = reinterpret_cast<void*>(GetProcAddress(d.module, rw::kEntryNames[i]));
    if (!addresses[i]) {
      log.Write(JsonLine("error")
                    .Text("what", "GetProcAddress")
                    .Text("path", Utf8(d.path))
                    .Text("entry", rw::kEntryNames[i]));
      std::fprintf(stderr, "%s: %s lacks %s\n", kProgram, Utf8(d.path).c_str(), rw::kEntryNames[i]);
      return false;
    }
  }
  std::memcpy(&d.entries, addresses, sizeof d.entries);
  return true;
}

// Name and information queries, as the library makes them before a device is opened.
void QueryDevice(Device& d, const ChannelChoice& choice, Log& log) {
  char name[rw::kDeviceNameLength + 1] = {};
  d.entries.getDeviceNameAndVersion(&d.version, name);
  d.name = name;
  d.info = std::make_unique<rw::DeviceInfo>();
  std::memset(d.info.get(), 0, sizeof(rw::DeviceInfo));
  d.info->size = sizeof(rw::DeviceInfo);
  d.entries.getDeviceInfo(d.info.get());
  d.info->name[sizeof d.info->name - 1] = 0;
  d.channelCount = d.info->channelCount < 0 ? 0 : d.info->channelCount > 256 ? 256 : d.info->channelCount;

  std::memset(d.requested, 0, sizeof d.requested);
  for (int32_t c = 0; c < d.channelCount; ++c) {
    const uint32_t ch = static_cast<uint32_t>(c);
    bool want = choice.kind == ChannelChoice::kAll ||
                (choice.kind == ChannelChoice::kDefault && rw::TestBit(d.info->defaultChannels, ch)) ||
                (choice.kind == ChannelChoice::kList && rw::TestBit(choice.bits, ch));
    if (want) rw::SetBit(d.requested, ch);
  }
  d.buffers.assign(rw::kMaxChannels, {});
  std::string requested = "[";
  for (uint32_t c = 0; c < rw::kMaxChannels; ++c) {
    if (!rw::TestBit(d.requested, c)) continue;
    d.buffers[c].assign(kMaxFrames, 0.0f);
    if (requested.size() > 1) requested += ',';
    requested += std::to_string(c);
  }
  requested += ']';
  int32_t capacity = d.info->maxEventOutputBufferSize;
  capacity = capacity < 1 ? 16 : capacity > kMaxEvents ? kMaxEvents : capacity;
  d.events.assign(static_cast<size_t>(capacity), rw::Event{});
  d.wavs.clear();
  d.wavs.resize(rw::kMaxChannels / 2);
  d.runs.clear();
  d.runs.resize(rw::kMaxChannels / 2);

  log.Write(JsonLine("device")
                .Number("device", static_cast<int64_t>(d.order))
                .Text("path", Utf8(d.path))
                .Text("name", d.name)
                .Number("version", d.version)
                .Text("infoName", d.info->name)
                .Number("channels", d.info->channelCount)
                .Raw("requested", requested)
                .Number("eventCapacity", capacity));
}

// ---------------------------------------------------------------- the session

struct Options {
  std::vector<DeviceSpec> devices;
  bool allRegistered = false;
  bool list = false;
  bool realtime = false;
  bool logBatches = false;
  bool runs = false;
  int32_t rate = 44100;
  int32_t frames = 512;
  std::vector<int32_t> batchSizes;
  bool threadPerDevice = false;
  std::vector<Transport::TempoChange> tempoTrack;
  std::string outDir;
  std::string logPath;
  std::string scriptPath;
  std::vector<std::string> items;
  int promptButton = 0;          // --answer-prompts: IDRETRY or IDCANCEL; 0 leaves the boxes to a person
  uint32_t watchGeneration = 0;  // --watch-link: the link block measured while playing; 0 none
};

// A measurement, not a DAW's habit: the ring's occupancy of the link block the devices share, read
// (without the link mutex: one aligned word) before every batch. The block is joined once it exists.
class LinkWatch {
 public:
  explicit LinkWatch(uint32_t generation) : generation_(generation) {}
  ~LinkWatch() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
  }
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
  bool enabled() const { return generation_ != 0; }
  // Audio thread: entries in use now, or -1 while there is no block to read.
  int32_t RingCount() {
    if (!enabled()) return -1;
    if (!view_ && !Join()) return -1;
    const int32_t n = static_cast<volatile const q3t::LINKBLOCK*>(view_)->nRingCount;
    if (n > peak_) peak_ = n;
    if (static_cast<uint32_t>(n) >= q3t::kRingSize) ++fullBatches_;
    ++readings_;
    return n;
  }
  int32_t peak() const { return peak_; }
  int64_t fullBatches() const { return fullBatches_; }
  int64_t readings() const { return readings_; }

 private:
  bool Join() {
    // A batch without a block retries at the next; the open call costs little against a batch.
    q3t::LinkNames names;
    q3t::BuildLinkNames(generation_, names);
    mapping_ = OpenFileMappingW(FILE_MAP_READ, FALSE, names.szBlock);
    if (!mapping_) return false;
    view_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, sizeof(q3t::LINKBLOCK));
    if (!view_) {
      CloseHandle(mapping_);
      mapping_ = nullptr;
    }
    return view_ != nullptr;
  }
  uint32_t generation_;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  int32_t peak_ = 0;
  int64_t fullBatches_ = 0;
  int64_t readings_ = 0;
};

struct PendingEvent {
  uint16_t type;
  int32_t ticks;
};

class Session {
 public:
  Session(const Options& o, Log& log)
      : options_(o), log_(log), rate_(o.rate), realtime_(o.realtime), watch_(o.watchGeneration) {
    transport_.SetTempoTrack(o.tempoTrack);
    batchHistogram_.assign(kHistogramBins + 1, 0);  // allocated (and touched) once: no growth later
  }

  // The batches' times (all devices' calls of one batch) and the ring's figures, as one line.
  // The batch times' histogram, 1 us bins up to 100 ms (the last bin holds the longer ones): a
  // session of hours costs the same memory as one of seconds.
  void WriteStats() {
    auto at = [&](double q) {
      if (batchesTimed_ == 0) return 0.0;
      const int64_t want = std::lround(q * static_cast<double>(batchesTimed_ - 1));
      int64_t seen = 0;
      for (size_t b = 0; b < kHistogramBins; ++b) {
        seen += batchHistogram_[b];
        if (seen > want) return static_cast<double>(b + 1);  // the bin's upper edge
      }
      return batchMaxUs_;
    };
    char text[64];
    auto num = [&](double v) {
      std::snprintf(text, sizeof text, "%.1f", v);
      return std::string(text);
    };
    JsonLine line("stats");
    line.Number("batches", batchesTimed_)
        .Raw("batchUsP50", num(at(0.5)))
        .Raw("batchUsP99", num(at(0.99)))
        .Raw("batchUsP999", num(at(0.999)))
        .Raw("batchUsMax", num(batchMaxUs_));
    if (watch_.enabled()) {
      line.Number("ringSize", q3t::kRingSize)
          .Number("ringPeak", watch_.peak())
          .Number("ringFullBatches", watch_.fullBatches())
          .Number("ringReadings", watch_.readings());
    }
    log_.Write(line);
  }

  std::vector<std::unique_ptr<Device>> devices;

  // Main thread: runs the script; audio runs on a thread of its own for each run item.
  void Run(const std::vector<Command>& commands) {
    // Items take effect strictly in order. Transport items only change the state here; the devices
    // learn of it with the next batch, so a script without a run item plays nothing.
    for (const Command& c : commands) {
      switch (c.op) {
        case Op::kPlay:
          transport_.Play(c.hasValue, c.value);
          Note("play", "script");
          break;
        case Op::kStop:
          transport_.Stop();
          Note("stop", "script");
          break;
        case Op::kLocate:
          transport_.Locate(c.value);
          Note("locate", "script");
          break;
        case Op::kTempo:
          transport_.SetTempo(static_cast<int32_t>(c.value));
          Note("tempo", "script");
          break;
        case Op::kSignature:
          transport_.SetSignature(c.numerator, c.denominator);
          Note("sig", "script");
          break;
        case Op::kRate:
          ChangeRate(static_cast<int32_t>(c.value));
          break;
        case Op::kIdle:
          for (auto& d : devices) d->entries.idle();
          break;
        case Op::kLaunch:
          for (auto& d : devices) {
            int32_t status = d->entries.launchPanelApp();
            log_.Write(
                JsonLine("launch").Number("device", static_cast<int64_t>(d->order)).Number("status", status));
          }
          break;
        case Op::kHold:
          Hold();
          break;
        case Op::kRealtime:
        case Op::kFast:
          realtime_ = c.op == Op::kRealtime;
          log_.Write(JsonLine("pace").Number("batch", batch_).Bool("realtime", realtime_));
          break;
        case Op::kAudioInfo: {
          // Only announces the size. The batches go on with the sizes from the options, whatever
          // value is given here.
          rw::AudioInfo info{static_cast<int32_t>(sizeof(rw::AudioInfo)), rate_,
                             static_cast<int32_t>(c.value)};
          for (auto& d : devices) d->entries.setAudioInfo(&info);
          log_.Write(
              JsonLine("audioinfo").Number("batch", batch_).Number("rate", rate_).Number("frames", c.value));
          break;
        }
        case Op::kRunBatches:
          RunAudio(c.value, 0);
          break;
        case Op::kRunMilliseconds:
          // Milliseconds become frames, rounded up: at 44100 Hz, run 1ms gives (44100 + 999) /
          // 1000 = 45 frames. The -1 tells AudioLoop to count frames instead of batches.
          RunAudio(-1, (c.value * rate_ + 999) / 1000);
          break;
      }
    }
  }

  void CloseWavs() {
    for (auto& d : devices) {
      for (auto& w : d->wavs)
        if (w) w->Close();
      for (auto& w : d->runs)
        if (w) w->Close();
    }
  }

 private:
  void Note(const char* action, const char* by) {
    log_.Write(JsonLine("transport")
                   .Number("batch", batch_)
                   .Number("frame", frame_)
                   .Raw("ms", NowMs())
                   .Number("ticks", transport_.positionTicks())
                   .Text("action", action)
                   .Text("by", by)
                   .Bool("playing", transport_.playing())
                   .Number("tempo", transport_.tempo()));
  }

  // The devices stay open with the audio engine stopped until a line (or the end) arrives on
  // standard input.
  void Hold() {
    log_.Write(JsonLine("hold").Number("batch", batch_).Number("ticks", transport_.positionTicks()));
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char ch = 0;
    DWORD n = 0;
    // Read byte by byte, so that what follows the newline stays in the input for a later hold. A
    // missing or closed input, or its end, ends the hold at once.
    while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, &ch, 1, &n, nullptr) && n == 1 && ch != '\n') {
    }
  }

  // A WAV file has a single rate in its header, so the current recordings are finished and later
  // runs write new ones: after the first change d0_ch0-1.wav is followed by d0_ch0-1.1.wav. The
  // devices stay open and are told the rate through setAudioInfo.
  void ChangeRate(int32_t rate) {
    CloseWavs();
    ++wavPart_;
    rate_ = rate;
    rw::AudioInfo info{static_cast<int32_t>(sizeof(rw::AudioInfo)), rate, options_.frames};
    for (auto& d : devices) d->entries.setAudioInfo(&info);
    log_.Write(JsonLine("rate").Number("batch", batch_).Number("rate", rate));
  }

  void OpenWavs() {
    if (options_.outDir.empty()) return;
    for (auto& d : devices) {
      for (uint32_t p = 0; p < rw::kMaxChannels / 2; ++p) {
        if (!rw::TestBit(d->requested, 2 * p) && !rw::TestBit(d->requested, 2 * p + 1)) continue;
        if ((d->wavs[p] && d->wavs[p]->isOpen()) || (d->runs[p] && d->runs[p]->isOpen())) continue;
        const char* ext = options_.runs ? "runs" : "wav";
        char name[64];
        if (wavPart_ == 0) {
          std::snprintf(name, sizeof name, "\\d%u_ch%u-%u.%s", static_cast<unsigned>(d->order), 2 * p,
                        2 * p + 1, ext);
        } else {
          std::snprintf(name, sizeof name, "\\d%u_ch%u-%u.%d.%s", static_cast<unsigned>(d->order), 2 * p,
                        2 * p + 1, wavPart_, ext);
        }
        const std::string file = options_.outDir + name;
        bool opened = false;
        if (options_.runs) {
          d->runs[p] = std::make_unique<RunWriter>();
          opened = d->runs[p]->Open(file, static_cast<uint32_t>(rate_));
        } else {
          d->wavs[p] = std::make_unique<WavWriter>();
          opened = d->wavs[p]->Open(file, static_cast<uint32_t>(rate_));
        }
        if (!opened) {
          std::fprintf(stderr, "%s: cannot write %s\n", kProgram, file.c_str());
          log_.Write(JsonLine("error").Text("what", "open wav").Text("path", file));
        }
      }
    }
  }

  struct AudioJob {
    Session* session;
    int64_t batches;
    int64_t frames;
  };

  static DWORD WINAPI AudioThread(void* p) noexcept {
    auto* job = static_cast<AudioJob*>(p);
    job->session->AudioLoop(job->batches, job->frames);
    return 0;
  }

  // Milliseconds of the performance counter with three decimals, as number text for JsonLine::Raw.
  // At a frequency of 10,000,000 a count of 123,456,789 gives 12345.679.
  static std::string NowMs() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f",
                  static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart));
    return text;
  }

  // One device's own audio thread (--thread-per-device): drives its device once per `go`.
  struct DeviceThread {
    // The two events pass ownership back and forth: AudioLoop writes bt and frames and clears
    // pending before it sets go, then leaves all three alone until done is set.
    Session* session = nullptr;
    Device* device = nullptr;
    HANDLE go = nullptr, done = nullptr, thread = nullptr;
    bool quit = false;
    BatchTransport bt{};
    int32_t frames = 0;
    std::vector<PendingEvent> pending;
  };
  static DWORD WINAPI DeviceThreadMain(void* p) noexcept {
    auto* t = static_cast<DeviceThread*>(p);
    for (;;) {
      WaitForSingleObject(t->go, INFINITE);
      if (t->quit) return 0;
      t->session->DriveOne(*t->device, t->bt, t->frames, t->pending);
      SetEvent(t->done);
    }
  }

  // Starts the audio thread for `batches` batches (or, when negative, until `frames` frames have
  // run) and gives the devices their idle calls from this (the main) thread until it is done.
  void RunAudio(int64_t batches, int64_t frames) {
    OpenWavs();
    AudioJob job{this, batches, frames};
    HANDLE thread = CreateThread(nullptr, 0, AudioThread, &job, 0, nullptr);
    if (!thread) {
      std::fprintf(stderr, "%s: CreateThread failed for the audio thread (error %lu)\n", kProgram,
                   static_cast<unsigned long>(GetLastError()));
      AudioLoop(batches, frames);
      return;
    }
    // The wait returns as soon as the audio thread ends, so a run shorter than 100 ms gives no
    // idle call at all.
    while (WaitForSingleObject(thread, kIdleIntervalMs) == WAIT_TIMEOUT)
      for (auto& d : devices) d->entries.idle();
    CloseHandle(thread);
  }

  // Audio thread.
  void AudioLoop(int64_t batches, int64_t frameTarget) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    std::vector<std::unique_ptr<DeviceThread>> threads;
    if (options_.threadPerDevice) {
      for (auto& d : devices) {
        auto t = std::make_unique<DeviceThread>();
        t->session = this;
        t->device = d.get();
        t->go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        t->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        t->thread = CreateThread(nullptr, 0, DeviceThreadMain, t.get(), 0, nullptr);
        threads.push_back(std::move(t));
      }
    }
    int64_t ran = 0;  // frames of this run
    for (int64_t k = 0; batches < 0 ? ran < frameTarget : k < batches; ++k) {
      const int32_t frames =
          options_.batchSizes.empty()
              ? options_.frames
              : options_.batchSizes[static_cast<size_t>(batch_) % options_.batchSizes.size()];
      BatchTransport bt = transport_.Begin();
      std::vector<PendingEvent> pending;
      ring_ = watch_.RingCount();
      LARGE_INTEGER batchStart, batchEnd;
      QueryPerformanceCounter(&batchStart);
      if (threads.empty()) {
        for (auto& d : devices) DriveOne(*d, bt, frames, pending);
      } else {
        // Every device on its own thread, all at once, as some mixers do.
        for (auto& t : threads) {
          t->bt = bt;
          t->frames = frames;
          t->pending.clear();
          SetEvent(t->go);
        }
        for (auto& t : threads) {
          WaitForSingleObject(t->done, INFINITE);
          pending.insert(pending.end(), t->pending.begin(), t->pending.end());
        }
      }
      QueryPerformanceCounter(&batchEnd);
      TimeBatch(static_cast<double>(batchEnd.QuadPart - batchStart.QuadPart) * 1e6 /
                static_cast<double>(frequency.QuadPart));
      transport_.Advance(frames, rate_);
      ++batch_;
      frame_ += frames;
      ran += frames;
      // The DAW acts on the devices' requests at its next batch.
      for (const PendingEvent& e : pending) {
        if (e.type == rw::kEventRepositionRequest) {
          transport_.Locate(e.ticks);
          Note("locate", "device");
        } else if (e.type == rw::kEventPlayRequest && !transport_.playing()) {
          transport_.Play(false, 0);
          Note("play", "device");
        } else if (e.type == rw::kEventStopRequest && transport_.playing()) {
          transport_.Stop();
          Note("stop", "device");
        }
      }
      if (realtime_) {
        const int64_t due = start.QuadPart + ran * frequency.QuadPart / rate_;
        for (;;) {
          QueryPerformanceCounter(&now);
          const int64_t left = due - now.QuadPart;
          if (left <= 0) break;
          const int64_t ms = left * 1000 / frequency.QuadPart;
          Sleep(ms > 1 ? static_cast<DWORD>(ms - 1) : 0);
        }
      } else {
        QueryPerformanceCounter(&start);  // a later switch to real time counts from here
        start.QuadPart -= ran * frequency.QuadPart / rate_;
      }
    }
    for (auto& t : threads) {
      t->quit = true;
      SetEvent(t->go);
      WaitForSingleObject(t->thread, INFINITE);
      CloseHandle(t->thread);
      CloseHandle(t->go);
      CloseHandle(t->done);
    }
  }

  // Audio thread: one batch's time into the histogram.
  void TimeBatch(double us) {
    const size_t bin = us < static_cast<double>(kHistogramBins) ? static_cast<size_t>(us) : kHistogramBins;
    ++batchHistogram_[bin];
    ++batchesTimed_;
    if (us > batchMaxUs_) batchMaxUs_ = us;
  }

  // Audio thread: one DriveAudio call and what the mixer makes of its result.
  void DriveOne(Device& d, const BatchTransport& bt, int32_t frames, std::vector<PendingEvent>& pending) {
    rw::DriveAudioInput& in = d.in;
    std::memset(&in, 0, sizeof in);
    in.size = sizeof in;
    in.eventsIn.size = sizeof in.eventsIn;
    in.eventsIn.eventSize = sizeof(rw::Event);
    std::memcpy(in.requestedChannels, d.requested, sizeof in.requestedChannels);
    for (uint32_t c = 0; c < rw::kMaxChannels; ++c)
      in.channelBuffers[c] = rw::TestBit(d.requested, c) ? d.buffers[c].data() : nullptr;
    in.batchStartTicks = bt.startTicks;
    in.frames = frames;
    in.playMode = bt.playMode;
    in.tempo = bt.tempo;
    in.signatureNumerator = bt.numerator;
    in.signatureDenominator = bt.denominator;

    rw::DriveAudioOutput& out = d.out;
    std::memset(&out, 0, sizeof out);
    out.size = sizeof out;
    out.eventsOut.size = sizeof out.eventsOut;
    out.eventsOut.eventSize = sizeof(rw::Event);
    out.eventsOut.count = 0;
    out.eventsOut.capacity = static_cast<int32_t>(d.events.size());
    out.eventsOut.events = d.events.data();
    std::memset(d.events.data(), 0, d.events.size() * sizeof(rw::Event));

    LARGE_INTEGER callStart, callEnd, callFrequency;
    QueryPerformanceCounter(&callStart);
    d.entries.driveAudio(&in, &out);
    QueryPerformanceCounter(&callEnd);
    QueryPerformanceFrequency(&callFrequency);
    char callMs[32];
    std::snprintf(callMs, sizeof callMs, "%.3f",
                  static_cast<double>(callEnd.QuadPart - callStart.QuadPart) * 1000.0 /
                      static_cast<double>(callFrequency.QuadPart));

    // What a requested channel that was not served carries counts as silence.
    for (uint32_t p = 0; p < rw::kMaxChannels / 2; ++p) {
      WavWriter* w = d.wavs[p].get();
      RunWriter* rr = d.runs[p].get();
      if ((!w || !w->isOpen()) && (!rr || !rr->isOpen())) continue;
      const float* left = rw::TestBit(d.requested, 2 * p) && rw::TestBit(out.servedChannels, 2 * p)
                              ? d.buffers[2 * p].data()
                              : nullptr;
      const float* right = rw::TestBit(d.requested, 2 * p + 1) && rw::TestBit(out.servedChannels, 2 * p + 1)
                               ? d.buffers[2 * p + 1].data()
                               : nullptr;
      if (w && w->isOpen()) w->Append(left, right, static_cast<uint32_t>(frames));
      if (rr && rr->isOpen()) rr->Append(left, right, static_cast<uint32_t>(frames));
    }

    if (options_.logBatches) {
      std::string served = "[";
      for (uint32_t c = 0; c < rw::kMaxChannels; ++c) {
        if (!rw::TestBit(out.servedChannels, c)) continue;
        if (served.size() > 1) served += ',';
        served += std::to_string(c);
      }
      served += ']';
      char us[32];
      std::snprintf(us, sizeof us, "%.1f",
                    static_cast<double>(callEnd.QuadPart - callStart.QuadPart) * 1e6 /
                        static_cast<double>(callFrequency.QuadPart));
      JsonLine line("batch");
      line.Number("batch", batch_)
          .Number("frame", frame_)
          .Raw("ms", NowMs())
          .Number("device", static_cast<int64_t>(d.order))
          .Number("ticks", bt.startTicks)
          .Number("mode", bt.playMode)
          .Number("tempo", bt.tempo)
          .Number("frames", frames)
          .Raw("served", served)
          .Raw("callMs", callMs)
          .Raw("us", us);
      if (ring_ >= 0) line.Number("ring", ring_);
      log_.Write(line);
    }

    // The event count comes from the device: never read past the buffer the mixer gave.
    int32_t count = out.eventsOut.count;
    if (count < 0) count = 0;
    if (count > static_cast<int32_t>(d.events.size())) count = static_cast<int32_t>(d.events.size());
    for (int32_t i = 0; i < count; ++i) {
      const rw::Event& e = d.events[static_cast<size_t>(i)];
      const int32_t pos = static_cast<int32_t>(e.data[0]);
      const char* what = e.type == rw::kEventRepositionRequest ? "reposition"
                         : e.type == rw::kEventPlayRequest     ? "play"
                         : e.type == rw::kEventStopRequest     ? "stop"
                                                               : "other";
      JsonLine line("event");
      line.Number("batch", batch_)
          .Number("device", static_cast<int64_t>(d.order))
          .Number("ticks", bt.startTicks);
      line.Number("type", e.type).Text("event", what);
      if (e.type == rw::kEventRepositionRequest) line.Number("pos", pos);
      log_.Write(line);
      pending.push_back({e.type, pos});
    }
  }

  const Options& options_;
  Log& log_;
  Transport transport_;
  int32_t rate_;
  int64_t batch_ = 0;
  int64_t frame_ = 0;  // frames run since the start: where the next batch begins in the recordings
  bool realtime_ = false;
  int wavPart_ = 0;
  LinkWatch watch_;
  int32_t ring_ = -1;  // the ring's entries in use before this batch (--watch-link)
  static constexpr size_t kHistogramBins = 100000;
  std::vector<uint32_t> batchHistogram_;  // every batch's time, all devices' calls (audio thread)
  int64_t batchesTimed_ = 0;
  double batchMaxUs_ = 0;
};

// ---------------------------------------------------------------- command line

bool ReadFile(const std::string& path, std::string& text) {
  std::FILE* f = _wfopen(Wide(path).c_str(), L"rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return true;
}

// Accepts the text only if all of it is one decimal number within lo to hi: 512x fails at the x,
// and an empty string fails too. On failure out keeps its value.
bool ParseInt(const std::string& s, int32_t lo, int32_t hi, int32_t& out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < lo || v > hi) return false;
  out = static_cast<int32_t>(v);
  return true;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, message.c_str());
  return kExitUsage;
}

int Main(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h" || a == "/?") {
      std::printf(kHelp, kProgram);
      return kExitOk;
    } else if (a == "--device") {
      if (!value(v)) return Usage("--device needs a path");
      o.devices.push_back({Wide(v), "", {}});
    } else if (a == "--registered") {
      if (!value(v)) return Usage("--registered needs a name");
      o.devices.push_back({L"", v, {}});
    } else if (a == "--all-registered") {
      o.allRegistered = true;
    } else if (a == "--channels") {
      if (!value(v)) return Usage("--channels needs a list");
      if (o.devices.empty()) return Usage("--channels belongs after the device it is for");
      if (!ParseChannelChoice(v, o.devices.back().channels)) return Usage("bad channel list: " + v);
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--rate") {
      if (!value(v) || !ParseInt(v, 1, 1000000, o.rate)) return Usage("--rate needs a sample rate in Hz");
    } else if (a == "--frames") {
      if (!value(v) || !ParseInt(v, 1, kMaxFrames, o.frames)) return Usage("--frames needs 1 to 8192");
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--thread-per-device") {
      o.threadPerDevice = true;
    } else if (a == "--batch-sizes") {
      if (!value(v)) return Usage("--batch-sizes needs a list");
      size_t at = 0;
      while (at <= v.size()) {
        size_t comma = v.find(',', at);
        std::string one = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int32_t n = 0;
        if (!ParseInt(one, 1, kMaxFrames, n)) return Usage("bad batch size " + one);
        o.batchSizes.push_back(n);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (a == "--tempo-track") {
      if (!value(v)) return Usage("--tempo-track needs TICK:BPM,...");
      size_t at = 0;
      while (at <= v.size()) {
        size_t comma = v.find(',', at);
        std::string one = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t colon = one.find(':');
        int32_t tick = 0;
        double bpm = 0;
        if (colon == std::string::npos || !ParseInt(one.substr(0, colon), 0, 0x7FFFFFFF, tick) ||
            (bpm = std::atof(one.c_str() + colon + 1)) < 1 || bpm > 999)
          return Usage("bad tempo change " + one);
        o.tempoTrack.push_back({tick, static_cast<int32_t>(std::lround(bpm * 1000))});
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (a == "--out") {
      if (!value(o.outDir)) return Usage("--out needs a folder");
    } else if (a == "--log") {
      if (!value(o.logPath)) return Usage("--log needs a file");
    } else if (a == "--log-batches") {
      o.logBatches = true;
    } else if (a == "--runs") {
      o.runs = true;
    } else if (a == "--watch-link") {
      int32_t g = 0;
      if (!value(v) || !ParseInt(v, 1, 99, g)) return Usage("--watch-link needs an editor generation");
      o.watchGeneration = static_cast<uint32_t>(g);
    } else if (a == "--answer-prompts") {
      if (!value(v) || (v != "retry" && v != "cancel"))
        return Usage("--answer-prompts needs retry or cancel");
      o.promptButton = v == "retry" ? IDRETRY : IDCANCEL;
    } else if (a == "--script") {
      if (!value(o.scriptPath)) return Usage("--script needs a file");
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return Usage("unknown option " + a);
    } else {
      o.items.push_back(a);
    }
  }

  for (int32_t n : o.batchSizes)
    if (n > o.frames) return Usage("a batch size above --frames (the largest batch the devices are told of)");
  std::sort(o.tempoTrack.begin(), o.tempoTrack.end(),
            [](const Transport::TempoChange& a, const Transport::TempoChange& b) { return a.tick < b.tick; });
  std::vector<Registered> registered = ReadRegistered();
  if (o.list) {
    for (const Registered& r : registered) {
      std::string name = "(cannot load)";
      HMODULE m = LoadLibraryW(r.path.c_str());
      int32_t version = 0;
      if (m) {
        auto f = reinterpret_cast<rw::GetDeviceNameAndVersionFn>(
            reinterpret_cast<void*>(GetProcAddress(m, "RWDEFGetDeviceNameAndVersion")));
        char buf[rw::kDeviceNameLength + 1] = {};
        if (f) {
          f(&version, buf);
          name = buf;
        } else {
          name = "(not a device module)";
        }
      }
      std::printf("%s\t%s\t%s\t%d\n", r.key.c_str(), Utf8(r.path).c_str(), name.c_str(), version);
      if (m) FreeLibrary(m);
    }
    return kExitOk;
  }

  std::vector<std::string> items;
  if (!o.scriptPath.empty()) {
    std::string text;
    if (!ReadFile(o.scriptPath, text)) return Usage("cannot read " + o.scriptPath);
    items = Tokenize(text);
  }
  items.insert(items.end(), o.items.begin(), o.items.end());
  ParseResult script = ParseScript(items);
  if (!script.error.empty()) return Usage(script.error);

  for (DeviceSpec& s : o.devices) {
    if (s.registeredName.empty()) continue;
    bool found = false;
    for (const Registered& r : registered) {
      if (_stricmp(r.key.c_str(), s.registeredName.c_str()) == 0) {
        s.path = r.path;
        found = true;
      }
    }
    if (!found) return Usage("no device registered as " + s.registeredName);
  }
  if (o.allRegistered)
    for (const Registered& r : registered) o.devices.push_back({r.path, r.key, {}});
  if (o.devices.empty()) return Usage("no device given (--device, --registered or --all-registered)");
  if (!o.outDir.empty()) CreateDirectoryW(Wide(o.outDir).c_str(), nullptr);

  Log log;
  if (!log.Open(o.logPath)) return Usage("cannot write " + o.logPath);
  log.Write(JsonLine("start")
                .Text("program", kProgram)
                .Number("pid", GetCurrentProcessId())
                .Number("rate", o.rate)
                .Number("frames", o.frames)
                .Bool("realtime", o.realtime));

  PromptAnswerer answerer;
  if (o.promptButton != 0) {
    answerer.log = &log;
    answerer.button = o.promptButton;
    answerer.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    answerer.thread = CreateThread(nullptr, 0, AnswerPrompts, &answerer, 0, nullptr);
  }
  Session session(o, log);
  int result = kExitOk;
  for (size_t k = 0; k < o.devices.size() && result == kExitOk; ++k) {
    auto d = std::make_unique<Device>();
    d->order = k;
    d->path = o.devices[k].path;
    if (!LoadDevice(*d, log)) {
      if (d->module) FreeLibrary(d->module);
      result = kExitLoad;
      break;
    }
    QueryDevice(*d, o.devices[k].channels, log);
    session.devices.push_back(std::move(d));
  }
  for (size_t k = 0; k < session.devices.size() && result == kExitOk; ++k) {
    Device& d = *session.devices[k];
    rw::OpenInfo open{static_cast<int32_t>(sizeof(rw::OpenInfo)),
                      {static_cast<int32_t>(sizeof(rw::AudioInfo)), o.rate, o.frames}};
    const int32_t status = d.entries.openDevice(&open);
    d.open = status == rw::kStatusNoError;
    log.Write(JsonLine("open")
                  .Number("device", static_cast<int64_t>(d.order))
                  .Text("name", d.name)
                  .Number("status", status)
                  .Number("pid", GetCurrentProcessId()));
    if (!d.open) {
      std::fprintf(stderr, "%s: %s did not open: status %d\n", kProgram, d.name.c_str(), status);
      result = kExitOpen;
    }
  }
  // Devices that would not open take no part; the others run the script all the same only when
  // every one opened, as a DAW that reports the failure and leaves the session unplayed.
  if (result == kExitOk) session.Run(script.commands);
  session.CloseWavs();
  session.WriteStats();
  for (auto& d : session.devices) {
    if (!d->open) continue;
    const bool ok = d->entries.isCloseOK() != 0;
    d->entries.closeDevice();
    log.Write(JsonLine("close").Number("device", static_cast<int64_t>(d->order)).Bool("closeOK", ok));
  }
  if (answerer.thread != nullptr) {
    SetEvent(answerer.stop);
    WaitForSingleObject(answerer.thread, 5000);
    CloseHandle(answerer.thread);
  }
  if (answerer.stop != nullptr) CloseHandle(answerer.stop);
  for (auto it = session.devices.rbegin(); it != session.devices.rend(); ++it)
    if ((*it)->module) FreeLibrary((*it)->module);
  return result;
}

}  // namespace

int main() {
  // A test may kill this program: nothing may wait in a buffer.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int argc = 0;
  // The wide command line is used and converted to UTF-8, so names outside the system code page
  // survive. The array is a single block that LocalFree releases.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(Utf8(argv[i]));
  if (argv) LocalFree(argv);
  return Main(args);
}
