// The installer's decisions that need no operating system: version order, the texts built from
// versions, the command line, which windows, registry names and folders qualify, and how a browser
// command line is taken apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace q3t::setup {

// A version value: MS pair (major << 16 | minor) in the high 32 bits, LS pair (build << 16 | revision)
// in the low 32 bits; 0 when no version resource could be read.
inline constexpr uint64_t MakeVersion(uint32_t ms, uint32_t ls) { return (uint64_t{ms} << 32) | ls; }
inline constexpr unsigned VersionPart(uint64_t v, int part) {  // 0 major .. 3 revision
  return static_cast<unsigned>((v >> (48 - 16 * part)) & 0xFFFF);
}

// Whether the delivered file replaces the destination: by version (MS first, then LS), and at equal
// versions only when the source was written strictly later. Times are FILETIME values, 0 when unknown.
bool ShouldReplace(uint64_t sourceVersion, uint64_t destinationVersion, uint64_t sourceTime,
                   uint64_t destinationTime);

// The four digits the editor's plug-in list holds: major x 1000 + minor x 100 + build x 10 + revision,
// capped at 9999.
unsigned PluginListVersion(uint64_t fileVersion);

// The uninstall entry's DisplayVersion: "Beta-" for major 0, then major.minor.build.revision; empty
// for version 0 (the value is then not written).
std::wstring DisplayVersionText(uint64_t productVersion);

// The command line selects the uninstaller when, after leading spaces and tabs, it is exactly "-U".
bool IsUninstallCommandLine(std::wstring_view commandLine);

// A top-level window is taken for an open editor when GetWindowTextW with a 19-character buffer
// returned 18 and the title reads "VOCALOID" + any character + " Editor -" (case-insensitive).
bool IsEditorWindowTitle(std::wstring_view title, int returnedChars);

// A value name under RegisteredApplications that names the host product: "PORTA Song Crafter MX"
// (case-insensitive) not followed by a digit 2 to 9 (a later edition has its own plug-in).
bool IsHostProductName(std::wstring_view name);

// SONAR: product subkeys start with "Sonar" (case-insensitive); versions 6 to 8 are subkeys "6.x",
// "7.x", "8.x"; the shared plug-in's major version must lie between 12 and 17; only an absolute drive
// folder ("X:\...") is used.
bool IsSonarProductKey(std::wstring_view name);
bool IsSonarVersionKey(std::wstring_view name);
bool SonarDeWireQualifies(uint64_t fileVersion);
bool IsDriveFolder(std::wstring_view path);

// A value read from "VST_PLUGINS_PATH" is taken when its size is 8 to 519 bytes.
bool IsPluginFolderValueSize(uint32_t bytes);

// The default plug-in folder under the program folder: "VOCALOID3\VSTPlugins",
// "VOCALOID4\Editor\VSTPlugins", ...
std::wstring DefaultPluginSubpath(unsigned generation);

// The program and the parameters to run for the browser command of the http class, with the address
// put where "%1" was (or as the only parameter). False when the command is unusable.
bool BrowserCommandFor(std::wstring_view command, std::wstring_view address, std::wstring& program,
                       std::wstring& parameters);

// printf-style formatting into a string, for the file and key name formats of setup_names.h.
std::wstring FormatText(const wchar_t* format, ...);

}  // namespace q3t::setup
