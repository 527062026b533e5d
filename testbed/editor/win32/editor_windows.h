// The editor's windows as the system finds them: a main frame of a class the system recognises,
// titled "VOCALOID<g> Editor - <project>", with an MDI client holding the track editor and the
// musical editor. The transport bar joins them as a control bar of the frame.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace q3t::testbed {

// Registers a window class of this program with an arrow cursor; a failure is logged with its name.
bool RegisterWindowClass(HINSTANCE instance, WNDPROC proc, int colour, const wchar_t* name);

// The three forms of main frame the system recognises: class "Afx:00400000:0", the class named by
// a GUID, or another class whose MDI client holds the track and musical editors.
enum class FrameForm { kAfx = 1, kGuid = 2, kMdi = 3 };

struct EditorWindows {
  HWND frame = nullptr;
  HWND mdiClient = nullptr;
  HWND trackEditor = nullptr;
  HWND musicalEditor = nullptr;
};

// Creates and shows the windows, leaving room for the transport bar at the top of the frame; `onClose` runs
// when the frame is asked to close (before it is destroyed). `activate`: take the foreground as a user's
// start does; scripted runs leave it to the programs beside them. False when a window cannot be made
// (logged).
bool CreateEditorWindows(HINSTANCE instance, unsigned generation, FrameForm form,
                         const std::wstring& projectName, std::function<void()> onClose, bool activate,
                         EditorWindows& out);
// Retitles the frame and both editors for a project name.
void SetProjectTitle(const EditorWindows& w, unsigned generation, const std::wstring& projectName);

}  // namespace q3t::testbed
