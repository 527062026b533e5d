/*
 * Turns the command line into the Options of one run. ParseOptions walks the arguments once from
 * left to right, and an option with a value takes the next argument and has it checked by the
 * small converters. The first bad argument ends the parse with a reason in error, and out may then
 * be partly filled, so it is meaningful only after true. A repeated single-valued option keeps its
 * last value, while inserts, parameters and editor windows collect in the order given. Files,
 * targets and instance numbers are not looked up here.
 */
#include "testbed/editor/core/options.h"

#include <cmath>
#include <cwchar>

#include "testbed/editor/core/project.h"

namespace q3t::testbed {
namespace {

// Accepts digits only, so a sign or a blank fails, while 0042 gives 42. On failure out is
// unchanged and a default survives.
bool ToInt(const std::wstring& text, long min, long max, int& out) {
  // Nine digits make at most 999999999, which fits a 32-bit long, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + (c - L'0');
  }
  if (v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

bool ToDouble(const std::wstring& text, double& out) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  double v = std::wcstod(text.c_str(), &end);
  // The end check refuses trailing text such as 1.5x. wcstod also accepts inf and nan and turns an
  // overflow into infinity, and isfinite refuses those.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// A parameter value: a float, or "#n" for the 16-bit number n carried as n / 65536.
bool ToParamValue(const std::wstring& text, float& out) {
  if (!text.empty() && text[0] == L'#') {
    int n = 0;
    if (!ToInt(text.substr(1), 0, 65535, n)) return false;
    // #32768 gives 0.5. A 16-bit number divided by a power of two is exact in a float, so the
    // number can be recovered without rounding.
    out = static_cast<float>(n) / 65536.0f;
    return true;
  }
  double v = 0;
  if (!ToDouble(text, v)) return false;
  out = static_cast<float>(v);
  return true;
}

// Lets 0x01 to 0x7e through, so the narrowing cast loses nothing. Empty text succeeds, which
// leaves the check for emptiness to the caller.
bool ToAscii(const std::wstring& text, std::string& out) {
  out.clear();
  for (wchar_t c : text) {
    if (c <= 0 || c > 0x7e) return false;
    out += static_cast<char>(c);
  }
  return true;
}

// The last piece takes the rest with its commas: 2,a,b.dll in two parts gives 2 and a,b.dll. There
// is at least one piece even for empty text, so callers may use back().
std::vector<std::wstring> SplitCommas(const std::wstring& text, size_t parts) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (out.size() + 1 < parts) {
    size_t comma = text.find(L',', start);
    if (comma == std::wstring::npos) break;
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

}  // namespace

bool ParseOptions(const std::vector<std::wstring>& args, Options& out, std::wstring& error) {
  out = Options{};
  for (size_t i = 0; i < args.size(); ++i) {
    // A reference to the option's own element, so it still names the option in messages after
    // value() has moved i on.
    const std::wstring& a = args[i];
    // Advances the loop's own index, so the value is not looked at as an option: --save --help
    // saves to a file called --help. Callers with a message of their own overwrite the one set
    // here, so a final --tracks reports its range.
    auto value = [&](std::wstring& v) {
      if (i + 1 >= args.size()) {
        error = a + L" needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::wstring v;
    if (a == L"--help" || a == L"-h" || a == L"/?") {
      // Parsing goes on, so a bad argument after --help still makes the call fail.
      out.help = true;
    } else if (a == L"--exit-after") {
      out.exitAfter = true;
    } else if (a == L"--register") {
      out.registerPaths = true;
    } else if (a == L"--freeze-after-play" || a == L"--freeze-at-start") {
      // The conditional yields a reference to one of the two fields, and ToInt writes straight
      // into it. The limit is ten minutes.
      if (!value(v) || !ToInt(v, 0, 600000, a == L"--freeze-at-start" ? out.freezeStartMs : out.freezeMs)) {
        error = a + L" takes milliseconds";
        return false;
      }
    } else if (a == L"--answer-messages") {
      out.answerMessages = true;
    } else if (a == L"--floating-bar") {
      out.floatingBar = true;
    } else if (a == L"--frame-form") {
      if (!value(v) || !ToInt(v, 1, 3, out.frameForm)) {
        error = L"--frame-form takes 1, 2 or 3";
        return false;
      }
    } else if (a == L"--project" || a == L"--save" || a == L"--report" || a == L"--plugins-dir" ||
               a == L"--ready-event" || a == L"--song" || a == L"--record" || a == L"--start") {
      if (!value(v)) return false;
      // An empty string in Options stands for an option that was not given, so an empty value
      // would be lost without a word.
      if (v.empty()) {
        error = a + L" needs a non-empty value";
        return false;
      }
      if (a == L"--project")
        out.project = v;
      else if (a == L"--save")
        out.save = v;
      else if (a == L"--report")
        out.report = v;
      else if (a == L"--plugins-dir")
        out.pluginsDir = v;
      else if (a == L"--song")
        out.song = v;
      else if (a == L"--record")
        out.record = v;
      else if (a == L"--start")
        out.start = v;
      else
        out.readyEvent = v;
    } else if (a == L"--show-editor") {
      int n = 0;
      // Checks the range alone. Whether that instance exists is not compared with the inserts,
      // which may still follow.
      if (!value(v) || !ToInt(v, 1, 1000, n)) {
        error = L"--show-editor takes an instance number from 1";
        return false;
      }
      out.showEditors.push_back(n);
    } else if (a == L"--editor-shot") {
      if (!value(v) || v.empty()) {
        error = L"--editor-shot needs a file";
        return false;
      }
      out.editorShot = v;
    } else if (a == L"--tracks") {
      // The lower limit of 1 keeps 0 free to mean that no track count was given, as the check
      // after the loop relies on.
      if (!value(v) || !ToInt(v, 1, kMaxTracks, out.tracks)) {
        error = L"--tracks takes 1 to 64";
        return false;
      }
    } else if (a == L"--insert") {
      if (!value(v)) return false;
      std::vector<std::wstring> p = SplitCommas(v, 2);
      InsertRequest r;
      // fx.dll alone goes to track 1, master,fx.dll to the master. A file name with a comma needs
      // its target written out, or its first part is taken for one.
      r.target = p.size() == 2 ? p[0] : L"1";
      if (!ToAscii(p.back(), r.dll) || !ValidDllName(r.dll)) {
        error = L"--insert takes [TARGET,]FILE.dll";
        return false;
      }
      out.inserts.push_back(std::move(r));
    } else if (a == L"--insert-listed") {
      // By the name the editor's plug-in list shows; the list gives the file.
      if (!value(v)) return false;
      std::vector<std::wstring> p = SplitCommas(v, 2);
      InsertRequest r;
      r.target = p.size() == 2 ? p[0] : L"1";
      // A listed name may contain blanks, which ValidDllName refuses, so only emptiness is
      // checked.
      if (!ToAscii(p.back(), r.dll) || r.dll.empty()) {
        error = L"--insert-listed takes [TARGET,]NAME";
        return false;
      }
      // The mark tells a listed name from a file name. Both kinds share one list, so the insert
      // order that instance numbers follow is kept.
      r.dll.insert(0, 1, '@');
      out.inserts.push_back(std::move(r));
    } else if (a == L"--set-param") {
      if (!value(v)) return false;
      std::vector<std::wstring> p = SplitCommas(v, 3);
      ParamRequest r;
      // The size test comes first and guards p[1] and p[2]. Instances count from 1 and parameters
      // from 0: 2,0,#32768 sets the first parameter of the second instance to 0.5.
      if (p.size() != 3 || !ToInt(p[0], 1, 1000, r.instance) || !ToInt(p[1], 0, kMaxParams - 1, r.index) ||
          !ToParamValue(p[2], r.value)) {
        error = L"--set-param takes INSTANCE,INDEX,VALUE";
        return false;
      }
      out.params.push_back(r);
    } else if (a == L"--play-seconds") {
      if (!value(v) || !ToDouble(v, out.playSeconds) || out.playSeconds < 0 || out.playSeconds > 3600) {
        error = L"--play-seconds takes 0 to 3600";
        return false;
      }
    } else if (a == L"--block") {
      // Values start above 0 here and for --buffers, because 0 stands for the default.
      if (!value(v) || !ToInt(v, 16, 65536, out.blockFrames)) {
        error = L"--block takes 16 to 65536 frames";
        return false;
      }
    } else if (a == L"--buffers") {
      if (!value(v) || !ToInt(v, 2, 64, out.buffers)) {
        error = L"--buffers takes 2 to 64";
        return false;
      }
    } else if (a == L"--sample-rate") {
      if (!value(v) || !ToInt(v, 1, 999999, out.sampleRate)) {
        error = L"--sample-rate takes a rate in Hz";
        return false;
      }
    } else if (a == L"--render-cost") {
      if (!value(v) || !ToInt(v, 0, kMaxRenderCostMs, out.renderCostMs)) {
        error = L"--render-cost takes 0 to 10000 milliseconds";
        return false;
      }
    } else if (a == L"--play-wait") {
      // 0 is a real setting here, so the field starts at -1 for not given, a value ToInt cannot
      // produce from digits.
      if (!value(v) || !ToInt(v, 0, 999999, out.playWait)) {
        error = L"--play-wait takes milliseconds";
        return false;
      }
    } else {
      // Also catches a stray file name, as there are no positional arguments.
      error = L"unknown option " + a;
      return false;
    }
  }
  // Tested after the loop so that the order of the two options does not matter.
  if (!out.project.empty() && out.tracks != 0) {
    error = L"--project and --tracks exclude each other";
    return false;
  }
  return true;
}

// Returns a literal, valid for the whole run. Limits such as 64 tracks and 10000 milliseconds are
// repeated here and in the error texts by hand, so a changed limit must be changed in each place.
// For --render-cost, 4 tracks at 250 ms already use up 1000 ms per second of audio.
const wchar_t* UsageText() {
  return L"Simulated VOCALOID Editor (test bed)\n"
         L"\n"
         L"  --project FILE        open a project\n"
         L"  --tracks N            start a new project with N tracks (default 1)\n"
         L"  --insert [T,]FILE     insert the VST 2 effect FILE of the plug-in folder on track T\n"
         L"  --insert-listed [T,]NAME  insert the effect the plug-in list names NAME (available entries)\n"
         L"                        (a number from 1, or master; default 1)\n"
         L"  --set-param I,N,V     set parameter N of effect instance I (from 1, insert order) to V\n"
         L"                        (a float, or #n for n/65536)\n"
         L"  --play-seconds S      play S seconds through the audio module\n"
         L"  --block FRAMES        frames per audio block (default 4410)\n"
         L"  --buffers N           wave-out buffers in flight (default 4)\n"
         L"  --save FILE           save the project\n"
         L"  --report FILE         write what the run saw: instances and their parameters,\n"
         L"                        the audio module's wave-out imports, message boxes, playback\n"
         L"  --plugins-dir DIR     plug-in folder for this run (default: the registry's)\n"
         L"  --register            write ROOT_PATH and VST_PLUGINS_PATH for this generation\n"
         L"  --sample-rate HZ      write the editor's SampleRate setting\n"
         L"  --play-wait MS        write the editor's PlayWait setting\n"
         L"  --show-editor I       open the plug-in window of effect instance I, as a VST host does\n"
         L"  --editor-shot FILE    save the first plug-in window shown as a BMP file (after playing)\n"
         L"  --ready-event NAME    set the named event when the script above has run\n"
         L"  --song FILE.vsqx      play this score: its tempo changes, time signatures, pre-measure\n"
         L"                        area and one track per <vsTrack>\n"
         L"  --start M:B:T         the position at start (default 1:1:0)\n"
         L"  --record FILE         write everything sent to wave-out to FILE (16-bit stereo WAV)\n"
         L"  --render-cost MS      each track's synthesis takes MS milliseconds per second of audio\n"
         L"                        (0 to 10000; default 0: at once; over 1000 / tracks: slower\n"
         L"                        than real time)\n"
         L"  --frame-form 1|2|3    main frame class: Afx:00400000:0, the GUID class, or another\n"
         L"                        class recognised by its MDI children\n"
         L"  --floating-bar        the transport bar floats in its own frame; the frame's own\n"
         L"                        control bar holds another toolbar\n"
         L"  --freeze-after-play MS  the GUI thread stops answering for MS once a play started\n"
         L"  --freeze-at-start MS  the GUI thread stops answering for MS once the script has run\n"
         L"  --answer-messages     record every message box and press OK on it (unattended runs)\n"
         L"  --exit-after          close everything and exit when the script has run\n"
         L"                        (message boxes are then answered automatically)\n"
         L"  --help                this text\n";
}

}  // namespace q3t::testbed
