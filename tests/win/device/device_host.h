// A test host for the device module: loads a copy of Q3Tavo<bits>.dll under a chosen file name and
// reaches its exports by name, as the ReWire library and the proxies do.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/link_names.h"
#include "common/linkblock.h"
#include "device/entry_table.h"
#include "interfaces/rewire/rewire_device.h"

namespace q3t::test {

inline std::wstring BuiltModuleName() { return sizeof(void*) == 8 ? L"Q3Tavo64.dll" : L"Q3Tavo32.dll"; }

// The module under `fileName` (copied from the built module when it differs), loaded fresh.
// One batch of a mixer playing from a new position at 120 BPM in 4/4, with the channel pair from
// `first` requested into `left` and `right` (each `frames` long).
inline rw::DriveAudioInput PlayingBatch(uint32_t first, float* left, float* right, int32_t frames) {
  rw::DriveAudioInput in{};
  in.size = sizeof in;
  in.channelBuffers[first] = left;
  in.channelBuffers[first + 1] = right;
  rw::SetBit(in.requestedChannels, first);
  rw::SetBit(in.requestedChannels, first + 1);
  in.frames = frames;
  in.playMode = rw::kPlayModePlayingFromNewPosition;
  in.tempo = 120000;
  in.signatureNumerator = 4;
  in.signatureDenominator = 4;
  return in;
}

class DeviceHost {
 public:
  explicit DeviceHost(const std::wstring& fileName = BuiltModuleName()) {
    if (fileName != BuiltModuleName()) CopyFileW(BuiltModuleName().c_str(), fileName.c_str(), FALSE);
    h_ = LoadLibraryW(fileName.c_str());
  }
  ~DeviceHost() {
    if (h_ != nullptr) FreeLibrary(h_);
  }
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  HMODULE Module() const { return h_; }
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(h_, name)));
  }
  void** Table() const { return reinterpret_cast<void**>(GetProcAddress(h_, device::kTableExportName)); }

  int32_t Open(uint32_t index, int32_t rate) const {
    rw::OpenInfo info{sizeof(rw::OpenInfo), {sizeof(rw::AudioInfo), rate, 4096}};
    if (index == kAllBusDevice) return Get<rw::OpenDeviceFn>("RWDEFOpenDevice")(&info);
    return Get<device::ImplOpenDevice>("q3t_OpenDevice")(index, &info);
  }
  void Close(uint32_t index) const {
    if (index == kAllBusDevice) return Get<rw::CloseDeviceFn>("RWDEFCloseDevice")();
    Get<device::ImplCloseDevice>("q3t_CloseDevice")(index);
  }

 private:
  HMODULE h_ = nullptr;
};

// A view of the link block of `generation`, opened from the test (nullptr while none exists).
class LinkView {
 public:
  explicit LinkView(uint32_t generation = 3) {
    BuildLinkNames(generation, names_);
    section_ = OpenFileMappingW(FILE_MAP_WRITE, FALSE, names_.szBlock);
    if (section_ != nullptr) view_ = MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0, kLinkBlockSize);
  }
  ~LinkView() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (section_ != nullptr) CloseHandle(section_);
  }
  LinkView(const LinkView&) = delete;
  LinkView& operator=(const LinkView&) = delete;
  LINKBLOCK* Block() const { return static_cast<LINKBLOCK*>(view_); }
  uint8_t* Bytes() const { return static_cast<uint8_t*>(view_); }

 private:
  LinkNames names_{};
  HANDLE section_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace q3t::test
