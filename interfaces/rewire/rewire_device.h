// The ReWire device interface as this device speaks it: the records the ReWire library passes to a
// device module's sixteen RWDEF entry points, their status values and event types. Our own
// declarations, written from the binary facts of the interface; every offset is checked below in
// all builds (32-bit and 64-bit records differ where they hold pointers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/platform.h"

namespace q3t::rw {

// ---------------------------------------------------------------- status values
inline constexpr int32_t kStatusNoError = 1;
inline constexpr int32_t kStatusUnableToOpenDevice = 5;
inline constexpr int32_t kStatusAlreadyOpen = 6;
inline constexpr int32_t kStatusLibraryModuleNotFound = 100;
inline constexpr int32_t kStatusAccessDenied = 115;
inline constexpr int32_t kStatusAudioInfoInvalid = 204;

// ---------------------------------------------------------------- constants
inline constexpr uint32_t kMaxChannels = 256;
inline constexpr uint32_t kChannelNameLength = 32;
inline constexpr uint32_t kDeviceNameLength = 32;
inline constexpr int32_t kInterfaceVersion = 1000000;  // 1.0.0
inline constexpr uint32_t kEventSize = 24;

// Play modes of the drive-audio input.
inline constexpr uint32_t kPlayModeStopped = 0;
inline constexpr uint32_t kPlayModePlaying = 1;
inline constexpr uint32_t kPlayModePlayingFromNewPosition = 2;

// Event types.
inline constexpr uint16_t kEventMidi = 10;
inline constexpr uint16_t kEventRepositionRequest = 11;
inline constexpr uint16_t kEventSignature = 12;
inline constexpr uint16_t kEventTempo = 13;
inline constexpr uint16_t kEventLoop = 14;
inline constexpr uint16_t kEventPlayRequest = 15;
inline constexpr uint16_t kEventStopRequest = 16;

// Bit n of a bit field is bit (n mod 32) of word n / 32.
inline bool TestBit(const uint32_t* words, uint32_t n) { return (words[n >> 5] >> (n & 31u)) & 1u; }
inline void SetBit(uint32_t* words, uint32_t n) { words[n >> 5] |= 1u << (n & 31u); }
inline void ClearBit(uint32_t* words, uint32_t n) { words[n >> 5] &= ~(1u << (n & 31u)); }

// ---------------------------------------------------------------- records
struct AudioInfo {
  int32_t size;  // 12
  int32_t sampleRate;
  int32_t maxBufferSize;  // largest batch in frames
};

struct OpenInfo {
  int32_t size;  // 16
  AudioInfo audioInfo;
};

struct DeviceInfo {
  int32_t size;  // 8,288
  char name[kDeviceNameLength];
  int32_t channelCount;
  char channelNames[kMaxChannels][kChannelNameLength];
  uint32_t defaultChannels[8];       // suggested default-on channels
  uint32_t stereoPairs[4];           // bit p: channels 2p and 2p+1 form a pair
  int32_t maxEventOutputBufferSize;  // this device reports 16
  int32_t version;                   // interface version the device was written for
};

struct Event {
  uint16_t type;
  uint8_t reserved[2];
  uint32_t data[5];  // meaning depends on the type; a reposition request has its tick position in data[0]
};

struct EventBuffer {
  int32_t size;       // record size of this buffer record
  int32_t eventSize;  // size of one event as the buffer states it (24)
  int32_t count;      // events in the buffer
  int32_t capacity;   // capacity in events
  Event* events;
};

struct DriveAudioInput {
  int32_t size;
  EventBuffer eventsIn;  // incoming MIDI; unused by this device
  uint32_t requestedChannels[8];
  float* channelBuffers[kMaxChannels];
  int32_t batchStartTicks;  // 15,360 per quarter
  int32_t frames;
  int32_t playMode;
  int32_t tempo;  // BPM x 1000
  int32_t signatureNumerator;
  int32_t signatureDenominator;
  int32_t loopStartTicks;
  int32_t loopEndTicks;
  int32_t loopOn;
};

struct DriveAudioOutput {
  int32_t size;
  EventBuffer eventsOut;  // the device appends its requests here
  uint32_t servedChannels[8];
};

struct EventTarget {
  uint16_t bus;
  uint16_t channel;
};

struct EventBusInfo {
  int32_t size;
  uint32_t usedChannels;
  char name[32];
};

struct EventInfo {
  int32_t size;
  uint32_t usedBuses[8];
};

struct EventChannelInfo {
  int32_t size;
  uint32_t usedControllers[4];
  uint32_t usedNotes[4];
  char name[32];
};

struct EventControllerInfo {
  int32_t size;
  uint8_t type;
  uint8_t reserved;
  uint16_t minimum;
  uint16_t maximum;
  char name[32];
};

struct EventNoteInfo {
  int32_t size;
  uint8_t type;
  uint8_t reserved;
  char keyName[32];
};

// ---------------------------------------------------------------- layout checks
static_assert(sizeof(AudioInfo) == 12);
static_assert(sizeof(OpenInfo) == 16);
static_assert(offsetof(OpenInfo, audioInfo) + offsetof(AudioInfo, sampleRate) == 8);
static_assert(sizeof(DeviceInfo) == 8288);
static_assert(offsetof(DeviceInfo, name) == 4);
static_assert(offsetof(DeviceInfo, channelCount) == 36);
static_assert(offsetof(DeviceInfo, channelNames) == 40);
static_assert(offsetof(DeviceInfo, defaultChannels) == 8232);
static_assert(offsetof(DeviceInfo, stereoPairs) == 8264);
static_assert(offsetof(DeviceInfo, maxEventOutputBufferSize) == 8280);
static_assert(offsetof(DeviceInfo, version) == 8284);
static_assert(sizeof(Event) == 24);
static_assert(offsetof(Event, data) == 4);
static_assert(sizeof(EventTarget) == 4);
static_assert(sizeof(EventBusInfo) == 40);
static_assert(sizeof(EventInfo) == 36);
static_assert(sizeof(EventChannelInfo) == 68);
static_assert(offsetof(EventChannelInfo, name) == 36);
static_assert(sizeof(EventControllerInfo) == 44);
static_assert(offsetof(EventControllerInfo, minimum) == 6);
static_assert(offsetof(EventControllerInfo, maximum) == 8);
static_assert(offsetof(EventControllerInfo, name) == 10);
static_assert(sizeof(EventNoteInfo) == 40);
static_assert(offsetof(EventNoteInfo, keyName) == 6);

#if INTPTR_MAX == INT64_MAX
static_assert(sizeof(EventBuffer) == 24);
static_assert(offsetof(EventBuffer, events) == 16);
static_assert(sizeof(DriveAudioInput) == 2152);
static_assert(offsetof(DriveAudioInput, eventsIn) == 8);
static_assert(offsetof(DriveAudioInput, requestedChannels) == 32);
static_assert(offsetof(DriveAudioInput, channelBuffers) == 64);
static_assert(offsetof(DriveAudioInput, batchStartTicks) == 2112);
static_assert(offsetof(DriveAudioInput, frames) == 2116);
static_assert(offsetof(DriveAudioInput, playMode) == 2120);
static_assert(offsetof(DriveAudioInput, tempo) == 2124);
static_assert(offsetof(DriveAudioInput, signatureNumerator) == 2128);
static_assert(offsetof(DriveAudioInput, signatureDenominator) == 2132);
static_assert(offsetof(DriveAudioInput, loopStartTicks) == 2136);
static_assert(offsetof(DriveAudioInput, loopEndTicks) == 2140);
static_assert(offsetof(DriveAudioInput, loopOn) == 2144);
static_assert(sizeof(DriveAudioOutput) == 64);
static_assert(offsetof(DriveAudioOutput, eventsOut) == 8);
static_assert(offsetof(DriveAudioOutput, servedChannels) == 32);
#else
static_assert(sizeof(EventBuffer) == 20);
static_assert(offsetof(EventBuffer, events) == 16);
static_assert(sizeof(DriveAudioInput) == 1116);
static_assert(offsetof(DriveAudioInput, eventsIn) == 4);
static_assert(offsetof(DriveAudioInput, requestedChannels) == 24);
static_assert(offsetof(DriveAudioInput, channelBuffers) == 56);
static_assert(offsetof(DriveAudioInput, batchStartTicks) == 1080);
static_assert(offsetof(DriveAudioInput, frames) == 1084);
static_assert(offsetof(DriveAudioInput, playMode) == 1088);
static_assert(offsetof(DriveAudioInput, tempo) == 1092);
static_assert(offsetof(DriveAudioInput, signatureNumerator) == 1096);
static_assert(offsetof(DriveAudioInput, signatureDenominator) == 1100);
static_assert(offsetof(DriveAudioInput, loopStartTicks) == 1104);
static_assert(offsetof(DriveAudioInput, loopEndTicks) == 1108);
static_assert(offsetof(DriveAudioInput, loopOn) == 1112);
static_assert(sizeof(DriveAudioOutput) == 56);
static_assert(offsetof(DriveAudioOutput, eventsOut) == 4);
static_assert(offsetof(DriveAudioOutput, servedChannels) == 24);
#endif

// ---------------------------------------------------------------- entry points
// The sixteen entry points every device module (and each bus proxy) exports, undecorated, cdecl.
extern "C" {
using GetDeviceNameAndVersionFn = void(Q3T_CDECL*)(int32_t* version, char* name);
using GetDeviceInfoFn = void(Q3T_CDECL*)(DeviceInfo* info);
using OpenDeviceFn = int32_t(Q3T_CDECL*)(const OpenInfo* info);
using IsCloseOKFn = char(Q3T_CDECL*)();
using CloseDeviceFn = void(Q3T_CDECL*)();
using DriveAudioFn = void(Q3T_CDECL*)(const DriveAudioInput* in, DriveAudioOutput* out);
using IdleFn = void(Q3T_CDECL*)();
using SetAudioInfoFn = void(Q3T_CDECL*)(const AudioInfo* info);
using LaunchPanelAppFn = int32_t(Q3T_CDECL*)();
using IsPanelAppLaunchedFn = char(Q3T_CDECL*)();
using QuitPanelAppFn = int32_t(Q3T_CDECL*)();
using GetEventInfoFn = void(Q3T_CDECL*)(EventInfo* info);
using GetEventBusInfoFn = void(Q3T_CDECL*)(uint16_t bus, EventBusInfo* info);
using GetEventChannelInfoFn = void(Q3T_CDECL*)(const EventTarget* target, EventChannelInfo* info);
using GetEventControllerInfoFn = void(Q3T_CDECL*)(const EventTarget* target, uint16_t controller,
                                                  EventControllerInfo* info);
using GetEventNoteInfoFn = void(Q3T_CDECL*)(const EventTarget* target, uint16_t note, EventNoteInfo* info);
}

// The exported names, in entry-table order.
inline constexpr const char* kEntryNames[16] = {
    "RWDEFGetDeviceNameAndVersion",
    "RWDEFGetDeviceInfo",
    "RWDEFOpenDevice",
    "RWDEFIsCloseOK",
    "RWDEFCloseDevice",
    "RWDEFDriveAudio",
    "RWDEFIdle",
    "RWDEFSetAudioInfo",
    "RWDEFLaunchPanelApp",
    "RWDEFIsPanelAppLaunched",
    "RWDEFQuitPanelApp",
    "RWDEFGetEventInfo",
    "RWDEFGetEventBusInfo",
    "RWDEFGetEventChannelInfo",
    "RWDEFGetEventControllerInfo",
    "RWDEFGetEventNoteInfo",
};

// Registry: the library reads the subkeys of this key (HKLM, its own registry view) and loads the
// module named by each subkey's "Device Path" value.
inline constexpr wchar_t kRegistryRoot[] = L"SOFTWARE\\Propellerhead Software\\ReWire";
inline constexpr wchar_t kDevicePathValue[] = L"Device Path";

}  // namespace q3t::rw
