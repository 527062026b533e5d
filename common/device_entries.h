// The device module's indexed entry points: the sixteen implementations of its entry table, each
// taking the device index first and then the arguments of its ReWire entry point (16-bit index
// arguments zero-extended to 32 bits). The device module exports them as g_sApiSubstanceTbl and as the
// q3t_ set; each bus proxy looks the q3t_ set up by name and calls it with its bus. Declared once here
// because it is what crosses between those two modules.
#pragma once

#include <cstdint>

#include "interfaces/platform.h"
#include "interfaces/rewire/rewire_device.h"

namespace q3t::entries {

enum EntrySlot : uint32_t {
  kSlotGetDeviceNameAndVersion = 0,
  kSlotGetDeviceInfo,
  kSlotOpenDevice,
  kSlotIsCloseOK,
  kSlotCloseDevice,
  kSlotDriveAudio,
  kSlotIdle,
  kSlotSetAudioInfo,
  kSlotLaunchPanelApp,
  kSlotIsPanelAppLaunched,
  kSlotQuitPanelApp,
  kSlotGetEventInfo,
  kSlotGetEventBusInfo,
  kSlotGetEventChannelInfo,
  kSlotGetEventControllerInfo,
  kSlotGetEventNoteInfo,
  kEntrySlotCount
};

extern "C" {
using ImplGetDeviceNameAndVersion = void(Q3T_CDECL*)(uint32_t index, int32_t* version, char* name);
using ImplGetDeviceInfo = void(Q3T_CDECL*)(uint32_t index, rw::DeviceInfo* info);
using ImplOpenDevice = int32_t(Q3T_CDECL*)(uint32_t index, const rw::OpenInfo* info);
using ImplIsCloseOK = char(Q3T_CDECL*)(uint32_t index);
using ImplCloseDevice = void(Q3T_CDECL*)(uint32_t index);
using ImplDriveAudio = void(Q3T_CDECL*)(uint32_t index, const rw::DriveAudioInput* in,
                                        rw::DriveAudioOutput* out);
using ImplIdle = void(Q3T_CDECL*)(uint32_t index);
using ImplSetAudioInfo = void(Q3T_CDECL*)(uint32_t index, const rw::AudioInfo* info);
using ImplLaunchPanelApp = int32_t(Q3T_CDECL*)(uint32_t index);
using ImplIsPanelAppLaunched = char(Q3T_CDECL*)(uint32_t index);
using ImplQuitPanelApp = int32_t(Q3T_CDECL*)(uint32_t index);
using ImplGetEventInfo = void(Q3T_CDECL*)(uint32_t index, rw::EventInfo* info);
using ImplGetEventBusInfo = void(Q3T_CDECL*)(uint32_t index, uint32_t bus, rw::EventBusInfo* info);
using ImplGetEventChannelInfo = void(Q3T_CDECL*)(uint32_t index, const rw::EventTarget* target,
                                                 rw::EventChannelInfo* info);
using ImplGetEventControllerInfo = void(Q3T_CDECL*)(uint32_t index, const rw::EventTarget* target,
                                                    uint32_t controller, rw::EventControllerInfo* info);
using ImplGetEventNoteInfo = void(Q3T_CDECL*)(uint32_t index, const rw::EventTarget* target, uint32_t note,
                                              rw::EventNoteInfo* info);
}

// Exported names of the table and of the q3t_ set (the RWDEF set is rw::kEntryNames).
inline constexpr char kTableExportName[] = "g_sApiSubstanceTbl";
inline constexpr const char* kIndexedEntryNames[kEntrySlotCount] = {
    "q3t_GetDeviceNameAndVersion",
    "q3t_GetDeviceInfo",
    "q3t_OpenDevice",
    "q3t_IsCloseOK",
    "q3t_CloseDevice",
    "q3t_DriveAudio",
    "q3t_Idle",
    "q3t_SetAudioInfo",
    "q3t_LaunchPanelApp",
    "q3t_IsPanelAppLaunched",
    "q3t_QuitPanelApp",
    "q3t_GetEventInfo",
    "q3t_GetEventBusInfo",
    "q3t_GetEventChannelInfo",
    "q3t_GetEventControllerInfo",
    "q3t_GetEventNoteInfo",
};

}  // namespace q3t::entries
