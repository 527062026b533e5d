// Every file name, folder, registry path and resource id the installer uses, in one place. The
// format strings take the editor generation (3..9), the bitness (32, 64) and the bus number (1..16).
#pragma once

#include "common/install_names.h"

namespace q3t::setup {

// ---------------------------------------------------------------- generations and sizes
inline constexpr unsigned kFirstGeneration = 3;
inline constexpr unsigned kLastGeneration = 9;
inline constexpr unsigned kGenerationCount = kLastGeneration - kFirstGeneration + 1;
inline constexpr unsigned kAlwaysServedUpTo = 4;  // generations 3 and 4 are served without the editor
inline constexpr unsigned kBusCount = 16;
inline constexpr unsigned kMaxPath = 260;  // every path and every intermediate result stays below it

// ---------------------------------------------------------------- location codes
inline constexpr int kLocationAbsolute = -1;        // LOCATION_ABSOLUTE
inline constexpr int kLocationProgramFiles64 = -2;  // LOCATION_PROGRAM_FILES_64
inline constexpr int kLocationCommonFiles64 = -3;   // LOCATION_COMMON_FILES_64
inline constexpr int kCsidlProgramFiles = 38;
inline constexpr int kCsidlProgramFilesCommon = 43;
inline constexpr int kCsidlSystem = 37;

inline constexpr wchar_t kEnvProgramFiles64[] = L"ProgramW6432";
inline constexpr wchar_t kEnvCommonFiles64[] = L"CommonProgramW6432";
inline constexpr wchar_t kFallbackProgramFiles[] = L"\\..\\Program Files";
inline constexpr wchar_t kFallbackProgramFilesX86[] = L"\\..\\Program Files (x86)";
inline constexpr wchar_t kFallbackCommonFiles[] = L"\\..\\Program Files\\Common Files";
inline constexpr wchar_t kFallbackCommonFilesX86[] = L"\\..\\Program Files (x86)\\Common Files";

// ---------------------------------------------------------------- delivered and installed files
using install::kProductFolder;
inline constexpr wchar_t kReWireFolder[] = L"Propellerhead Software\\ReWire";
inline constexpr wchar_t kReWireDll[] = L"ReWire.dll";
inline constexpr wchar_t kReWireSource32[] = L"ReWire26.x86";
inline constexpr wchar_t kReWireSource64[] = L"ReWire26.x64";
inline constexpr wchar_t kSetupExe[] = L"Setup.exe";
inline constexpr wchar_t kSetupExeShortcutTarget[] = L"setup.exe";
inline constexpr wchar_t kReadMe[] = L"ReadMe.txt";
using install::kUserGuide;
inline constexpr wchar_t kPluginDll[] = L"q3tVst.dll";
inline constexpr wchar_t kDeviceSourceFormat[] = L"Q3Tavo%u.dll";                       // bits
inline constexpr wchar_t kDeviceFileFormat[] = L"Q%uTavo%u.dll";                        // g, bits
inline constexpr wchar_t kProxySourceFormat[] = L"q3tdev%u.dll";                        // bits
inline constexpr wchar_t kProxyFileFormat[] = L"q%utdev%u_%u.dll";                      // g, bits, n
inline constexpr wchar_t kDefaultPluginSubpathFormat[] = L"VOCALOID%u\\%lsVSTPlugins";  // g, "" or "Editor\"
inline constexpr wchar_t kPluginListBackupSuffix[] = L"org";

// ---------------------------------------------------------------- registry
// Subkeys of the ReWire library's key (rw::kRegistryRoot), in the view of the device's bitness.
using install::kReWireDeviceSubkeyFormat;
inline constexpr wchar_t kReWireBusSubkeyFormat[] = L"Q%uTavoReWireSynchronizer_%02u";
inline constexpr wchar_t kSonarSharedKey[] = L"SOFTWARE\\Cakewalk Music Software\\Shared Plugins";
inline constexpr wchar_t kCakewalkKey[] = L"SOFTWARE\\Cakewalk Music Software";
inline constexpr wchar_t kInstallDirectoryValue[] = L"InstallDirectory";
inline constexpr wchar_t kSonarVersionDll[] = L"DeWire";
inline constexpr wchar_t kSiblingKey[] = L"Software\\Q3TavoVST";
inline constexpr wchar_t kSiblingNameValue[] = L"ReWireaApearance";
inline constexpr wchar_t kSettingsKeyParent[] = L"Software";
inline constexpr wchar_t kSettingsSubkey[] = L"Q3TavoReWireSynchronizer";
inline constexpr wchar_t kUninstallParent[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr wchar_t kUninstallSubkey[] = L"Q3TavoReWireSynchronizer";
inline constexpr wchar_t kRegisteredApplicationsKey[] = L"SOFTWARE\\RegisteredApplications";
inline constexpr wchar_t kHostProductPrefix[] = L"PORTA Song Crafter MX";
inline constexpr wchar_t kHttpCommandKey[] = L"Software\\Classes\\http\\shell\\open\\command";
inline constexpr wchar_t kPublisher[] = L"KESTRIN";
inline constexpr wchar_t kDisplayName[] = L"Q3Tavo ReWire Synchronizer";
inline constexpr wchar_t kShortcutFolder[] = L"Q3Tavo ReWire Synchronizer";

// Dialog, control, string and picture ids are in setup/res/resource.h (the resource compiler reads them).
inline constexpr unsigned kCaptionChars = 64;
inline constexpr unsigned kMessageChars = 1024;
inline constexpr unsigned kPhraseChars = 64;

}  // namespace q3t::setup
