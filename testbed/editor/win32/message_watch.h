// Message boxes shown in the editor's process (by the editor or by a plug-in) are recorded, and in a
// scripted run answered with OK, so that a plug-in's message cannot hang a test.
#pragma once

#include <string>
#include <vector>

namespace q3t::testbed {

struct SeenMessage {
  std::wstring caption;
  std::wstring text;
};

// Starts the watcher thread; `answer` makes it press OK on every message box it finds.
bool StartMessageWatch(bool answer);
void StopMessageWatch();
std::vector<SeenMessage> SeenMessages();

}  // namespace q3t::testbed
