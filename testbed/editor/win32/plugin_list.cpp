/*
 * Looks up a plug-in by its listed name in a per-user text file and returns its file name.
 * ListedPluginFile reads the whole file, joins byte pairs into UTF-16 text and works through
 * lines, then records split at ';', then fields split at '~', which Field extracts. The first
 * available record with the wanted name ends the search; a file that cannot be opened acts like an
 * empty one.
 */
#include "testbed/editor/win32/plugin_list.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <fstream>
#include <iterator>

#include "interfaces/vocaloid/editor_surface.h"

namespace q3t::testbed {

namespace {

std::wstring ListPath(unsigned generation) {
  wchar_t appData[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE)) return {};
  wchar_t folder[64];
  std::swprintf(folder, 64, editor::kPluginListFolderFormat, generation);
  return std::wstring(appData) + L"\\" + folder + L"\\" + editor::kPluginListFile;
}

// The value of field `key` ("Name=") in a '~'-separated record; empty when absent.
std::wstring Field(const std::wstring& record, const std::wstring& key) {
  size_t at = 0;
  while (at <= record.size()) {
    size_t end = record.find(L'~', at);
    if (end == std::wstring::npos) end = record.size();
    std::wstring field = record.substr(at, end - at);
    const size_t lead = field.find_first_not_of(L" \t");
    field.erase(0, lead == std::wstring::npos ? field.size() : lead);
    // Field names match without regard to case, and the value is the rest of the field: with key
    // "Name=", the field " name=Hall" gives "Hall".
    if (field.size() >= key.size() && _wcsnicmp(field.c_str(), key.c_str(), key.size()) == 0)
      return field.substr(key.size());
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string ListedPluginFile(unsigned generation, const std::string& name) {
  std::ifstream in(ListPath(generation).c_str(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::wstring text;
  // Low byte first: 0x50 0x00 becomes 0x0050, the letter P. An odd last byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  const std::wstring wanted(name.begin(), name.end());
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find_first_of(L"\r\n", lineStart);
    if (lineEnd == std::wstring::npos) lineEnd = text.size();
    std::wstring line = text.substr(lineStart, lineEnd - lineStart);
    // A CR LF pair yields an empty line between its two characters, which the check for a first
    // non-blank character skips.
    lineStart = lineEnd + 1;
    const size_t lead = line.find_first_not_of(L" \t");
    if (lead == std::wstring::npos || _wcsnicmp(line.c_str() + lead, L"PLUGIN_INFO=", 12) != 0) continue;
    std::wstring records = line.substr(lead + 12);
    size_t at = 0;
    while (at < records.size()) {
      size_t end = records.find(L';', at);
      if (end == std::wstring::npos) end = records.size();
      const std::wstring record = records.substr(at, end - at);
      at = end + 1;
      // The name must match exactly, case included. A record without PluginAvailable counts as
      // unavailable, since _wtoi gives 0 for empty text.
      if (Field(record, L"PluginName=") != wanted || _wtoi(Field(record, L"PluginAvailable=").c_str()) == 0)
        continue;
      const std::wstring file = Field(record, L"FileName=");
      return std::string(file.begin(), file.end());
    }
  }
  return {};
}

}  // namespace q3t::testbed
