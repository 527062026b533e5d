// The editor's transport bar: a dialog of class "#32770" inside a control bar ("AfxControlBar...")
// with the play button 1062 ("tool_play"), the stop button 1063 and the displays of position 1256,
// tempo 1257 and time signature 1259. A double-click on the position display opens the in-place
// position edit 1043; a command from it with notification 0x0F00 (or Enter) confirms the entry.
// GUI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace q3t::testbed {

enum class BarPlacement {
  kFrame,     // the transport bar is the frame's (first) control bar
  kFloating,  // the frame's first control bar holds another toolbar; the transport bar floats in a frame
};

struct TransportActions {
  std::function<void()> play;
  std::function<void()> stop;
  std::function<void(const std::wstring& entry)> locate;  // the in-place edit's text at confirmation
};

struct TransportBar {
  HWND controlBar = nullptr;     // holds the transport dialog
  HWND floatingFrame = nullptr;  // kFloating only
  HWND otherBar = nullptr;       // kFloating only: the frame's first control bar, without the transport
  HWND dialog = nullptr;
  HWND position = nullptr, tempo = nullptr, signature = nullptr;
};

// Creates the bar for `frame`; false when a window cannot be made (logged).
bool CreateTransportBar(HINSTANCE instance, HWND frame, BarPlacement placement, TransportActions actions,
                        TransportBar& out);
// Height the frame leaves to its control bar at the top.
int TransportBarHeight();
// Writes a display's text (WM_SETTEXT) when it differs from what it shows.
void ShowText(HWND display, const std::string& text);

}  // namespace q3t::testbed
