// q3t-linkmon: prints the state of the running link of one editor generation as JSON lines.
//   q3t-linkmon [--gen N] [--watch MS] [--count N] | [--gen N] --last-notice   (see linkmon_args.cpp)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <cstring>
#include <memory>
#include <string>

#include "common/link_names.h"
#include "tools/linkmon/linkmon_args.h"
#include "tools/linkmon/linkmon_format.h"

namespace {

// The device keeps its last export notice per generation under HKEY_CURRENT_USER; bytes that do not
// decode as a notice are no notice.
std::optional<q3t::device::ExportNoticeRecord> LastExportNotice(uint32_t generation) {
  wchar_t name[40];
  std::swprintf(name, sizeof name / sizeof name[0], q3t::device::kExportNoticeValueFormat, generation);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, q3t::device::kExportNoticeKey, 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  uint8_t bytes[q3t::device::kExportNoticeBytes + 4] = {};
  DWORD size = sizeof bytes;
  DWORD type = 0;
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, bytes, &size);
  RegCloseKey(key);
  q3t::device::ExportNoticeRecord record;
  if (rc != ERROR_SUCCESS || type != REG_BINARY || !q3t::device::DecodeExportNotice(bytes, size, record))
    return std::nullopt;
  return record;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (args.lastNotice) {
    const auto notice = LastExportNotice(args.generation);
    if (!notice) {
      std::fprintf(stderr, "q3t-linkmon: no export notice of generation %lu is kept\n", generation);
      return 1;
    }
    std::printf("%s\n", q3t::FormatExportNoticeJson(*notice).c_str());
    return 0;
  }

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
    const auto notice = LastExportNotice(args.generation);
    std::printf("%s\n", q3t::FormatLinkJson(*copy, notice ? &*notice : nullptr).c_str());
  }
  UnmapViewOfFile(view);
  CloseHandle(section);
  return 0;
}
