// The simulated editor's surface as the plug-in meets it: its main frame forms, the transport bar in
// its control bar or floating, the displays and the in-place position edit, and its transport
// playing a song with tempo and time-signature changes and a pre-measure area.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interfaces/vocaloid/editor_surface.h"
#include "tests/win/editor/editor_run.h"

namespace q3t::editortest {
namespace {

// Two pre-measures; 4/4 at 120 BPM, 90 BPM from measure 5 (tick 11520), 3/4 from measure 7; 3 tracks.
constexpr char kScore[] =
    "<vsq3><masterTrack><resolution>480</resolution><preMeasure>2</preMeasure>"
    "<timeSig><posMes>0</posMes><nume>4</nume><denomi>4</denomi></timeSig>"
    "<timeSig><posMes>8</posMes><nume>3</nume><denomi>4</denomi></timeSig>"
    "<tempo><posTick>0</posTick><bpm>12000</bpm></tempo>"
    "<tempo><posTick>11520</posTick><bpm>9000</bpm></tempo></masterTrack>"
    "<vsTrack></vsTrack><vsTrack></vsTrack><vsTrack></vsTrack></vsq3>";

std::wstring ClassOf(HWND h) {
  wchar_t c[64] = {};
  GetClassNameW(h, c, 64);
  return c;
}
std::wstring TextOf(HWND h) {
  wchar_t t[128] = {};
  DWORD_PTR n = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(t), SMTO_ABORTIFHUNG, 2000, &n);
  return t;
}
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

struct Windows {
  DWORD pid = 0;
  std::vector<HWND> top;  // the process's top-level windows
};
BOOL CALLBACK TopOf(HWND h, LPARAM p) {
  auto* w = reinterpret_cast<Windows*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == w->pid) w->top.push_back(h);
  return TRUE;
}
HWND FirstChildOfClassPrefix(HWND parent, const std::wstring& prefix) {
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    if (ClassOf(c).rfind(prefix, 0) == 0) return c;
  return nullptr;
}
// The transport dialog inside a control bar: "#32770" with 1062 "tool_play".
HWND TransportIn(HWND bar) {
  for (HWND c = GetWindow(bar, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    if (ClassOf(c) == editor::kDialogClass && GetDlgItem(c, editor::kIdPlay) != nullptr &&
        TextOf(GetDlgItem(c, editor::kIdPlay)) == editor::kPlayButtonText)
      return c;
  return nullptr;
}

std::string Displays(HWND bar) {
  return Narrow(TextOf(GetDlgItem(bar, editor::kIdPositionDisplay))) + " " +
         Narrow(TextOf(GetDlgItem(bar, editor::kIdTempoDisplay))) + " " +
         Narrow(TextOf(GetDlgItem(bar, editor::kIdTimeSigDisplay)));
}

bool Command(HWND bar, int id) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(bar, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(bar, id)), SMTO_NORMAL, 10000, &r) != 0;
}

// Double-click the position display, put `text` into the edit (and type `typed` when not 0), confirm.
bool Enter(HWND bar, const wchar_t* text, wchar_t typed = 0) {
  HWND display = GetDlgItem(bar, editor::kIdPositionDisplay);
  RECT r{};
  GetClientRect(display, &r);
  POINT p{r.right / 2, r.bottom / 2};
  MapWindowPoints(display, bar, &p, 1);
  SendMessageW(bar, WM_LBUTTONDBLCLK, 0, MAKELPARAM(p.x, p.y));
  HWND edit = FindWindowExW(bar, nullptr, L"EDIT", nullptr);
  if (edit == nullptr || GetDlgCtrlID(edit) != editor::kIdPositionEdit) return false;
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  if (typed != 0) SendMessageW(edit, WM_CHAR, typed, 0);
  SendMessageW(bar, WM_COMMAND, MAKEWPARAM(editor::kIdPositionEdit, editor::kPositionEditConfirm),
               reinterpret_cast<LPARAM>(edit));
  return FindWindowExW(bar, nullptr, L"EDIT", nullptr) == nullptr;  // the entry closed
}

std::wstring WriteScore(const TempFolder& tmp) {
  std::wstring path = tmp.File(L"song.vsqx");
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  WriteFile(f, kScore, static_cast<DWORD>(std::strlen(kScore)), &put, nullptr);
  CloseHandle(f);
  return path;
}

TEST(EditorSurface, FrameFormsAndTransportBarAsTheSystemFindsThem) {
  struct Case {
    const wchar_t* args;
    const wchar_t* frameClass;  // empty: any class of 14 or more characters
    bool floating;
  } cases[] = {
      {L"", editor::kMainClassForm1, false},
      {L" --frame-form 2", editor::kMainClassForm2, false},
      {L" --frame-form 3 --floating-bar", L"", true},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    std::string failure;
    EditorRun run = RunEditor(
        L"VOCALOID3.exe", L"--song \"" + WriteScore(tmp) + L"\"" + c.args, tmp.File(L"r.txt"),
        [&](DWORD pid) {
          Windows w;
          w.pid = pid;
          EnumWindows(TopOf, reinterpret_cast<LPARAM>(&w));
          HWND frame = FrameOf(pid);
          if (frame == nullptr) return void(failure = "no frame");
          std::wstring cls = ClassOf(frame);
          if (*c.frameClass ? cls != c.frameClass : cls.size() < editor::kMainClassMinLength)
            failure += "frame class; ";
          const std::wstring title = TextOf(frame), want = L"VOCALOID3 Editor - song.vsqx";
          if (title != want) failure += "title " + Narrow(title) + "; ";
          HWND mdi = FindWindowExW(frame, nullptr, editor::kMdiClientClass, nullptr);
          if (mdi == nullptr || FindWindowExW(mdi, nullptr, nullptr, L"TRACK EDITOR - song.vsqx") == nullptr)
            failure += "MDI children; ";
          // The frame's first control bar: the transport bar, or (floating) another toolbar.
          HWND first = FirstChildOfClassPrefix(frame, editor::kControlBarClassPrefix);
          if (first == nullptr) return void(failure += "no control bar");
          HWND bar = TransportIn(first);
          if (c.floating) {
            if (bar != nullptr) failure += "the frame's first bar holds the transport; ";
            for (HWND t : w.top)
              if (t != frame && ClassOf(t).rfind(editor::kFloatingFrameClassPrefix, 0) == 0) {
                HWND b = FirstChildOfClassPrefix(t, editor::kControlBarClassPrefix);
                if (b != nullptr && TransportIn(b) != nullptr) bar = TransportIn(b);
              }
          }
          if (bar == nullptr) return void(failure += "no transport bar");
          for (int id : {editor::kIdStop, editor::kIdPositionDisplay, editor::kIdTempoDisplay,
                         editor::kIdTimeSigDisplay})
            if (GetDlgItem(bar, id) == nullptr) failure += "control " + std::to_string(id) + " missing; ";
          if (Displays(bar) != "1:1:0 120.00 4/4") failure += "displays " + Displays(bar) + "; ";
        });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(failure, "") << Narrow(c.args);
    EXPECT_EQ(run.exitCode, 0u) << run.report.Diagnostics();
  }
}

// The position entry as a user and as a program make it; the displays follow the song's map.
TEST(EditorSurface, PositionEntryMovesTheTransportAndTheDisplays) {
  TempFolder tmp;
  std::vector<std::string> seen;
  EditorRun run =
      RunEditor(L"VOCALOID3.exe", L"--song \"" + WriteScore(tmp) + L"\"", tmp.File(L"r.txt"), [&](DWORD pid) {
        HWND bar = TransportIn(FirstChildOfClassPrefix(FrameOf(pid), editor::kControlBarClassPrefix));
        if (bar == nullptr) return;
        struct Step {
          const wchar_t* text;
          wchar_t typed;
        } steps[] = {
            {L"5:1:0", 0},        // 90 BPM from here
            {L"7:2:120", 0},      // 3/4 from measure 7
            {L"1:1:7680", L'0'},  // a program's entry: 1:1:<editor ticks> with a typed '0'
            {L"-1:3:0", 0},       // the pre-measure area
            {L"5:0:0", 0},        // no beat 0: ignored
        };
        for (const Step& s : steps) {
          bool closed = Enter(bar, s.text, s.typed);
          seen.push_back(Displays(bar) + (closed ? "" : " (entry stayed open)"));
        }
      });
  ASSERT_TRUE(run.finished);
  const std::vector<std::string> want = {"5:1:0 90.00 4/4", "7:2:120 90.00 3/4", "5:1:0 90.00 4/4",
                                         "-1:3:0 120.00 4/4", "-1:3:0 120.00 4/4"};
  EXPECT_EQ(seen, want);
}

// Play waits PlayWait, then the stream starts at the shown position's song sample; the displays run
// with playback; stop ends the stream; what was written carries every beat where the song has it.
TEST(EditorSurface, PlaysFromTheShownPositionAndStops) {
  TempFolder tmp;
  double playMs = 0;
  std::string during, afterStop, later;
  EditorRun run = RunEditor(
      L"VOCALOID3.exe",
      L"--song \"" + WriteScore(tmp) + L"\" --play-wait 300 --start 4:4:0 --record \"" +
          tmp.File(L"rec.wav") + L"\"",
      tmp.File(L"r.txt"), [&](DWORD pid) {
        HWND bar = TransportIn(FirstChildOfClassPrefix(FrameOf(pid), editor::kControlBarClassPrefix));
        if (bar == nullptr) return;
        DWORD t0 = GetTickCount();
        Command(bar, editor::kIdPlay);
        playMs = GetTickCount() - t0;
        Sleep(600);
        during = Displays(bar);
        Command(bar, editor::kIdStop);
        afterStop = Displays(bar);
        Sleep(200);
        later = Displays(bar);
      });
  ASSERT_TRUE(run.finished);
  EXPECT_GE(playMs, 290) << "the play command returns after PlayWait";
  EXPECT_NE(during, "4:4:0 120.00 4/4");
  EXPECT_EQ(afterStop, later) << "stopped";
  // 4:4:0 = 3 measures and 3 beats at 120 BPM: 15 x 22050 samples.
  std::vector<std::string> runs = run.report.All("play-run");
  ASSERT_EQ(runs.size(), 1u) << run.report.Diagnostics();
  EXPECT_EQ(runs[0].rfind("at 4:4:0 start-sample 330750 record-frame 0 frames ", 0), 0u) << runs[0];
  // The recording: impulses of the three tracks (1+2+3 = 6 x 0.0625 x 32767, doubled on a downbeat)
  // at 0 (beat 4:4), 22050 (the downbeat of measure 5, from which a beat is 29400 samples), then
  // every 29400.
  std::string wav;
  ASSERT_TRUE(ReadText(tmp.File(L"rec.wav"), wav));
  ASSERT_GT(wav.size(), 44u + 4u * 60000u);
  std::vector<size_t> at;
  for (size_t f = 0; 44 + 4 * f + 4 <= wav.size(); ++f) {
    int16_t l = 0;
    std::memcpy(&l, wav.data() + 44 + 4 * f, 2);
    if (l > 6000) at.push_back(f);
  }
  ASSERT_GE(at.size(), 3u);
  EXPECT_EQ(at[0], 0u);
  EXPECT_EQ(at[1], 22050u);
  EXPECT_EQ(at[2], 22050u + 29400u);
}

TEST(EditorSurface, APlayThatCannotOpenItsDeviceTellsTheUser) {
  TempFolder tmp;
  EditorRun run = RunEditor(L"VOCALOID3.exe", L"--play-wait 0", tmp.File(L"r.txt"), [&](DWORD pid) {
    HWND bar = TransportIn(FirstChildOfClassPrefix(FrameOf(pid), editor::kControlBarClassPrefix));
    if (bar == nullptr) return;
    Command(bar, editor::kIdPlay);
    Sleep(500);
  });
  ASSERT_TRUE(run.finished);
  std::vector<std::string> runs = run.report.All("play-run");
  ASSERT_EQ(runs.size(), 1u) << run.report.Diagnostics();
  EXPECT_NE(runs[0].find("failed-call 1 "), std::string::npos) << runs[0];
  std::vector<std::string> messages = run.report.All("message");
  ASSERT_EQ(messages.size(), 1u) << run.report.Diagnostics();
  EXPECT_EQ(messages[0].rfind("VOCALOID Editor|", 0), 0u) << messages[0];
  EXPECT_GT(messages[0].size(), std::strlen("VOCALOID Editor|")) << "the device's error text";
}

}  // namespace
}  // namespace q3t::editortest
