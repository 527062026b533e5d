// The bus proxy under its installed names: which device module it loads, which bus it serves,
// what it answers without a module, and that every entry point reaches the module with the bus
// in front. Each case copies the proxy (and a stand-in device module) into a folder of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/rewire/rewire_device.h"
#include "testbed/mixer/fixtures/fake_device.h"

namespace {

using namespace q3t;

#if defined(_WIN64)
// Bitness digits of this test build. A process loads only DLLs of its own bitness, so these digits
// choose the built files to copy, while kOtherBits is used just to form a file name the proxy must
// ignore.
const std::wstring kBits = L"64";
const std::wstring kOtherBits = L"32";
#else
const std::wstring kBits = L"32";
const std::wstring kOtherBits = L"64";
#endif

std::wstring BinFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L"\\/") + 1);
}

// The built DLLs are copied and never loaded from this folder, because the proxy takes its bus and
// its device module from the name and folder it is loaded under.
std::wstring ProxySource() { return BinFolder() + L"q3tdev" + kBits + L".dll"; }
std::wstring FakeSource() { return BinFolder() + L"fake_device" + kBits + L".dll"; }
std::wstring PartialFakeSource() { return BinFolder() + L"fake_device_partial" + kBits + L".dll"; }

// A fresh folder under the temp folder, removed with everything in it at the end.
class TempFolder {
 public:
  // The process id keeps test programs running side by side apart, and the serial keeps folders
  // within one process apart: the first folder of process 1234 is q3t-proxy-1234-1\. The path ends
  // in a backslash, which Put and the destructor rely on.
  TempFolder() {
    static int serial = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"q3t-proxy-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  // Windows won't delete a DLL file that is still loaded, so the proxy, and with it the device
  // module, must be unloaded before this runs. The results are not checked, so a file that stays
  // behind leaves the folder there without failing the test.
  ~TempFolder() {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path_ + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        // Skips "." and "..", which the search also returns. Real subfolders would be skipped as
        // well and keep RemoveDirectoryW from succeeding, so tests put only files here.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((path_ + fd.cFileName).c_str());
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryW(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return path_; }
  // Overwrites a file of the same name (the FALSE argument), which lets a test swap an incomplete
  // module for a complete one. A failed copy is recorded as a test failure, but the path is
  // returned all the same.
  std::wstring Put(const std::wstring& source, const std::wstring& name) const {
    std::wstring target = path_ + name;
    EXPECT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << GetLastError();
    return target;
  }

 private:
  std::wstring path_;
};

// Looks up an export by name and returns it as F. Nothing checks F against the real signature; the
// forwarding test uses this to call 16-bit parameters through 32-bit ones.
template <typename F>
F Entry(HMODULE m, const char* name) {
  auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  EXPECT_NE(f, nullptr) << name;
  return f;
}

struct NameAndVersion {
  std::string name;
  int32_t version;
};

// Asks the proxy for its name and version. The name tells which index the device module was given,
// so this one call shows whether the proxy is bound and to which bus.
NameAndVersion AskName(HMODULE proxy) {
  auto f = Entry<rw::GetDeviceNameAndVersionFn>(proxy, "RWDEFGetDeviceNameAndVersion");
  int32_t version = 0;
  char name[rw::kDeviceNameLength];
  // A proxy that writes nothing leaves a run of x, which equals neither the error name nor a
  // module's name.
  std::memset(name, 'x', sizeof name);
  f(&version, name);
  // Ends the string even if the call filled the whole buffer without a terminator.
  name[sizeof name - 1] = 0;
  return {name, version};
}

std::string FakeName(uint32_t index) { return fake::kNamePrefix + std::to_string(index); }

// ---------------------------------------------------------------- names

struct NameCase {
  const wchar_t* proxyName;   // with the bitness digits written as %b
  const wchar_t* moduleName;  // file the stand-in device module is copied to, %b likewise
  // When false, LoadLibrary itself must fail and expectedIndex is not looked at; the 0 in those
  // rows is filler.
  bool loads;
  int expectedIndex;  // -1: the proxy loads but reaches no module
};

// Replaces each %b in turn: q3tdev%b_16.dll with 64 becomes q3tdev64_16.dll. The loop ends because
// the inserted digits never form a new %b.
std::wstring WithBits(const wchar_t* pattern, const std::wstring& bits) {
  std::wstring s(pattern);
  for (size_t at; (at = s.find(L"%b")) != std::wstring::npos;) s.replace(at, 2, bits);
  return s;
}

// The first two rows sit on either side of the highest bus: 16 loads, 17 is refused at load. A
// missing or unusable index means bus 0. In the last row the only digit, 5, serves both as
// generation and as bus, so the proxy looks for Q5Tavo and asks it for index 5.
const NameCase kNameCases[] = {
    {L"q3tdev%b_16.dll", L"Q3Tavo%b.dll", true, 16},
    {L"q3tdev%b_17.dll", L"Q3Tavo%b.dll", false, 0},
    {L"q3tdev%b.dll", L"Q3Tavo%b.dll", true, 0},
    {L"q3tdev%b_0.dll", L"Q3Tavo%b.dll", true, 0},
    {L"q4tdev%b_3.dll", L"Q4Tavo%b.dll", true, 3},
    {L"q4tdev%b_3.dll", L"Q3Tavo%b.dll", true, -1},  // generation 4 wants Q4Tavo
    {L"q3tdev%b_2x_7.dll", L"Q3Tavo%b.dll", true, 7},
    {L"q3tdev%b_99x_7.dll", L"Q3Tavo%b.dll", false, 0},
    {L"q3tdev%b__5.dll", L"Q3Tavo%b.dll", true, 5},  // "_" without a digit is passed over
    {L"q3tdev%b_5x.dll", L"Q3Tavo%b.dll", true, 0},  // digits not at the end: no index
    {L"qtdev_5.dll", L"Q5Tavo%b.dll", true, 5},      // the first digit is the generation
};

TEST(ProxyName, EachInstalledNameServesItsBusOrRefusesToLoad) {
  for (const NameCase& c : kNameCases) {
    std::wstring proxyName = WithBits(c.proxyName, kBits);
    // The names in the table are plain ASCII, so narrowing character by character loses nothing.
    SCOPED_TRACE(std::string(proxyName.begin(), proxyName.end()));
    // A new folder per row keeps a module from an earlier row from being found. It is destroyed at
    // the end of the iteration, after the proxy has been freed.
    TempFolder dir;
    std::wstring proxyPath = dir.Put(ProxySource(), proxyName);
    std::wstring modulePath = dir.Put(FakeSource(), WithBits(c.moduleName, kBits));
    HMODULE proxy = LoadLibraryW(proxyPath.c_str());
    if (!c.loads) {
      // The device module lies next to the proxy in these rows too, so the refusal can only come
      // from the proxy's name.
      EXPECT_EQ(proxy, nullptr);
      if (proxy) FreeLibrary(proxy);
      continue;
    }
    ASSERT_NE(proxy, nullptr) << GetLastError();
    NameAndVersion nv = AskName(proxy);
    if (c.expectedIndex < 0) {
      EXPECT_EQ(nv.name, "**q3tdev Error**");
    } else {
      EXPECT_EQ(nv.name, FakeName(static_cast<uint32_t>(c.expectedIndex)));
      EXPECT_EQ(nv.version, static_cast<int32_t>(fake::kVersionBase + c.expectedIndex));
      // Looking up the full path proves that the module came from this row's folder and not from
      // another place with a file of the same name.
      EXPECT_NE(GetModuleHandleW(modulePath.c_str()), nullptr);
    }
    // Must come before the next check, which looks for the module being gone, and before the
    // folder is deleted.
    FreeLibrary(proxy);
    // Unloading the proxy frees the device module it loaded.
    EXPECT_EQ(GetModuleHandleW(modulePath.c_str()), nullptr);
  }
}

// The copy under the wrong name is still a DLL this process could load, so the error name shows
// that the proxy goes by the file name's digits. Adding the right name afterwards makes the same
// loaded proxy bind, so a failed search is not final.
TEST(ProxyName, LoadsTheDeviceModuleOfItsOwnBitness) {
  TempFolder dir;
  std::wstring proxyPath = dir.Put(ProxySource(), L"q3tdev" + kBits + L"_4.dll");
  // The module is there, but only under the other bitness's name.
  dir.Put(FakeSource(), L"Q3Tavo" + kOtherBits + L".dll");
  HMODULE proxy = LoadLibraryW(proxyPath.c_str());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(AskName(proxy).name, "**q3tdev Error**");
  dir.Put(FakeSource(), L"Q3Tavo" + kBits + L".dll");
  EXPECT_EQ(AskName(proxy).name, FakeName(4));
  FreeLibrary(proxy);
}

// ---------------------------------------------------------------- forwarding

class BoundProxy : public ::testing::Test {
 protected:
  // The module is in place before the proxy is loaded, and _9 gives bus 9. If the assertion fails,
  // the test body is skipped but TearDown still runs, hence its null check.
  void SetUp() override {
    std::wstring proxyPath = dir_.Put(ProxySource(), L"q3tdev" + kBits + L"_9.dll");
    modulePath_ = dir_.Put(FakeSource(), L"Q3Tavo" + kBits + L".dll");
    proxy_ = LoadLibraryW(proxyPath.c_str());
    ASSERT_NE(proxy_, nullptr);
  }
  void TearDown() override {
    if (proxy_) FreeLibrary(proxy_);
  }
  // Reads the record that the device module exports as a variable, in the very copy the proxy
  // loaded. A call through the proxy must come first, or the module may not be loaded yet.
  // GetModuleHandleW takes no reference, so there is nothing to free, and the result is valid only
  // while the proxy keeps the module loaded.
  const fake::FakeCall& LastCall() {
    HMODULE m = GetModuleHandleW(modulePath_.c_str());
    EXPECT_NE(m, nullptr);
    auto* call = reinterpret_cast<const fake::FakeCall*>(GetProcAddress(m, "fake_lastCall"));
    EXPECT_NE(call, nullptr);
    return *call;
  }
  // Destroyed after TearDown has freed the proxy, so its DLL files can be deleted.
  TempFolder dir_;
  std::wstring modulePath_;
  HMODULE proxy_ = nullptr;
};

// Turns a pointer into an integer, so that one Expect record can hold both addresses and indexes.
uintptr_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST_F(BoundProxy, EveryEntryPointReachesItsQ3tEntryWithTheBusInFrontAndItsArgumentsUnchanged) {
  // Must match the _9 in the file name that SetUp gives the proxy.
  constexpr uint32_t kBus = 9;
  rw::DeviceInfo info{};
  info.size = sizeof info;
  rw::OpenInfo open{16, {12, 44100, 512}};
  rw::AudioInfo audio{12, 48000, 512};
  rw::DriveAudioInput in{};
  rw::DriveAudioOutput out{};
  rw::EventInfo eventInfo{};
  rw::EventBusInfo busInfo{};
  rw::EventChannelInfo channelInfo{};
  rw::EventControllerInfo controllerInfo{};
  rw::EventNoteInfo noteInfo{};
  rw::EventTarget target{3, 4};
  int32_t version = 0;
  char name[32];

  // What the module should have recorded: slot numbers the entry points 0 to 15 in the order
  // called below, and a, b and c are the arguments that follow the bus, with 0 where an entry
  // takes fewer.
  struct Expect {
    uint32_t slot;
    uintptr_t a, b, c;
  };
  // Has to run straight after the call it checks, since the module keeps just its last call. The
  // bus is compared here for all slots.
  auto check = [&](const Expect& e) {
    const fake::FakeCall& call = LastCall();
    EXPECT_EQ(call.slot, e.slot);
    EXPECT_EQ(call.index, kBus) << "slot " << e.slot;
    EXPECT_EQ(call.a, e.a) << "slot " << e.slot;
    EXPECT_EQ(call.b, e.b) << "slot " << e.slot;
    EXPECT_EQ(call.c, e.c) << "slot " << e.slot;
  };

  Entry<rw::GetDeviceNameAndVersionFn>(proxy_, "RWDEFGetDeviceNameAndVersion")(&version, name);
  check({0, P(&version), P(name), 0});
  Entry<rw::GetDeviceInfoFn>(proxy_, "RWDEFGetDeviceInfo")(&info);
  check({1, P(&info), 0, 0});
  // The module wrote this through the caller's own pointer, so the record was passed on and not a
  // copy of it.
  EXPECT_EQ(std::string(info.name), FakeName(kBus));
  EXPECT_EQ(Entry<rw::OpenDeviceFn>(proxy_, "RWDEFOpenDevice")(&open), rw::kStatusNoError);
  check({2, P(&open), 0, 0});
  // A proxy without a module answers 1 here, so 0 can only have come from the module.
  EXPECT_EQ(Entry<rw::IsCloseOKFn>(proxy_, "RWDEFIsCloseOK")(), 0);
  check({3, 0, 0, 0});
  Entry<rw::CloseDeviceFn>(proxy_, "RWDEFCloseDevice")();
  check({4, 0, 0, 0});
  Entry<rw::DriveAudioFn>(proxy_, "RWDEFDriveAudio")(&in, &out);
  check({5, P(&in), P(&out), 0});
  Entry<rw::IdleFn>(proxy_, "RWDEFIdle")();
  check({6, 0, 0, 0});
  Entry<rw::SetAudioInfoFn>(proxy_, "RWDEFSetAudioInfo")(&audio);
  check({7, P(&audio), 0, 0});
  // The expected result contains the bus, 9 above the base, so it shows that the module's return
  // value comes back through the proxy.
  EXPECT_EQ(Entry<rw::LaunchPanelAppFn>(proxy_, "RWDEFLaunchPanelApp")(),
            static_cast<int32_t>(fake::kLaunchBase + kBus));
  check({8, 0, 0, 0});
  EXPECT_EQ(Entry<rw::IsPanelAppLaunchedFn>(proxy_, "RWDEFIsPanelAppLaunched")(), 1);
  check({9, 0, 0, 0});
  EXPECT_EQ(Entry<rw::QuitPanelAppFn>(proxy_, "RWDEFQuitPanelApp")(),
            static_cast<int32_t>(fake::kQuitBase + kBus));
  check({10, 0, 0, 0});
  Entry<rw::GetEventInfoFn>(proxy_, "RWDEFGetEventInfo")(&eventInfo);
  check({11, P(&eventInfo), 0, 0});

  // 16-bit indexes arrive zero-extended even when the caller leaves garbage above them, as a
  // caller may: call through 32-bit parameters whose upper half is not zero.
  using WideBusFn = void(Q3T_CDECL*)(uint32_t, rw::EventBusInfo*);
  using WideControllerFn = void(Q3T_CDECL*)(const rw::EventTarget*, uint32_t, rw::EventControllerInfo*);
  using WideNoteFn = void(Q3T_CDECL*)(const rw::EventTarget*, uint32_t, rw::EventNoteInfo*);
  // Only the low half 0xFFFE may arrive: the 0xABCD above it has to go, and sign extension would
  // give 0xFFFFFFFE instead.
  Entry<WideBusFn>(proxy_, "RWDEFGetEventBusInfo")(0xABCDFFFEu, &busInfo);
  check({12, 0xFFFE, P(&busInfo), 0});
  Entry<rw::GetEventChannelInfoFn>(proxy_, "RWDEFGetEventChannelInfo")(&target, &channelInfo);
  check({13, P(&target), P(&channelInfo), 0});
  // 0x8001 has its top bit set, so this also tells zero extension (0x8001) from sign extension
  // (0xFFFF8001).
  Entry<WideControllerFn>(proxy_, "RWDEFGetEventControllerInfo")(&target, 0x12348001u, &controllerInfo);
  check({14, P(&target), 0x8001, P(&controllerInfo)});
  Entry<WideNoteFn>(proxy_, "RWDEFGetEventNoteInfo")(&target, 0xFFFF007Fu, &noteInfo);
  check({15, P(&target), 0x7F, P(&noteInfo)});
}

// The main thread makes no call of its own before the threads start, so the binding is left for
// them to race for.
TEST(ProxyBinding, ThreadsRacingForTheFirstCallBindOnce) {
  TempFolder dir;
  std::wstring proxyPath = dir.Put(ProxySource(), L"q3tdev" + kBits + L"_12.dll");
  std::wstring modulePath = dir.Put(FakeSource(), L"Q3Tavo" + kBits + L".dll");
  HMODULE proxy = LoadLibraryW(proxyPath.c_str());
  ASSERT_NE(proxy, nullptr);
  // Sized up front and never grown, so the references the threads hold stay valid; each thread
  // writes only its own element.
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (auto& n : names) threads.emplace_back([&n, proxy] { n = AskName(proxy).name; });
  for (auto& t : threads) t.join();
  // A thread that got in while another was still binding must also see bus 12, not the error name.
  for (auto& n : names) EXPECT_EQ(n, FakeName(12));
  FreeLibrary(proxy);
  // A second LoadLibrary of the module would keep it loaded past the proxy's one FreeLibrary.
  EXPECT_EQ(GetModuleHandleW(modulePath.c_str()), nullptr);
}

// ---------------------------------------------------------------- without a device module

class UnboundProxy : public ::testing::Test {
 protected:
  // No device module is put in the folder, yet the proxy must still load; only its answers change.
  // The file name makes it bus 5.
  void SetUp() override {
    std::wstring proxyPath = dir_.Put(ProxySource(), L"q3tdev" + kBits + L"_5.dll");
    proxy_ = LoadLibraryW(proxyPath.c_str());
    ASSERT_NE(proxy_, nullptr);
  }
  void TearDown() override {
    if (proxy_) FreeLibrary(proxy_);
  }
  TempFolder dir_;
  HMODULE proxy_ = nullptr;
};

// Runs through the answers without a module first and adds the module last, on the same loaded
// proxy. The order matters, because once bound the proxy no longer gives these answers.
TEST_F(UnboundProxy, ReportsTheErrorDeviceAndRefusesToOpenUntilTheModuleIsBack) {
  NameAndVersion nv = AskName(proxy_);
  EXPECT_EQ(nv.name, "**q3tdev Error**");
  EXPECT_EQ(nv.version, rw::kInterfaceVersion);
  rw::OpenInfo open{16, {12, 44100, 512}};
  EXPECT_EQ(Entry<rw::OpenDeviceFn>(proxy_, "RWDEFOpenDevice")(&open), rw::kStatusLibraryModuleNotFound);
  EXPECT_EQ(Entry<rw::IsCloseOKFn>(proxy_, "RWDEFIsCloseOK")(), 1);
  EXPECT_EQ(Entry<rw::LaunchPanelAppFn>(proxy_, "RWDEFLaunchPanelApp")(), rw::kStatusLibraryModuleNotFound);
  EXPECT_EQ(Entry<rw::IsPanelAppLaunchedFn>(proxy_, "RWDEFIsPanelAppLaunched")(), 0);
  EXPECT_EQ(Entry<rw::QuitPanelAppFn>(proxy_, "RWDEFQuitPanelApp")(), rw::kStatusNoError);

  // The entry points without a result leave the caller's records alone.
  rw::DriveAudioInput in;
  rw::DriveAudioOutput out;
  rw::EventBusInfo bus;
  // A fill that is neither zero nor a likely value, so that clearing a record would show up just
  // like writing to it.
  std::memset(&in, 0x5A, sizeof in);
  std::memset(&out, 0x5A, sizeof out);
  std::memset(&bus, 0x5A, sizeof bus);
  Entry<rw::DriveAudioFn>(proxy_, "RWDEFDriveAudio")(&in, &out);
  Entry<rw::GetEventBusInfoFn>(proxy_, "RWDEFGetEventBusInfo")(1, &bus);
  rw::AudioInfo audio{12, 48000, 512};
  Entry<rw::SetAudioInfoFn>(proxy_, "RWDEFSetAudioInfo")(&audio);
  Entry<rw::CloseDeviceFn>(proxy_, "RWDEFCloseDevice")();
  // Compared byte by byte, padding included; the first changed byte ends the test and its offset
  // is printed.
  for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&out)[i], 0x5A) << i;
  for (size_t i = 0; i < sizeof bus; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&bus)[i], 0x5A) << i;

  // Putting the module back makes the next call bind.
  dir_.Put(FakeSource(), L"Q3Tavo" + kBits + L".dll");
  EXPECT_EQ(AskName(proxy_).name, FakeName(5));
  // The same request that was refused above now succeeds, without the proxy having been reloaded.
  EXPECT_EQ(Entry<rw::OpenDeviceFn>(proxy_, "RWDEFOpenDevice")(&open), rw::kStatusNoError);
}

// The caller states the record's size in its first four bytes, and the proxy must not write past
// it. The test builds the whole expected record by hand and compares all of it.
TEST_F(UnboundProxy, DeviceInfoIsClearedUpToItsStatedSizeWithTheErrorNameAndVersion) {
  struct Case {
    int32_t size;
    bool hasName, hasVersion;
  };
  // With 100 the name fits but the version is left out. The error name takes 16 characters and a
  // terminator from offset 4, so it needs 21 bytes, one more than the 20 of the third case.
  const Case cases[] = {
      {static_cast<int32_t>(sizeof(rw::DeviceInfo)), true, true},
      {100, true, false},
      {20, false, false},  // too short for the name: only the size survives
      {0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The 64 spare bytes and the 0xCC fill make a write beyond the stated size visible.
    std::vector<uint8_t> record(sizeof(rw::DeviceInfo) + 64, 0xCC);
    auto* info = reinterpret_cast<rw::DeviceInfo*>(record.data());
    info->size = c.size;
    Entry<rw::GetDeviceInfoFn>(proxy_, "RWDEFGetDeviceInfo")(info);
    EXPECT_EQ(info->size, c.size);
    const size_t cleared = static_cast<size_t>(c.size);
    std::vector<uint8_t> expected(record.size(), 0xCC);
    // The clearing comes first, since it also wipes the size, which is then put back. For size 20,
    // bytes 0 to 3 hold 20, bytes 4 to 19 are zero and the rest stays 0xCC. For size 0 nothing is
    // cleared, and the first four bytes are the zero size the test stored itself.
    std::memset(expected.data(), 0, cleared);
    std::memcpy(expected.data(), &c.size, 4);
    if (c.hasName) std::strcpy(reinterpret_cast<char*>(expected.data()) + 4, "**q3tdev Error**");
    if (c.hasVersion) {
      int32_t v = rw::kInterfaceVersion;
      std::memcpy(expected.data() + offsetof(rw::DeviceInfo, version), &v, 4);
    }
    EXPECT_EQ(record, expected);
  }
}

// The incomplete module must be let go again after the failed attempt. This is also what allows
// the second Put to overwrite it, as a loaded DLL's file can't be replaced.
TEST_F(UnboundProxy, AModuleLackingAnEntryPointIsNotBoundAndNotKeptLoaded) {
  std::wstring modulePath = dir_.Put(PartialFakeSource(), L"Q3Tavo" + kBits + L".dll");
  EXPECT_EQ(AskName(proxy_).name, "**q3tdev Error**");
  EXPECT_EQ(GetModuleHandleW(modulePath.c_str()), nullptr);
  // Replace it with a complete one: the next call binds.
  dir_.Put(FakeSource(), L"Q3Tavo" + kBits + L".dll");
  EXPECT_EQ(AskName(proxy_).name, FakeName(5));
}

}  // namespace
