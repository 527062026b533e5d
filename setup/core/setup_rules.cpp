/*
 * Holds the installer's decisions as functions that work only on their arguments. The version
 * rules build on the 16-bit parts of a version value, the product and window name tests on
 * comparisons that fold only the letters A to Z, and the composed texts on FormatText.
 */
#include "setup/core/setup_rules.h"

#include <cstdarg>
#include <cwchar>
#include <cwctype>

#include "setup/core/setup_names.h"

namespace q3t::setup {

namespace {

wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool ShouldReplace(uint64_t sourceVersion, uint64_t destinationVersion, uint64_t sourceTime,
                   uint64_t destinationTime) {
  // The major and minor parts sit in the high half, so one comparison orders whole versions. An
  // unreadable version is 0 and ranks below every other; two of them leave the decision to the
  // times.
  if (sourceVersion != destinationVersion) return sourceVersion > destinationVersion;
  return sourceTime > destinationTime;
}

unsigned PluginListVersion(uint64_t v) {
  const uint64_t n = uint64_t{VersionPart(v, 0)} * 1000 + VersionPart(v, 1) * 100 + VersionPart(v, 2) * 10 +
                     VersionPart(v, 3);
  return n > 9999 ? 9999 : static_cast<unsigned>(n);
}

std::wstring DisplayVersionText(uint64_t v) {
  if (v == 0) return {};
  return FormatText(L"%ls%u.%u.%u.%u", VersionPart(v, 0) == 0 ? L"Beta-" : L"", VersionPart(v, 0),
                    VersionPart(v, 1), VersionPart(v, 2), VersionPart(v, 3));
}

bool IsUninstallCommandLine(std::wstring_view cmd) {
  size_t i = 0;
  while (i < cmd.size() && (cmd[i] == L' ' || cmd[i] == L'\t')) ++i;
  return cmd.substr(i) == L"-U";
}

bool IsEditorWindowTitle(std::wstring_view title, int returnedChars) {
  // 18 is 8 + 1 + 9, the three pieces of the title. A longer title cut to 18 characters by the
  // buffer also passes, and the size test keeps the substr calls below in range.
  if (returnedChars != 18 || title.size() < 18) return false;
  return EqualNoCase(title.substr(0, 8), L"VOCALOID") && EqualNoCase(title.substr(9, 9), L" Editor -");
}

bool IsHostProductName(std::wstring_view name) {
  const std::wstring_view prefix = kHostProductPrefix;
  if (!StartsNoCase(name, prefix)) return false;
  if (name.size() == prefix.size()) return true;
  const wchar_t next = name[prefix.size()];
  return !(next >= L'2' && next <= L'9');
}

bool IsSonarProductKey(std::wstring_view name) { return StartsNoCase(name, L"Sonar"); }

bool IsSonarVersionKey(std::wstring_view name) {
  return name.size() >= 2 && (name[0] == L'6' || name[0] == L'7' || name[0] == L'8') && name[1] == L'.';
}

bool SonarDeWireQualifies(uint64_t v) {
  const unsigned major = VersionPart(v, 0);
  return major >= 12 && major <= 17;
}

bool IsDriveFolder(std::wstring_view p) {
  return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
         p[1] == L':' && p[2] == L'\\';
}

// The size counts bytes of two-byte characters: 8 hold three characters and a terminator, as in
// "C:\", and 519 is one below the 520 that 260 characters take.
bool IsPluginFolderValueSize(uint32_t bytes) { return bytes >= 8 && bytes <= 519; }

std::wstring DefaultPluginSubpath(unsigned generation) {
  return FormatText(kDefaultPluginSubpathFormat, generation, generation == 3 ? L"" : L"Editor\\");
}

bool BrowserCommandFor(std::wstring_view cmd, std::wstring_view address, std::wstring& program,
                       std::wstring& parameters) {
  size_t pos = 0;
  if (!cmd.empty() && cmd[0] == L'"') {
    const size_t close = cmd.find(L'"', 1);
    if (close == std::wstring_view::npos) return false;
    program.assign(cmd.substr(1, close - 1));
    pos = close + 1;
  } else {
    const size_t space = cmd.find(L' ');
    program.assign(cmd.substr(0, space));
    pos = space == std::wstring_view::npos ? cmd.size() : space;
  }
  if (program.empty()) return false;
  std::wstring_view rest = cmd.substr(pos);
  size_t skip = 0;
  while (skip < rest.size() && (rest[skip] == L' ' || rest[skip] == L'\t')) ++skip;
  rest = rest.substr(skip);
  const size_t marker = rest.find(L"%1");
  if (marker == std::wstring_view::npos) {
    parameters.assign(address);
  } else {
    // With -url %1 as the rest of the command, the parameters become -url, a space and the
    // address.
    parameters.assign(rest.substr(0, marker));
    parameters.append(address);
  }
  return true;
}

std::wstring FormatText(const wchar_t* format, ...) {
  wchar_t buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, args);
  va_end(args);
  // A negative count means an error or a text that does not fit 1024 characters with its
  // terminator; the caller then gets empty text, not a cut one.
  return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(n));
}

}  // namespace q3t::setup
