// The ReWire device interface as the simulated mixer (the library's side) sees it: the records it
// passes to a device module and the sixteen entry points it calls. Declared here on their own, apart
// from the device module's declarations, so that a layout error on either side shows as a failure
// between them instead of hiding in a shared header. Offsets are checked below in both builds.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// Only 32-bit Windows has several calling conventions to choose from, so the entry points name
// __cdecl there; elsewhere the macro is empty and the platform's default applies.
#define Q3T_RWH_CALL __cdecl
#else
#define Q3T_RWH_CALL
#endif

namespace q3t::mixer::rwh {

// Matches the literal sizes in the records below: 256 names and buffer pointers, and 8 words of 32
// bits for the channel sets. They have to change together.
inline constexpr uint32_t kMaxChannels = 256;
inline constexpr size_t kDeviceNameLength = 31;  // the name is char[32] with its terminator
// The value for no error is 1, not 0, so compare a status with this constant instead of testing it
// for zero.
inline constexpr int32_t kStatusNoError = 1;
inline constexpr uint16_t kEventRepositionRequest = 11;
inline constexpr uint16_t kEventPlayRequest = 15;
inline constexpr uint16_t kEventStopRequest = 16;
inline constexpr wchar_t kRegistryRoot[] = L"SOFTWARE\\Propellerhead Software\\ReWire";
inline constexpr wchar_t kDevicePathValue[] = L"Device Path";

struct AudioInfo {
  int32_t size;
  int32_t sampleRate;
  int32_t maxFrames;
};

// The nested record brings its own size field at offset 4, which is why sampleRate sits at offset
// 8.
struct OpenInfo {
  int32_t size;
  AudioInfo audio;
};

// Holds no pointers, so both builds share one layout: 4 + 32 puts channelCount at 36, the names
// start at 40 and take 256 * 32 = 8192 bytes, and the bit sets follow at 8232.
struct DeviceInfo {
  int32_t size;
  char name[32];
  int32_t channelCount;
  char channelNames[256][32];
  uint32_t defaultChannels[8];
  uint32_t stereoPairs[4];
  int32_t maxEventOutputBufferSize;
  int32_t interfaceVersion;
};

// The two reserved bytes spell out the gap that the 4-byte alignment of data would create anyway:
// 2 + 2 + 20 = 24 bytes.
struct Event {
  uint16_t type;
  uint8_t reserved[2];
  uint32_t data[5];
};

// Four 32-bit fields put the pointer at offset 16 in both builds; the pointer's own width then
// makes the record 20 or 24 bytes.
struct EventBuffer {
  int32_t size;
  int32_t eventSize;
  int32_t count;
  int32_t capacity;
  Event* events;
};

// The layout differs between the builds. With 8-byte pointers, 4 bytes of padding follow size, the
// 256 buffer pointers take 2048 bytes from offset 64, and the nine closing integers end at 2148,
// padded to 2152. With 4-byte pointers there is no padding: 4 + 20 + 32 + 1024 + 36 = 1116.
struct DriveAudioInput {
  int32_t size;
  EventBuffer eventsIn;
  // One bit per channel, in the numbering of TestBit and SetBit.
  uint32_t requestedChannels[8];
  float* channelBuffers[256];
  int32_t batchStartTicks;
  int32_t frames;
  int32_t playMode;
  int32_t tempo;
  int32_t signatureNumerator;
  int32_t signatureDenominator;
  int32_t loopStartTicks;
  int32_t loopEndTicks;
  int32_t loopOn;
};

// Here too the embedded buffer's pointer decides the size: 8 + 24 + 32 = 64 bytes in a 64-bit
// build, 4 + 20 + 32 = 56 in a 32-bit one.
struct DriveAudioOutput {
  int32_t size;
  EventBuffer eventsOut;
  uint32_t servedChannels[8];
};

static_assert(sizeof(AudioInfo) == 12 && sizeof(OpenInfo) == 16 && offsetof(OpenInfo, audio.sampleRate) == 8);
static_assert(sizeof(DeviceInfo) == 8288 && offsetof(DeviceInfo, channelCount) == 36 &&
              offsetof(DeviceInfo, channelNames) == 40 && offsetof(DeviceInfo, defaultChannels) == 8232 &&
              offsetof(DeviceInfo, stereoPairs) == 8264 &&
              offsetof(DeviceInfo, maxEventOutputBufferSize) == 8280 &&
              offsetof(DeviceInfo, interfaceVersion) == 8284);
static_assert(sizeof(Event) == 24);
// Selects the expected number in the checks below: the first value is for 8-byte pointers, the
// second for 4-byte ones.
constexpr bool k64 = sizeof(void*) == 8;
static_assert(sizeof(EventBuffer) == (k64 ? 24 : 20) && offsetof(EventBuffer, events) == 16);
static_assert(sizeof(DriveAudioInput) == (k64 ? 2152 : 1116));
static_assert(offsetof(DriveAudioInput, eventsIn) == (k64 ? 8 : 4));
static_assert(offsetof(DriveAudioInput, requestedChannels) == (k64 ? 32 : 24));
static_assert(offsetof(DriveAudioInput, channelBuffers) == (k64 ? 64 : 56));
static_assert(offsetof(DriveAudioInput, batchStartTicks) == (k64 ? 2112 : 1080));
static_assert(offsetof(DriveAudioInput, frames) == (k64 ? 2116 : 1084));
static_assert(offsetof(DriveAudioInput, playMode) == (k64 ? 2120 : 1088));
static_assert(offsetof(DriveAudioInput, tempo) == (k64 ? 2124 : 1092));
static_assert(offsetof(DriveAudioInput, signatureNumerator) == (k64 ? 2128 : 1096));
static_assert(offsetof(DriveAudioInput, loopOn) == (k64 ? 2144 : 1112));
static_assert(sizeof(DriveAudioOutput) == (k64 ? 64 : 56));
static_assert(offsetof(DriveAudioOutput, eventsOut) == (k64 ? 8 : 4));
static_assert(offsetof(DriveAudioOutput, servedChannels) == (k64 ? 32 : 24));

using GetDeviceNameAndVersionFn = void(Q3T_RWH_CALL*)(int32_t* version, char* name);
using GetDeviceInfoFn = void(Q3T_RWH_CALL*)(DeviceInfo* info);
using OpenDeviceFn = int32_t(Q3T_RWH_CALL*)(const OpenInfo* info);
using IsCloseOKFn = char(Q3T_RWH_CALL*)();
using CloseDeviceFn = void(Q3T_RWH_CALL*)();
using DriveAudioFn = void(Q3T_RWH_CALL*)(const DriveAudioInput* in, DriveAudioOutput* out);
using IdleFn = void(Q3T_RWH_CALL*)();
using SetAudioInfoFn = void(Q3T_RWH_CALL*)(const AudioInfo* info);
using LaunchPanelAppFn = int32_t(Q3T_RWH_CALL*)();
using IsPanelAppLaunchedFn = char(Q3T_RWH_CALL*)();
using QuitPanelAppFn = int32_t(Q3T_RWH_CALL*)();
using GetEventInfoFn = void(Q3T_RWH_CALL*)(void* info);
using GetEventBusInfoFn = void(Q3T_RWH_CALL*)(uint16_t bus, void* info);
using GetEventChannelInfoFn = void(Q3T_RWH_CALL*)(const void* target, void* info);
using GetEventControllerInfoFn = void(Q3T_RWH_CALL*)(const void* target, uint16_t index, void* info);
using GetEventNoteInfoFn = void(Q3T_RWH_CALL*)(const void* target, uint16_t index, void* info);

// In the order of the table the mixer fills.
inline constexpr const char* kEntryNames[16] = {"RWDEFGetDeviceNameAndVersion",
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
                                                "RWDEFGetEventNoteInfo"};

// The word is bit / 32 and the place in it bit % 32, so channel 40 is bit 8 of word 1. There is no
// range check: for an 8-word set, bit must stay below 256.
inline bool TestBit(const uint32_t* words, uint32_t bit) { return (words[bit / 32] >> (bit % 32)) & 1u; }
// Sets without clearing anything, so a set built from scratch has to start with zeroed words. The
// unsigned 1u keeps the shift to bit 31 well defined.
inline void SetBit(uint32_t* words, uint32_t bit) { words[bit / 32] |= 1u << (bit % 32); }

}  // namespace q3t::mixer::rwh
