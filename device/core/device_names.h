// What the device module derives from its editor generation: the device names it reports to the
// mixer, the bus names, and the device-information record it fills. Portable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/linkblock.h"
#include "interfaces/rewire/rewire_device.h"

namespace q3t::device {

inline constexpr uint32_t kDefaultGeneration = 3;
inline constexpr uint32_t kAutomaticGeneration = 0;  // a 0 in the file name: probe the registry
inline constexpr uint32_t kFirstProbedGeneration = 4;
inline constexpr uint32_t kLastProbedGeneration = 8;
inline constexpr int32_t kDeviceVersion = 1000000;
inline constexpr int32_t kDeviceInfoSize = 8288;
inline constexpr int32_t kReportedEventBufferSize = 16;
inline constexpr uint32_t kAllBusChannels = 34;
inline constexpr uint32_t kBusChannels = 2;

inline constexpr char kAllBusNameFormat[] = "Vocaloid%u (Q3Tavo)";
inline constexpr char kBusNameFormatFormat[] = "Vocaloid%u (Q3Tavo%%02u) %%s";
inline constexpr char kMasterBusName[] = "Master Bus";
inline constexpr char kBusNameFormat[] = "Bus-%u";
inline constexpr char kChannelNameFormat[] = "%s-%s";

// The generation named by a module's file name (without folder): its first decimal digit, or 3
// when it has none. 0 means "automatic" (the caller probes the registry).
uint32_t GenerationFromFileName(const wchar_t* fileName) noexcept;

// The two device-name strings formatted once with the generation.
struct DeviceNames {
  char szAllBus[rw::kDeviceNameLength];  // "Vocaloid3 (Q3Tavo)"
  char szBusFormat[48];                  // "Vocaloid3 (Q3Tavo%02u) %s"
};
void BuildDeviceNames(uint32_t generation, DeviceNames& out) noexcept;

// "Master Bus" for bus 0, "Bus-<n>" for 1..16 (out holds at least 16 characters).
void BusName(uint32_t bus, char* out, size_t outChars) noexcept;

// The name of device `index` (17 the all-bus device, 0..16 a bus device), at most 32 characters
// including the terminator.
void DeviceName(const DeviceNames& names, uint32_t index, char (&out)[rw::kDeviceNameLength]) noexcept;

// The 8,288-byte record of device `index`, ready to copy.
void BuildDeviceInfo(const DeviceNames& names, uint32_t index, rw::DeviceInfo& out) noexcept;

// Copies the first min(caller's stated size, 8,288) bytes of the device's record into `dest`.
void CopyDeviceInfo(const DeviceNames& names, uint32_t index, rw::DeviceInfo* dest) noexcept;

}  // namespace q3t::device
