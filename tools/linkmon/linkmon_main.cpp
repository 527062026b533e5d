// q3t-linkmon: prints the state of the running link of one editor generation as JSON lines.
//   q3t-linkmon [--gen N] [--watch MS] [--count N]
// Exit 0 when the link exists, 1 when no program has it open, 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/link_names.h"
#include "tools/linkmon/linkmon_format.h"

namespace {

void Usage() {
  std::fputs(
      "usage: q3t-linkmon [--gen N] [--watch MS] [--count N]\n"
      "  Shows the link between the ReWire device and the editor plug-in of editor generation N\n"
      "  (default 3) as one JSON object per line: owner, heartbeat, clocks, transport mail, ring\n"
      "  and tempo map. --watch repeats every MS milliseconds, --count N times (default forever).\n",
      stderr);
}

bool ParseUnsigned(const char* text, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  unsigned long generation = 3, watchMs = 0, count = 1;
  bool countGiven = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    unsigned long* target = nullptr;
    if (std::strcmp(a, "--gen") == 0) target = &generation;
    else if (std::strcmp(a, "--watch") == 0) target = &watchMs;
    else if (std::strcmp(a, "--count") == 0) { target = &count; countGiven = true; }
    else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) { Usage(); return 0; }
    if (target == nullptr || i + 1 >= argc || !ParseUnsigned(argv[++i], *target)) {
      Usage();
      return 2;
    }
  }
  if (watchMs > 0 && !countGiven) count = 0;  // watch until stopped

  q3t::LinkNames names{};
  q3t::BuildLinkNames(static_cast<uint32_t>(generation), names);
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, names.szBlock);
  if (section == nullptr) {
    std::fprintf(stderr, "q3t-linkmon: no link of generation %lu is open (OpenFileMapping error %lu)\n",
                 generation, GetLastError());
    return 1;
  }
  const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, q3t::kLinkBlockSize);
  if (view == nullptr) {
    std::fprintf(stderr, "q3t-linkmon: cannot map the link (MapViewOfFile error %lu)\n", GetLastError());
    CloseHandle(section);
    return 1;
  }
  auto copy = std::make_unique<q3t::LINKBLOCK>();
  for (unsigned long n = 0; count == 0 || n < count; ++n) {
    if (n > 0) Sleep(static_cast<DWORD>(watchMs));
    std::memcpy(copy.get(), view, sizeof(q3t::LINKBLOCK));
    std::printf("%s\n", q3t::FormatLinkJson(*copy).c_str());
  }
  UnmapViewOfFile(view);
  CloseHandle(section);
  return 0;
}
