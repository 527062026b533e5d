#include "tools/linkmon/linkmon_args.h"

#include <cstring>

namespace q3t {

const char kLinkmonUsage[] =
    "usage: q3t-linkmon [--gen N] [--watch MS] [--count N]\n"
    "       q3t-linkmon [--gen N] --last-notice\n"
    "  Shows the link between the ReWire device and the editor plug-in of editor generation N\n"
    "  (default 3) as one JSON object per line: owner, heartbeat, clocks, transport mail, ring,\n"
    "  tempo map and the device's last export notice (an export that lacked the editor's audio).\n"
    "  --watch repeats every MS milliseconds, --count N times (default: until stopped).\n"
    "  --last-notice shows only that notice, also when no link is open.\n"
    "exit status: 0 shown, 1 no program has the link open (--last-notice: no notice kept),\n"
    "  2 bad arguments\n";

namespace {

// A whole decimal number that fits 32 bits; no sign, no blanks.
bool ParseNumber(const char* text, uint32_t& out) {
  if (*text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    // v is at most UINT32_MAX before this step, so ten times v plus 9 fits 64 bits; checking after
    // each digit keeps a very long number from wrapping.
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ParseLinkmonArgs(int argc, const char* const* argv, LinkmonArgs& args, std::string& error) {
  args = LinkmonArgs{};
  bool countGiven = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      args.help = true;
      return true;
    }
    if (std::strcmp(a, "--last-notice") == 0) {
      args.lastNotice = true;
      continue;
    }
    uint32_t* target = nullptr;
    if (std::strcmp(a, "--gen") == 0) {
      target = &args.generation;
    } else if (std::strcmp(a, "--watch") == 0) {
      target = &args.watchMs;
    } else if (std::strcmp(a, "--count") == 0) {
      target = &args.count;
      countGiven = true;
    } else {
      error = std::string("unknown argument '") + a + "'";
      return false;
    }
    if (i + 1 >= argc) {
      error = std::string(a) + " needs a number";
      return false;
    }
    const char* value = argv[++i];
    if (!ParseNumber(value, *target)) {
      error = std::string(a) + ": '" + value + "' is not a whole number";
      return false;
    }
  }
  if (args.lastNotice && (args.watchMs > 0 || countGiven)) {
    error = "--last-notice shows the notice once: no --watch or --count with it";
    return false;
  }
  if (args.watchMs > 0 && !countGiven) args.count = 0;
  return true;
}

}  // namespace q3t
