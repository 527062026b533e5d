// q3t-linkmon: prints the state of the running link of one editor generation as JSON lines.
//   q3t-linkmon [--gen N] [--watch MS] [--count N]   (see linkmon_args.cpp for the usage)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/link_names.h"
#include "tools/linkmon/linkmon_args.h"
#include "tools/linkmon/linkmon_format.h"

int main(int argc, char** argv) {
  // Without buffering each line reaches a pipe or a file as soon as it is printed, which matters
  // while watching.
  setvbuf(stdout, nullptr, _IONBF, 0);
  q3t::LinkmonArgs args;
  std::string error;
  if (!q3t::ParseLinkmonArgs(argc, argv, args, error)) {
    std::fprintf(stderr, "q3t-linkmon: %s\n%s", error.c_str(), q3t::kLinkmonUsage);
    return 2;
  }
  if (args.help) {
    std::fputs(q3t::kLinkmonUsage, stdout);
    return 0;
  }
  const unsigned long generation = args.generation, watchMs = args.watchMs, count = args.count;

  q3t::LinkNames names{};
  q3t::BuildLinkNames(static_cast<uint32_t>(generation), names);
  // Opens an existing section and never creates one, so failure here is how the tool learns that
  // no program has the link open.
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, names.szBlock);
  if (section == nullptr) {
    std::fprintf(stderr, "q3t-linkmon: no link of generation %lu is open (OpenFileMapping error %lu)\n",
                 generation, GetLastError());
    return 1;
  }
  // The mapped size must cover sizeof(LINKBLOCK), which the loop copies from the view.
  const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, q3t::kLinkBlockSize);
  if (view == nullptr) {
    std::fprintf(stderr, "q3t-linkmon: cannot map the link (MapViewOfFile error %lu)\n", GetLastError());
    CloseHandle(section);
    return 1;
  }
  auto copy = std::make_unique<q3t::LINKBLOCK>();
  for (unsigned long n = 0; count == 0 || n < count; ++n) {
    // Waits before each round but the first: --watch 500 --count 5 prints at once and sleeps four
    // times, 2000 ms in all.
    if (n > 0) Sleep(static_cast<DWORD>(watchMs));
    // Formatting works on this copy, so a count cannot change between its clamping and its use
    // while other programs write to the view.
    std::memcpy(copy.get(), view, sizeof(q3t::LINKBLOCK));
    std::printf("%s\n", q3t::FormatLinkJson(*copy).c_str());
  }
  UnmapViewOfFile(view);
  CloseHandle(section);
  return 0;
}
