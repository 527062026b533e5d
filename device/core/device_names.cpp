/*
 * Turns an editor generation into device, bus and channel names and into the information record.
 * BuildDeviceNames must run first, because DeviceName, and through it the record, reads the
 * strings it fills. CopyDeviceInfo builds a full record locally and hands over only the part the
 * caller has room for.
 */
#include "device/core/device_names.h"

#include <cstdio>
#include <cstring>

namespace q3t::device {

uint32_t GenerationFromFileName(const wchar_t* fileName) noexcept {
  if (fileName == nullptr) return kDefaultGeneration;
  for (const wchar_t* p = fileName; *p != 0; ++p) {
    // Later digits are ignored: "x64_5.dll" gives 6.
    if (*p >= L'0' && *p <= L'9') return static_cast<uint32_t>(*p - L'0');
  }
  return kDefaultGeneration;
}

void BuildDeviceNames(uint32_t generation, DeviceNames& out) noexcept {
  std::snprintf(out.szAllBus, sizeof out.szAllBus, kAllBusNameFormat, generation);
  // The doubled percent signs come out single, so the result is itself a format for DeviceName:
  // generation 3 and index 5 end as "Vocaloid3 (Q3Tavo05) Bus-5".
  std::snprintf(out.szBusFormat, sizeof out.szBusFormat, kBusNameFormatFormat, generation);
}

void BusName(uint32_t bus, char* out, size_t outChars) noexcept {
  if (bus == 0) {
    std::snprintf(out, outChars, "%s", kMasterBusName);
  } else {
    std::snprintf(out, outChars, kBusNameFormat, bus);
  }
}

void DeviceName(const DeviceNames& names, uint32_t index, char (&out)[rw::kDeviceNameLength]) noexcept {
  if (index >= kAllBusDevice) {
    std::snprintf(out, sizeof out, "%s", names.szAllBus);
    return;
  }
  char bus[16];
  BusName(index, bus, sizeof bus);
  std::snprintf(out, sizeof out, names.szBusFormat, index, bus);
}

void BuildDeviceInfo(const DeviceNames& names, uint32_t index, rw::DeviceInfo& out) noexcept {
  std::memset(&out, 0, sizeof out);
  out.size = kDeviceInfoSize;
  out.channelCount = static_cast<int32_t>(kAllBusChannels);
  out.defaultChannels[0] = 3;
  // Sets the low kBusCount bits, one for each stereo pair.
  out.stereoPairs[0] = (1u << kBusCount) - 1u;
  out.maxEventOutputBufferSize = kReportedEventBufferSize;
  out.version = kDeviceVersion;
  DeviceName(names, index, out.name);
  const bool allBus = index >= kAllBusDevice;
  if (!allBus) {
    out.channelCount = static_cast<int32_t>(kBusChannels);
    out.defaultChannels[0] = 3;
    out.stereoPairs[0] = 1;
  }
  for (uint32_t i = 0; i < static_cast<uint32_t>(out.channelCount); ++i) {
    char bus[16];
    // Channels 2k and 2k+1 are the left and right of bus k, so channel 5 of the all-bus device is
    // "Bus-2-R".
    BusName(allBus ? i / 2 : index, bus, sizeof bus);
    std::snprintf(out.channelNames[i], sizeof out.channelNames[i], kChannelNameFormat, bus,
                  (i & 1u) ? "R" : "L");
  }
}

void CopyDeviceInfo(const DeviceNames& names, uint32_t index, rw::DeviceInfo* dest) noexcept {
  if (dest == nullptr) return;
  rw::DeviceInfo local;
  BuildDeviceInfo(names, index, local);
  int32_t stated = 0;
  // The caller must put its size in the first four bytes of dest beforehand. A negative size
  // copies nothing.
  std::memcpy(&stated, dest, sizeof stated);
  size_t n = stated < 0 ? 0 : static_cast<size_t>(stated);
  if (n > sizeof local) n = sizeof local;
  std::memcpy(dest, &local, n);
}

}  // namespace q3t::device
