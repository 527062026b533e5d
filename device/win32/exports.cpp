// The module's exports: the entry table, the sixteen RWDEF forwarders (device index 17, the all-bus
// device) and the sixteen q3t_ forwarders (the caller's index). Every forwarder reads its table
// entry at the moment of the call.
#include <windows.h>

#include "device/win32/module.h"

using namespace q3t;
using namespace q3t::device;

extern "C" {

// Routes two sets of exports through one writable array of function addresses, while DllMain sets
// up and tears down the module state behind them. Position alone ties an entry to its callers:
// each forwarder casts the address at its slot constant to that slot's function type, so the
// initialisers must keep the slot order. Forwarders take no lock and check no argument; both are
// left to the function they reach.
void* g_sApiSubstanceTbl[kEntrySlotCount] = {
    reinterpret_cast<void*>(&ImplGetDeviceNameAndVersionFn),
    reinterpret_cast<void*>(&ImplGetDeviceInfoFn),
    reinterpret_cast<void*>(&ImplOpenDeviceFn),
    reinterpret_cast<void*>(&ImplIsCloseOKFn),
    reinterpret_cast<void*>(&ImplCloseDeviceFn),
    reinterpret_cast<void*>(&ImplDriveAudioFn),
    reinterpret_cast<void*>(&ImplIdleFn),
    reinterpret_cast<void*>(&ImplSetAudioInfoFn),
    reinterpret_cast<void*>(&ImplLaunchPanelAppFn),
    reinterpret_cast<void*>(&ImplIsPanelAppLaunchedFn),
    reinterpret_cast<void*>(&ImplQuitPanelAppFn),
    reinterpret_cast<void*>(&ImplGetEventInfoFn),
    reinterpret_cast<void*>(&ImplGetEventBusInfoFn),
    reinterpret_cast<void*>(&ImplGetEventChannelInfoFn),
    reinterpret_cast<void*>(&ImplGetEventControllerInfoFn),
    reinterpret_cast<void*>(&ImplGetEventNoteInfoFn),
};

}  // extern "C"

namespace {

// The table may be rewritten at run time by whoever holds its address: read it anew at every call.
template <typename Fn>
Fn Entry(EntrySlot slot) noexcept {
  // The volatile element type forces a real load each time, where the compiler could otherwise
  // reuse an earlier value. It orders no other memory, so whatever a replacement function depends
  // on must be ready before its address is stored.
  void* const volatile* table = g_sApiSubstanceTbl;
  // Nothing checks this cast or tests for null: the stored function must match Fn in parameters,
  // return type and calling convention.
  return reinterpret_cast<Fn>(table[slot]);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- RWDEF: the all-bus device
void Q3T_CDECL RWDEFGetDeviceNameAndVersion(int32_t* version, char* name) noexcept {
  Entry<ImplGetDeviceNameAndVersion>(kSlotGetDeviceNameAndVersion)(kAllBusDevice, version, name);
}
void Q3T_CDECL RWDEFGetDeviceInfo(rw::DeviceInfo* info) noexcept {
  Entry<ImplGetDeviceInfo>(kSlotGetDeviceInfo)(kAllBusDevice, info);
}
// With the default entry, null info gives kStatusAudioInfoInvalid, and opening a slot that is
// already open gives kStatusAlreadyOpen. The open that finds the link closed also opens it.
int32_t Q3T_CDECL RWDEFOpenDevice(const rw::OpenInfo* info) noexcept {
  return Entry<ImplOpenDevice>(kSlotOpenDevice)(kAllBusDevice, info);
}
char Q3T_CDECL RWDEFIsCloseOK() noexcept { return Entry<ImplIsCloseOK>(kSlotIsCloseOK)(kAllBusDevice); }
// The default entry closes the link only when the last open slot goes, so slots opened through
// q3t_OpenDevice keep it alive.
void Q3T_CDECL RWDEFCloseDevice() noexcept { Entry<ImplCloseDevice>(kSlotCloseDevice)(kAllBusDevice); }
void Q3T_CDECL RWDEFDriveAudio(const rw::DriveAudioInput* in, rw::DriveAudioOutput* out) noexcept {
  Entry<ImplDriveAudio>(kSlotDriveAudio)(kAllBusDevice, in, out);
}
void Q3T_CDECL RWDEFIdle() noexcept { Entry<ImplIdle>(kSlotIdle)(kAllBusDevice); }
void Q3T_CDECL RWDEFSetAudioInfo(const rw::AudioInfo* info) noexcept {
  Entry<ImplSetAudioInfo>(kSlotSetAudioInfo)(kAllBusDevice, info);
}
int32_t Q3T_CDECL RWDEFLaunchPanelApp() noexcept {
  return Entry<ImplLaunchPanelApp>(kSlotLaunchPanelApp)(kAllBusDevice);
}
char Q3T_CDECL RWDEFIsPanelAppLaunched() noexcept {
  return Entry<ImplIsPanelAppLaunched>(kSlotIsPanelAppLaunched)(kAllBusDevice);
}
int32_t Q3T_CDECL RWDEFQuitPanelApp() noexcept {
  return Entry<ImplQuitPanelApp>(kSlotQuitPanelApp)(kAllBusDevice);
}
void Q3T_CDECL RWDEFGetEventInfo(rw::EventInfo* info) noexcept {
  Entry<ImplGetEventInfo>(kSlotGetEventInfo)(kAllBusDevice, info);
}
// The bus widens without sign extension: 0xFFFF arrives as 65535, not -1.
void Q3T_CDECL RWDEFGetEventBusInfo(uint16_t bus, rw::EventBusInfo* info) noexcept {
  Entry<ImplGetEventBusInfo>(kSlotGetEventBusInfo)(kAllBusDevice, bus, info);
}
void Q3T_CDECL RWDEFGetEventChannelInfo(const rw::EventTarget* target, rw::EventChannelInfo* info) noexcept {
  Entry<ImplGetEventChannelInfo>(kSlotGetEventChannelInfo)(kAllBusDevice, target, info);
}
void Q3T_CDECL RWDEFGetEventControllerInfo(const rw::EventTarget* target, uint16_t controller,
                                           rw::EventControllerInfo* info) noexcept {
  Entry<ImplGetEventControllerInfo>(kSlotGetEventControllerInfo)(kAllBusDevice, target, controller, info);
}
void Q3T_CDECL RWDEFGetEventNoteInfo(const rw::EventTarget* target, uint16_t note,
                                     rw::EventNoteInfo* info) noexcept {
  Entry<ImplGetEventNoteInfo>(kSlotGetEventNoteInfo)(kAllBusDevice, target, note, info);
}

// ---------------------------------------------------------------- q3t_: the caller's device index
void Q3T_CDECL q3t_GetDeviceNameAndVersion(uint32_t index, int32_t* version, char* name) noexcept {
  Entry<ImplGetDeviceNameAndVersion>(kSlotGetDeviceNameAndVersion)(index, version, name);
}
void Q3T_CDECL q3t_GetDeviceInfo(uint32_t index, rw::DeviceInfo* info) noexcept {
  Entry<ImplGetDeviceInfo>(kSlotGetDeviceInfo)(index, info);
}
// The default entry tests the index before it looks at info, and answers kStatusAlreadyOpen for
// one outside the slot table.
int32_t Q3T_CDECL q3t_OpenDevice(uint32_t index, const rw::OpenInfo* info) noexcept {
  return Entry<ImplOpenDevice>(kSlotOpenDevice)(index, info);
}
char Q3T_CDECL q3t_IsCloseOK(uint32_t index) noexcept { return Entry<ImplIsCloseOK>(kSlotIsCloseOK)(index); }
void Q3T_CDECL q3t_CloseDevice(uint32_t index) noexcept { Entry<ImplCloseDevice>(kSlotCloseDevice)(index); }
// Runs on the mixer's audio thread. The forwarder adds just a load and an indirect call, and a
// replacement entry has to be equally careful about blocking.
void Q3T_CDECL q3t_DriveAudio(uint32_t index, const rw::DriveAudioInput* in,
                              rw::DriveAudioOutput* out) noexcept {
  Entry<ImplDriveAudio>(kSlotDriveAudio)(index, in, out);
}
void Q3T_CDECL q3t_Idle(uint32_t index) noexcept { Entry<ImplIdle>(kSlotIdle)(index); }
// The default entry ignores the index, because all slots share one rate and batch limit. It clamps
// where open refuses: 500 becomes 1000 and 250000 becomes 192000.
void Q3T_CDECL q3t_SetAudioInfo(uint32_t index, const rw::AudioInfo* info) noexcept {
  Entry<ImplSetAudioInfo>(kSlotSetAudioInfo)(index, info);
}
// The default entry reports kStatusNoError whether or not the editor could be started.
int32_t Q3T_CDECL q3t_LaunchPanelApp(uint32_t index) noexcept {
  return Entry<ImplLaunchPanelApp>(kSlotLaunchPanelApp)(index);
}
char Q3T_CDECL q3t_IsPanelAppLaunched(uint32_t index) noexcept {
  return Entry<ImplIsPanelAppLaunched>(kSlotIsPanelAppLaunched)(index);
}
int32_t Q3T_CDECL q3t_QuitPanelApp(uint32_t index) noexcept {
  return Entry<ImplQuitPanelApp>(kSlotQuitPanelApp)(index);
}
// The default entry writes nothing, so the caller must fill the record beforehand if it reads it
// afterwards.
void Q3T_CDECL q3t_GetEventInfo(uint32_t index, rw::EventInfo* info) noexcept {
  Entry<ImplGetEventInfo>(kSlotGetEventInfo)(index, info);
}
// All 32 bits of bus pass through, so values above 65535, impossible through the RWDEF export, can
// reach the entry.
void Q3T_CDECL q3t_GetEventBusInfo(uint32_t index, uint32_t bus, rw::EventBusInfo* info) noexcept {
  Entry<ImplGetEventBusInfo>(kSlotGetEventBusInfo)(index, bus, info);
}
void Q3T_CDECL q3t_GetEventChannelInfo(uint32_t index, const rw::EventTarget* target,
                                       rw::EventChannelInfo* info) noexcept {
  Entry<ImplGetEventChannelInfo>(kSlotGetEventChannelInfo)(index, target, info);
}
void Q3T_CDECL q3t_GetEventControllerInfo(uint32_t index, const rw::EventTarget* target, uint32_t controller,
                                          rw::EventControllerInfo* info) noexcept {
  Entry<ImplGetEventControllerInfo>(kSlotGetEventControllerInfo)(index, target, controller, info);
}
void Q3T_CDECL q3t_GetEventNoteInfo(uint32_t index, const rw::EventTarget* target, uint32_t note,
                                    rw::EventNoteInfo* info) noexcept {
  Entry<ImplGetEventNoteInfo>(kSlotGetEventNoteInfo)(index, target, note, info);
}

// Windows calls this with the loader lock held, so nothing here may wait for another thread that
// is loading a library or starting up.
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(self);
    // Must finish before any export runs, since it initialises the critical sections that opening,
    // closing and driving enter.
    ModuleLoad(self);
  } else if (reason == DLL_PROCESS_DETACH) {
    // Closes the link without waiting for its mutex, then deletes the locks, so no export may run
    // from here on.
    ModuleUnload();
  }
  // Loading succeeds even when no editor path was found; the link is not touched until a device is
  // opened.
  return TRUE;
}

}  // extern "C"
