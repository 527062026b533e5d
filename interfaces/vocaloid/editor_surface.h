// What this system relies on of the VOCALOID Editor (an outside program): its file names, registry
// keys and values, window classes and titles, and control ids. Every such literal lives here and
// nowhere else; the format strings take the editor generation (3..9) for %u.
#pragma once

#include <cstdint>

namespace q3t::editor {

// ---------------------------------------------------------------- program and files
inline constexpr wchar_t kExeNameFormat[] = L"Vocaloid%u.exe";  // in ROOT_PATH
inline constexpr wchar_t kAudioModuleFormat[] = L"DSCL%u.dll";  // plays through winmm wave-out
inline constexpr char kAudioModuleFormatA[] = "DSCL%u.dll";
inline constexpr wchar_t kPluginListFile[] = L"VstPluginInfo.dat";  // per user, APPDATA\VOCALOID%u\VST_HOST
inline constexpr wchar_t kPluginListFolderFormat[] = L"VOCALOID%u\\VST_HOST";
inline constexpr wchar_t kScoreExtension[] = L".vsqx";
// Oldest editor product version the plug-in works with: 3.0.3.0.
inline constexpr uint16_t kMinVersion[4] = {3, 0, 3, 0};

// ---------------------------------------------------------------- registry, HKLM (32-bit view)
inline constexpr wchar_t kCommonKeyFormat[] = L"SOFTWARE\\VOCALOID%u\\COMMON";
inline constexpr wchar_t kRootPathValue[] = L"ROOT_PATH";
inline constexpr wchar_t kVstPluginsKeyFormat[] = L"SOFTWARE\\VOCALOID%u\\COMMON\\VST_PLUGINS";
inline constexpr wchar_t kVstPluginsPathValue[] = L"VST_PLUGINS_PATH";

// ---------------------------------------------------------------- registry, HKCU
inline constexpr wchar_t kUserKeyFormat[] = L"SOFTWARE\\VOCALOID%u";  // the "SOFTWARE\%s" root
inline constexpr wchar_t kSystemSubkey[] = L"VOCALOID Editor\\System";
inline constexpr wchar_t kPlayWaitValue[] = L"PlayWait";
inline constexpr wchar_t kSynthesisSubkey[] = L"VOCALOID Editor\\Synthesis";
inline constexpr wchar_t kSampleRateValue[] = L"SampleRate";
inline constexpr wchar_t kRecentDirSubkey[] = L"VOCALOID Editor\\Recent Directory";
inline constexpr wchar_t kRecentFileValue[] = L"File";

// ---------------------------------------------------------------- windows
inline constexpr wchar_t kTitlePrefixFormat[] = L"VOCALOID%u Editor -";  // 18 characters for g < 10
inline constexpr wchar_t kMainClassForm1[] = L"Afx:00400000:0";
inline constexpr wchar_t kMainClassForm2[] = L"308ED0A5-5DB8-46b0-9677-F23043B11626";  // 36 characters
inline constexpr unsigned kMainClassMinLength = 14;         // form 3: any class at least this long ...
inline constexpr wchar_t kMdiClientClass[] = L"MDIClient";  // ... with an MDI client holding both:
inline constexpr wchar_t kTrackEditorTitle[] = L"TRACK EDITOR -";
inline constexpr wchar_t kMusicalEditorTitle[] = L"MUSICAL EDITOR -";
inline constexpr wchar_t kControlBarClassPrefix[] = L"AfxControlBar";  // first 13, case-insensitive
inline constexpr wchar_t kFloatingFrameClassPrefix[] = L"Afx:";        // first 4, case-insensitive
inline constexpr wchar_t kDialogClass[] = L"#32770";                   // the transport bar
inline constexpr wchar_t kPlayButtonText[] = L"tool_play";

// ---------------------------------------------------------------- control ids (transport bar)
inline constexpr int kIdPlay = 1062;
inline constexpr int kIdStop = 1063;
inline constexpr int kIdPositionDisplay = 1256;           // "measure:beat:tick", e.g. 12:3:240
inline constexpr int kIdTempoDisplay = 1257;              // BPM with a decimal point, e.g. 120.00
inline constexpr int kIdTimeSigDisplay = 1259;            // "numerator/denominator", e.g. 4/4
inline constexpr int kIdPositionEdit = 1043;              // in-place edit opened by a double-click on 1256
inline constexpr wchar_t kPositionEditClass[] = L"EDIT";  // its window class
inline constexpr unsigned kPositionEditConfirm = 0x0F00;  // WM_COMMAND notification code

}  // namespace q3t::editor
