// q3t-linkmon's command line, parsed apart from the Win32 program so that it is tested natively.
#pragma once

#include <cstdint>
#include <string>

namespace q3t {

struct LinkmonArgs {
  uint32_t generation = 3;  // the editor generation whose link is shown
  uint32_t watchMs = 0;     // 0: show once
  uint32_t count = 1;       // how many times; 0: until stopped
  bool help = false;
  bool lastNotice = false;  // show only the device's last export notice of the generation
};

// What --help prints.
extern const char kLinkmonUsage[];

// Parses argv[1..argc-1]. False with `error` set to a message naming the bad argument.
bool ParseLinkmonArgs(int argc, const char* const* argv, LinkmonArgs& args, std::string& error);

}  // namespace q3t
