// The device module's process-wide state and its entry-point implementations (the entry table).
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/win32/link_objects.h"
#include "device/core/device_names.h"
#include "device/core/drive.h"
#include "device/entry_table.h"

namespace q3t::device {

// This one counts bytes, unlike the two character counts below: 520 bytes hold 260 wide characters
// of two bytes each.
inline constexpr size_t kRootPathBytes = 520;
inline constexpr size_t kPathChars = 300;
// Room for 31 characters and the terminator; IsEditorMainFrame is built for a prefix of 18.
inline constexpr size_t kTitlePrefixChars = 32;

// The critical sections have no initialiser here, so each of them, with every element of
// aSlotLock, must go through InitializeCriticalSection before its first use. Once initialised they
// may not be copied or moved, so the state has to stay at one address.
struct ModuleState {
  HMODULE hModule = nullptr;
  CRITICAL_SECTION csTable;
  CRITICAL_SECTION csLink;
  CRITICAL_SECTION aSlotLock[kSlotCount];
  uint32_t nOpenSlots = 0;
  bool bLinkOpen = false;
  bool bTimerGranted = false;
  LinkObjects link;
  DriveState drive;
  TempoCache tempo;
  uint32_t nGeneration = kDefaultGeneration;
  LinkNames names{};
  DeviceNames deviceNames{};
  // Starts empty, and LaunchEditor starts nothing when it is handed an empty path.
  wchar_t szEditorExe[kPathChars] = {};
  wchar_t szTitlePrefix[kTitlePrefixChars] = {};
};

// Bind the result to a reference: a plain auto variable would copy the state, critical sections
// included.
ModuleState& Module() noexcept;

// Process attach and detach.
void ModuleLoad(HMODULE self) noexcept;
void ModuleUnload() noexcept;

// Reads "ROOT_PATH" of the editor generation (HKLM, 32-bit view, 520-byte buffer, at least 4 bytes)
// as wide characters; false when it cannot be read.
bool ReadEditorRootPath(uint32_t generation, wchar_t* out, size_t outChars) noexcept;

// The entry table's implementations.
extern "C" {
// The index comes first in each of these functions; a proxy passes the device number from its own
// file name, 0 to 16.
void Q3T_CDECL ImplGetDeviceNameAndVersionFn(uint32_t index, int32_t* version, char* name) noexcept;
void Q3T_CDECL ImplGetDeviceInfoFn(uint32_t index, rw::DeviceInfo* info) noexcept;
int32_t Q3T_CDECL ImplOpenDeviceFn(uint32_t index, const rw::OpenInfo* info) noexcept;
char Q3T_CDECL ImplIsCloseOKFn(uint32_t index) noexcept;
void Q3T_CDECL ImplCloseDeviceFn(uint32_t index) noexcept;
void Q3T_CDECL ImplDriveAudioFn(uint32_t index, const rw::DriveAudioInput* in,
                                rw::DriveAudioOutput* out) noexcept;
void Q3T_CDECL ImplIdleFn(uint32_t index) noexcept;
void Q3T_CDECL ImplSetAudioInfoFn(uint32_t index, const rw::AudioInfo* info) noexcept;
int32_t Q3T_CDECL ImplLaunchPanelAppFn(uint32_t index) noexcept;
char Q3T_CDECL ImplIsPanelAppLaunchedFn(uint32_t index) noexcept;
int32_t Q3T_CDECL ImplQuitPanelAppFn(uint32_t index) noexcept;
void Q3T_CDECL ImplGetEventInfoFn(uint32_t index, rw::EventInfo* info) noexcept;
// The proxy widens a 16-bit bus number for this call, so what it passes lies between 0 and 65535;
// the same goes for the controller and note numbers below.
void Q3T_CDECL ImplGetEventBusInfoFn(uint32_t index, uint32_t bus, rw::EventBusInfo* info) noexcept;
void Q3T_CDECL ImplGetEventChannelInfoFn(uint32_t index, const rw::EventTarget* target,
                                         rw::EventChannelInfo* info) noexcept;
void Q3T_CDECL ImplGetEventControllerInfoFn(uint32_t index, const rw::EventTarget* target,
                                            uint32_t controller, rw::EventControllerInfo* info) noexcept;
void Q3T_CDECL ImplGetEventNoteInfoFn(uint32_t index, const rw::EventTarget* target, uint32_t note,
                                      rw::EventNoteInfo* info) noexcept;
}

}  // namespace q3t::device
