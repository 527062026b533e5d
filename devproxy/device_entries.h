// The sixteen q3t_ entry points of the device module as a proxy calls them: each ReWire entry point
// with the device index (32-bit unsigned) in front. 16-bit index arguments travel zero-extended in
// 32-bit parameters.
#pragma once

#include <cstdint>

#include "interfaces/platform.h"
#include "interfaces/rewire/rewire_device.h"

namespace q3t::proxy {

extern "C" {
using QGetDeviceNameAndVersionFn = void(Q3T_CDECL*)(uint32_t index, int32_t* version, char* name);
using QGetDeviceInfoFn = void(Q3T_CDECL*)(uint32_t index, rw::DeviceInfo* info);
using QOpenDeviceFn = int32_t(Q3T_CDECL*)(uint32_t index, const rw::OpenInfo* info);
using QIsCloseOKFn = char(Q3T_CDECL*)(uint32_t index);
using QCloseDeviceFn = void(Q3T_CDECL*)(uint32_t index);
using QDriveAudioFn = void(Q3T_CDECL*)(uint32_t index, const rw::DriveAudioInput* in,
                                       rw::DriveAudioOutput* out);
using QIdleFn = void(Q3T_CDECL*)(uint32_t index);
using QSetAudioInfoFn = void(Q3T_CDECL*)(uint32_t index, const rw::AudioInfo* info);
using QLaunchPanelAppFn = int32_t(Q3T_CDECL*)(uint32_t index);
using QIsPanelAppLaunchedFn = char(Q3T_CDECL*)(uint32_t index);
using QQuitPanelAppFn = int32_t(Q3T_CDECL*)(uint32_t index);
using QGetEventInfoFn = void(Q3T_CDECL*)(uint32_t index, rw::EventInfo* info);
using QGetEventBusInfoFn = void(Q3T_CDECL*)(uint32_t index, uint32_t bus, rw::EventBusInfo* info);
using QGetEventChannelInfoFn = void(Q3T_CDECL*)(uint32_t index, const rw::EventTarget* target,
                                                rw::EventChannelInfo* info);
using QGetEventControllerInfoFn = void(Q3T_CDECL*)(uint32_t index, const rw::EventTarget* target,
                                                   uint32_t controller, rw::EventControllerInfo* info);
using QGetEventNoteInfoFn = void(Q3T_CDECL*)(uint32_t index, const rw::EventTarget* target, uint32_t note,
                                             rw::EventNoteInfo* info);
}

// Looked up in this order; the first one missing ends the lookup.
inline constexpr const char* kDeviceEntryNames[16] = {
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

// Name reported by a proxy that cannot reach its device module.
inline constexpr char kErrorDeviceName[] = "**q3tdev Error**";

}  // namespace q3t::proxy
