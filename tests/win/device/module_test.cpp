// The device module as a loaded DLL: its two export sets, the entry table, open and close with the
// link block, sample rates, device information and the generation taken from its file name.
#include <cstring>
#include <vector>

#include "device/core/device_names.h"
#include "tests/win/device/device_host.h"

namespace q3t::test {
namespace {

using namespace q3t::device;

// Opens through one export set, then tries and closes through the other. The refusal and the later
// successful reopen can both happen only if the two sets share the device's state.
TEST(DeviceModule, BothExportSetsOfTheAllBusDeviceReachOneSlot) {
  DeviceHost host;
  ASSERT_NE(host.Module(), nullptr);
  // Both nested records carry their own size; the audio part states 44100 Hz and at most 512
  // frames per batch.
  rw::OpenInfo info{sizeof(rw::OpenInfo), {sizeof(rw::AudioInfo), 44100, 512}};
  auto rwOpen = host.Get<rw::OpenDeviceFn>("RWDEFOpenDevice");
  auto qOpen = host.Get<ImplOpenDevice>("q3t_OpenDevice");
  ASSERT_EQ(rwOpen(&info), rw::kStatusNoError);
  EXPECT_EQ(qOpen(kAllBusDevice, &info), rw::kStatusAlreadyOpen);
  host.Get<ImplCloseDevice>("q3t_CloseDevice")(kAllBusDevice);
  EXPECT_EQ(rwOpen(&info), rw::kStatusNoError);  // the q3t_ close closed the RWDEF device
  host.Close(kAllBusDevice);
}

// 18 is the first index past the all-bus device's 17. The module answers it with the status it
// also gives for an open device.
TEST(DeviceModule, IndexAboveTheAllBusDeviceIsRefused) {
  DeviceHost host;
  EXPECT_EQ(host.Open(18, 44100), rw::kStatusAlreadyOpen);
  // LinkView opens an existing section and creates none, so a null block means the refused open
  // made no link either.
  EXPECT_EQ(LinkView().Block(), nullptr);  // and touched no link
}

// Calls each event query through both export sets on records filled with a pattern, then compares
// all the bytes at once.
TEST(DeviceModule, EventInformationRecordsStayByteForByteUnchanged) {
  DeviceHost host;
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  struct Records {
    rw::EventInfo info;
    rw::EventBusInfo bus;
    rw::EventChannelInfo channel;
    rw::EventControllerInfo controller;
    rw::EventNoteInfo note;
  } records, before;
  // The pattern also fills the size fields and any padding. Copying the whole struct with memcpy
  // makes the later memcmp valid for padding bytes too.
  std::memset(&records, 0xA5, sizeof records);
  std::memcpy(&before, &records, sizeof records);
  const rw::EventTarget target{1, 2};
  host.Get<rw::GetEventInfoFn>("RWDEFGetEventInfo")(&records.info);
  host.Get<rw::GetEventBusInfoFn>("RWDEFGetEventBusInfo")(3, &records.bus);
  host.Get<rw::GetEventChannelInfoFn>("RWDEFGetEventChannelInfo")(&target, &records.channel);
  host.Get<rw::GetEventControllerInfoFn>("RWDEFGetEventControllerInfo")(&target, 7, &records.controller);
  host.Get<rw::GetEventNoteInfoFn>("RWDEFGetEventNoteInfo")(&target, 60, &records.note);
  host.Get<ImplGetEventInfo>("q3t_GetEventInfo")(4, &records.info);
  host.Get<ImplGetEventBusInfo>("q3t_GetEventBusInfo")(4, 3, &records.bus);
  host.Get<ImplGetEventChannelInfo>("q3t_GetEventChannelInfo")(4, &target, &records.channel);
  host.Get<ImplGetEventControllerInfo>("q3t_GetEventControllerInfo")(4, &target, 7, &records.controller);
  host.Get<ImplGetEventNoteInfo>("q3t_GetEventNoteInfo")(4, &target, 60, &records.note);
  EXPECT_EQ(std::memcmp(&records, &before, sizeof records), 0);
  host.Close(kAllBusDevice);
}

// Asks whether closing is fine before any open, after a playing batch, and for index 3, which is
// not opened here; the answer is 1 each time.
TEST(DeviceModule, CloseIsAlwaysOkAndThePanelCallsAnswerFixedValues) {
  DeviceHost host;
  auto closeOk = host.Get<rw::IsCloseOKFn>("RWDEFIsCloseOK");
  EXPECT_EQ(closeOk(), 1);
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  // The buffers start at 1.0 so that a 0.0 afterwards must have been written by the batch.
  std::vector<float> left(256, 1.0f), right(256, 1.0f);
  rw::DriveAudioInput in = PlayingBatch(0, left.data(), right.data(), 256);
  rw::DriveAudioOutput out{};
  out.size = sizeof out;
  host.Get<rw::DriveAudioFn>("RWDEFDriveAudio")(&in, &out);
  EXPECT_EQ(closeOk(), 1);
  EXPECT_EQ(host.Get<ImplIsCloseOK>("q3t_IsCloseOK")(3), 1);
  EXPECT_EQ(host.Get<rw::IsPanelAppLaunchedFn>("RWDEFIsPanelAppLaunched")(), 0);
  EXPECT_EQ(host.Get<rw::QuitPanelAppFn>("RWDEFQuitPanelApp")(), rw::kStatusNoError);
  EXPECT_EQ(left[0], 0.0f);  // the playing batch cleared its requested channels
  host.Close(kAllBusDevice);
}

// Every forwarder calls whatever the table holds at the time of the call, with index 17 for the
// RWDEF set and the caller's index for the q3t_ set.
struct Call {
  // -1 matches no slot, so a forwarder that fails to reach a recorder shows up as a mismatch.
  int slot = -1;
  uint32_t index = 0;
  // The bus, controller or note number for slots 12, 14 and 15, and 0 for the others.
  uint32_t extra = 0;
};
// Shared by all recorders and overwritten by each call, so a case has to read it before the next
// forwarder runs.
Call g_call;
void Record(int slot, uint32_t index, uint32_t extra = 0) { g_call = {slot, index, extra}; }

extern "C" {
// One recorder per table slot, numbered like the slot. Each has the parameters and calling
// convention of the function it replaces, because the forwarders call it through the table with
// those. The pointers are not dereferenced, which lets the cases pass nullptr.
void Q3T_CDECL R0(uint32_t i, int32_t*, char*) { Record(0, i); }
void Q3T_CDECL R1(uint32_t i, rw::DeviceInfo*) { Record(1, i); }
// The recorders that return something use different values (77, 9, 78, 8, 79), so a result also
// tells which slot it came from.
int32_t Q3T_CDECL R2(uint32_t i, const rw::OpenInfo*) {
  Record(2, i);
  return 77;
}
char Q3T_CDECL R3(uint32_t i) {
  Record(3, i);
  return 9;
}
void Q3T_CDECL R4(uint32_t i) { Record(4, i); }
void Q3T_CDECL R5(uint32_t i, const rw::DriveAudioInput*, rw::DriveAudioOutput*) { Record(5, i); }
void Q3T_CDECL R6(uint32_t i) { Record(6, i); }
void Q3T_CDECL R7(uint32_t i, const rw::AudioInfo*) { Record(7, i); }
int32_t Q3T_CDECL R8(uint32_t i) {
  Record(8, i);
  return 78;
}
char Q3T_CDECL R9(uint32_t i) {
  Record(9, i);
  return 8;
}
int32_t Q3T_CDECL R10(uint32_t i) {
  Record(10, i);
  return 79;
}
void Q3T_CDECL R11(uint32_t i, rw::EventInfo*) { Record(11, i); }
void Q3T_CDECL R12(uint32_t i, uint32_t bus, rw::EventBusInfo*) { Record(12, i, bus); }
void Q3T_CDECL R13(uint32_t i, const rw::EventTarget*, rw::EventChannelInfo*) { Record(13, i); }
void Q3T_CDECL R14(uint32_t i, const rw::EventTarget*, uint32_t c, rw::EventControllerInfo*) {
  Record(14, i, c);
}
void Q3T_CDECL R15(uint32_t i, const rw::EventTarget*, uint32_t n, rw::EventNoteInfo*) { Record(15, i, n); }
}

// Overwrites the module's live table with recorders, calls the 32 exports one by one and checks
// the slot, index, extra argument and result that arrive.
TEST(DeviceModule, ReplacingTheTableRedirectsAllThirtyTwoForwarders) {
  DeviceHost host;
  void** table = host.Table();
  ASSERT_NE(table, nullptr);
  // The module's own entries, put back at the end. Between the swap and the restore the checks are
  // EXPECT, not ASSERT: a failing ASSERT would return from the test and leave the recorders in the
  // table.
  void* saved[kEntrySlotCount];
  std::memcpy(saved, table, sizeof saved);
  // The position in this array is the slot number, so R0 to R15 must stay in order.
  void* const recorders[kEntrySlotCount] = {
      reinterpret_cast<void*>(&R0),  reinterpret_cast<void*>(&R1),  reinterpret_cast<void*>(&R2),
      reinterpret_cast<void*>(&R3),  reinterpret_cast<void*>(&R4),  reinterpret_cast<void*>(&R5),
      reinterpret_cast<void*>(&R6),  reinterpret_cast<void*>(&R7),  reinterpret_cast<void*>(&R8),
      reinterpret_cast<void*>(&R9),  reinterpret_cast<void*>(&R10), reinterpret_cast<void*>(&R11),
      reinterpret_cast<void*>(&R12), reinterpret_cast<void*>(&R13), reinterpret_cast<void*>(&R14),
      reinterpret_cast<void*>(&R15)};
  std::memcpy(table, recorders, sizeof recorders);

  const rw::EventTarget t{0, 0};
  struct Case {
    int slot;
    uint32_t index;
    uint32_t extra;
    int result;  // -1: none
    // A plain function pointer is enough because the lambdas below capture nothing; the host and
    // the target come in as arguments.
    int (*call)(const DeviceHost&, const rw::EventTarget&);
  };
  // The first sixteen cases use the RWDEF names and expect index 17. The other sixteen use the
  // q3t_ names with an index that changes from case to case (5 to 16, then 0 to 3), so a forwarder
  // with a fixed index would fail.
  const Case cases[] = {
      {0, 17, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<rw::GetDeviceNameAndVersionFn>("RWDEFGetDeviceNameAndVersion")(nullptr, nullptr);
         return -1;
       }},
      {1, 17, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<rw::GetDeviceInfoFn>("RWDEFGetDeviceInfo")(nullptr);
         return -1;
       }},
      {2, 17, 0, 77,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<rw::OpenDeviceFn>("RWDEFOpenDevice")(nullptr));
       }},
      {3, 17, 0, 9,
       [](const DeviceHost& h, const rw::EventTarget&) {
         // The export returns a char; widening it to int lets one result field serve all the
         // cases.
         return static_cast<int>(h.Get<rw::IsCloseOKFn>("RWDEFIsCloseOK")());
       }},
      {4, 17, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<rw::CloseDeviceFn>("RWDEFCloseDevice")();
         return -1;
       }},
      {5, 17, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<rw::DriveAudioFn>("RWDEFDriveAudio")(nullptr, nullptr);
         return -1;
       }},
      {6, 17, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<rw::IdleFn>("RWDEFIdle")();
         return -1;
       }},
      {7, 17, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<rw::SetAudioInfoFn>("RWDEFSetAudioInfo")(nullptr);
         return -1;
       }},
      {8, 17, 0, 78,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<rw::LaunchPanelAppFn>("RWDEFLaunchPanelApp")());
       }},
      {9, 17, 0, 8,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<rw::IsPanelAppLaunchedFn>("RWDEFIsPanelAppLaunched")());
       }},
      {10, 17, 0, 79,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<rw::QuitPanelAppFn>("RWDEFQuitPanelApp")());
       }},
      {11, 17, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<rw::GetEventInfoFn>("RWDEFGetEventInfo")(nullptr);
         return -1;
       }},
      {12, 17, 0xFFFE, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         // A large bus number checks that the argument crosses the forwarder whole: sign extension
         // from 16 bits would turn 0xFFFE into 0xFFFFFFFE.
         h.Get<rw::GetEventBusInfoFn>("RWDEFGetEventBusInfo")(0xFFFE, nullptr);
         return -1;
       }},
      {13, 17, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget& tt) {
         h.Get<rw::GetEventChannelInfoFn>("RWDEFGetEventChannelInfo")(&tt, nullptr);
         return -1;
       }},
      {14, 17, 0x8001, -1,
       [](const DeviceHost& h, const rw::EventTarget& tt) {
         h.Get<rw::GetEventControllerInfoFn>("RWDEFGetEventControllerInfo")(&tt, 0x8001, nullptr);
         return -1;
       }},
      {15, 17, 0xFFFF, -1,
       [](const DeviceHost& h, const rw::EventTarget& tt) {
         h.Get<rw::GetEventNoteInfoFn>("RWDEFGetEventNoteInfo")(&tt, 0xFFFF, nullptr);
         return -1;
       }},
      {0, 5, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<ImplGetDeviceNameAndVersion>("q3t_GetDeviceNameAndVersion")(5, nullptr, nullptr);
         return -1;
       }},
      {1, 6, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<ImplGetDeviceInfo>("q3t_GetDeviceInfo")(6, nullptr);
         return -1;
       }},
      {2, 7, 0, 77,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<ImplOpenDevice>("q3t_OpenDevice")(7, nullptr));
       }},
      {3, 8, 0, 9,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<ImplIsCloseOK>("q3t_IsCloseOK")(8));
       }},
      {4, 9, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<ImplCloseDevice>("q3t_CloseDevice")(9);
         return -1;
       }},
      {5, 10, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<ImplDriveAudio>("q3t_DriveAudio")(10, nullptr, nullptr);
         return -1;
       }},
      {6, 11, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<ImplIdle>("q3t_Idle")(11);
         return -1;
       }},
      {7, 12, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<ImplSetAudioInfo>("q3t_SetAudioInfo")(12, nullptr);
         return -1;
       }},
      {8, 13, 0, 78,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<ImplLaunchPanelApp>("q3t_LaunchPanelApp")(13));
       }},
      {9, 14, 0, 8,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<ImplIsPanelAppLaunched>("q3t_IsPanelAppLaunched")(14));
       }},
      {10, 15, 0, 79,
       [](const DeviceHost& h, const rw::EventTarget&) {
         return static_cast<int>(h.Get<ImplQuitPanelApp>("q3t_QuitPanelApp")(15));
       }},
      {11, 16, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         h.Get<ImplGetEventInfo>("q3t_GetEventInfo")(16, nullptr);
         return -1;
       }},
      {12, 0, 3, -1,
       [](const DeviceHost& h, const rw::EventTarget&) {
         // Index 0 and bus 3 differ, so swapped arguments would be recorded as index 3 with extra
         // 0 and fail both checks.
         h.Get<ImplGetEventBusInfo>("q3t_GetEventBusInfo")(0, 3, nullptr);
         return -1;
       }},
      {13, 1, 0, -1,
       [](const DeviceHost& h, const rw::EventTarget& tt) {
         h.Get<ImplGetEventChannelInfo>("q3t_GetEventChannelInfo")(1, &tt, nullptr);
         return -1;
       }},
      {14, 2, 44, -1,
       [](const DeviceHost& h, const rw::EventTarget& tt) {
         h.Get<ImplGetEventControllerInfo>("q3t_GetEventControllerInfo")(2, &tt, 44, nullptr);
         return -1;
       }},
      {15, 3, 61, -1,
       [](const DeviceHost& h, const rw::EventTarget& tt) {
         h.Get<ImplGetEventNoteInfo>("q3t_GetEventNoteInfo")(3, &tt, 61, nullptr);
         return -1;
       }},
  };
  for (const Case& c : cases) {
    // Cleared before each call; otherwise the previous case's record could pass for this one's.
    g_call = {};
    const int result = c.call(host, t);
    EXPECT_EQ(g_call.slot, c.slot) << "case slot " << c.slot << " index " << c.index;
    EXPECT_EQ(g_call.index, c.index) << "slot " << c.slot;
    EXPECT_EQ(g_call.extra, c.extra) << "slot " << c.slot;
    EXPECT_EQ(result, c.result) << "slot " << c.slot;
  }
  // Restored while the module is still loaded: the host is destroyed, and the library freed, after
  // this line.
  std::memcpy(table, saved, sizeof saved);
}

// Follows the owner's pid in the block through two opens and two closes. It stays while either
// device is open and becomes 0 with the last close.
TEST(DeviceModule, SecondDeviceSharesTheLinkAndTheLastCloseGivesItUp) {
  DeviceHost host;
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  // This view holds its own handle to the section, so the block stays readable after the module
  // has given the link up.
  LinkView link;
  ASSERT_NE(link.Block(), nullptr);
  EXPECT_EQ(link.Block()->dwDevicePid, GetCurrentProcessId());
  EXPECT_EQ(link.Block()->nSampleRate, 44100u);
  // A snapshot of the first 256 bytes, taken before the second open so that anything that open
  // writes there can be found.
  std::vector<uint8_t> before(link.Bytes(), link.Bytes() + 0x100);
  ASSERT_EQ(host.Open(3, 48000), rw::kStatusNoError);
  // The block is not touched, but for the module's new rate, which the plug-in checks streams against.
  const uint32_t rate = 48000;
  // The expected change is patched into the snapshot. The comparison then fails on any other
  // difference in those bytes.
  std::memcpy(before.data() + offsetof(LINKBLOCK, nSampleRate), &rate, sizeof rate);
  EXPECT_EQ(std::memcmp(before.data(), link.Bytes(), before.size()), 0);
  EXPECT_EQ(host.Open(3, 48000), rw::kStatusAlreadyOpen);
  // Bus 3 is still open here, so closing the first device must leave the pid in place.
  host.Close(kAllBusDevice);
  EXPECT_EQ(link.Block()->dwDevicePid, GetCurrentProcessId());
  host.Close(3);
  EXPECT_EQ(link.Block()->dwDevicePid, 0u);
  host.Close(3);                                       // closing a closed device changes nothing
  EXPECT_EQ(host.Open(3, 44100), rw::kStatusNoError);  // the link opens again
  EXPECT_EQ(link.Block()->dwDevicePid, GetCurrentProcessId());
  host.Close(3);
}

// Tests both limits from each side (999 and 1000, 192000 and 192001) as well as zero and a
// negative rate.
TEST(DeviceModule, OpenAcceptsSampleRatesFrom1000To192000) {
  struct Case {
    int32_t rate;
    int32_t status;
  };
  const Case cases[] = {{999, rw::kStatusAudioInfoInvalid}, {192001, rw::kStatusAudioInfoInvalid},
                        {0, rw::kStatusAudioInfoInvalid},   {-44100, rw::kStatusAudioInfoInvalid},
                        {1000, rw::kStatusNoError},         {192000, rw::kStatusNoError}};
  DeviceHost host;
  // One host serves all the cases, refusals first. If a refused open had left the device marked
  // open, the open at 1000 Hz would fail.
  for (const Case& c : cases) {
    EXPECT_EQ(host.Open(kAllBusDevice, c.rate), c.status) << c.rate;
    if (c.status == rw::kStatusNoError) {
      LinkView link;
      ASSERT_NE(link.Block(), nullptr);
      EXPECT_EQ(link.Block()->nSampleRate, static_cast<uint32_t>(c.rate));
      host.Close(kAllBusDevice);
    }
  }
}

// Unlike an open, which refuses a rate out of range, this call pulls it to the nearest limit: 500
// is stored as 1000 and 400000 as 192000.
TEST(DeviceModule, AudioInfoRateIsClampedAndWrittenToTheLink) {
  DeviceHost host;
  ASSERT_EQ(host.Open(2, 44100), rw::kStatusNoError);
  LinkView link;
  ASSERT_NE(link.Block(), nullptr);
  struct Case {
    int32_t rate;
    uint32_t stored;
  };
  const Case cases[] = {{500, 1000}, {400000, 192000}, {48000, 48000}, {1000, 1000}, {192000, 192000}};
  auto set = host.Get<ImplSetAudioInfo>("q3t_SetAudioInfo");
  for (const Case& c : cases) {
    // The rate differs from case to case, so a value left over from the case before cannot satisfy
    // the check.
    rw::AudioInfo info{sizeof info, c.rate, 512};
    set(9, &info);  // the index is not used
    EXPECT_EQ(link.Block()->nSampleRate, c.stored) << c.rate;
  }
  host.Close(2);
}

// States a record of 100 bytes inside a larger buffer and checks where the writing stops, then
// asks again with a full record.
TEST(DeviceModule, DeviceInfoIsCopiedOnlyAsFarAsTheCallersRecordSays) {
  DeviceHost host;
  // 16 bytes beyond the full record, all 0xCC, so a write past the stated size is visible even if
  // the whole record were copied.
  std::vector<uint8_t> buffer(sizeof(rw::DeviceInfo) + 16, 0xCC);
  // The size is the record's first field and so occupies bytes 0 to 3; the name starts at offset
  // 4.
  const int32_t stated = 100;
  std::memcpy(buffer.data(), &stated, sizeof stated);
  host.Get<rw::GetDeviceInfoFn>("RWDEFGetDeviceInfo")(reinterpret_cast<rw::DeviceInfo*>(buffer.data()));
  int32_t size = 0;
  std::memcpy(&size, buffer.data(), sizeof size);
  // The size that comes back is the module's full record size, not the 100 bytes that were
  // allowed.
  EXPECT_EQ(size, kDeviceInfoSize);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 4), "Vocaloid3 (Q3Tavo)");
  EXPECT_EQ(buffer[99], 0);      // within the 100 bytes: channel name bytes after "Master Bus-L"
  EXPECT_EQ(buffer[100], 0xCC);  // beyond them: untouched
  for (size_t i = 100; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << i;

  // With room for everything, the strings for index 12 can be read whole. This device has two
  // channels, and its name carries the index twice.
  rw::DeviceInfo full;
  full.size = sizeof full;
  host.Get<ImplGetDeviceInfo>("q3t_GetDeviceInfo")(12, &full);
  EXPECT_STREQ(full.name, "Vocaloid3 (Q3Tavo12) Bus-12");
  EXPECT_EQ(full.channelCount, 2);
  EXPECT_STREQ(full.channelNames[1], "Bus-12-R");
}

// Loads a copy whose name has a 4 after the Q and expects generation 4 in the device names and in
// the link's names.
TEST(DeviceModule, GenerationComesFromTheModulesFileName) {
  {
    // The braces end the host's life before the file is deleted; Windows does not delete a DLL
    // that is still loaded.
    DeviceHost host(L"Q4Tavo_gen.dll");
    ASSERT_NE(host.Module(), nullptr);
    int32_t version = 0;
    char name[32] = {};
    host.Get<rw::GetDeviceNameAndVersionFn>("RWDEFGetDeviceNameAndVersion")(&version, name);
    EXPECT_EQ(version, kDeviceVersion);
    EXPECT_STREQ(name, "Vocaloid4 (Q3Tavo)");
    // Index 0 is the master bus, and its number is written with two digits.
    host.Get<ImplGetDeviceNameAndVersion>("q3t_GetDeviceNameAndVersion")(0, &version, name);
    EXPECT_STREQ(name, "Vocaloid4 (Q3Tavo00) Master Bus");
    ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
    // The link's object names include the generation, so the block is found under 4 while nothing
    // exists under 3.
    EXPECT_NE(LinkView(4).Block(), nullptr);
    EXPECT_EQ(LinkView(3).Block(), nullptr);
    host.Close(kAllBusDevice);
  }
  DeleteFileW(L"Q4Tavo_gen.dll");
}

// A 0 in the file name probes ROOT_PATH of VOCALOID4..8 in the 32-bit registry view.
TEST(DeviceModule, AutomaticGenerationTakesTheHighestInstalledEditor) {
  // Generation 6 has to win over 5 although its path is a single letter, which shows that a value
  // of 4 bytes still counts as installed.
  const wchar_t* keys[] = {L"SOFTWARE\\VOCALOID5\\COMMON", L"SOFTWARE\\VOCALOID6\\COMMON"};
  const wchar_t* values[] = {L"C:\\V5", L"C"};  // "C" is 4 bytes with its terminator
  for (int i = 0; i < 2; ++i) {
    HKEY h = nullptr;
    // Writing under HKEY_LOCAL_MACHINE needs administrator rights. KEY_WOW64_32KEY puts the keys
    // in the 32-bit view from a 64-bit test as well.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keys[i], 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: "C" gives (1 + 1) * 2 = 4.
    RegSetValueExW(h, L"ROOT_PATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(values[i]),
                   static_cast<DWORD>((wcslen(values[i]) + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
  char name[32] = {};
  int32_t version = 0;
  {
    DeviceHost host(L"Q0Tavo_auto.dll");
    ASSERT_NE(host.Module(), nullptr);
    host.Get<rw::GetDeviceNameAndVersionFn>("RWDEFGetDeviceNameAndVersion")(&version, name);
    EXPECT_STREQ(name, "Vocaloid6 (Q3Tavo)");
  }
  // With the two keys gone, a newly loaded copy falls back to generation 3. That expects a machine
  // where no other editor of generation 4 to 8 is registered.
  for (const wchar_t* key : keys) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY, 0);
  {
    DeviceHost host(L"Q0Tavo_auto.dll");
    host.Get<rw::GetDeviceNameAndVersionFn>("RWDEFGetDeviceNameAndVersion")(&version, name);
    EXPECT_STREQ(name, "Vocaloid3 (Q3Tavo)");
  }
  DeleteFileW(L"Q0Tavo_auto.dll");
}

// The plug-in's audio on the link reaches the mixer's buffers through the loaded module.
TEST(DeviceModule, PlayingBatchMixesARingEntryIntoTheRequestedChannels) {
  // Plays one block of 256 frames at position 100 inside a batch of 512 and checks the samples on
  // both sides of each edge.
  DeviceHost host;
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  LinkView link;
  LINKBLOCK* b = link.Block();
  ASSERT_NE(b, nullptr);
  b->bWaveState = kWaveFollowing;
  b->dwPlugInPid = GetCurrentProcessId();
  auto* data = reinterpret_cast<float*>(link.Bytes() + kDataAreaOffset);
  // The two channels lie one after the other, 256 left samples of 0.25 and then 256 right samples
  // of -0.5. Different values reveal swapped channels.
  for (int i = 0; i < 512; ++i) data[i] = i < 256 ? 0.25f : -0.5f;
  RINGENTRY& e = b->aRing[0];
  e = RINGENTRY{};
  // Song frames 100 to 355 are covered, so 99 and 356 must be silent while 100 and 355 carry
  // sound.
  e.nPos = 100;
  e.nFrames = 256;
  e.nDataOffset = kDataAreaOffset;
  e.dwTick = GetTickCount();
  // The bus number sits in the flags above kRingBusShift. Bus 2 owns channels 4 and 5, the pair
  // requested below.
  e.dwFlags = kRingValid | (2u << kRingBusShift);
  // Slot 0 is filled by hand, so count and write index are set to match: one entry waiting and
  // slot 1 next.
  b->nRingCount = 1;
  b->nRingWrite = 1;
  // Neither silence nor the block's samples equal 9.0, so an untouched frame cannot pass for a
  // result.
  std::vector<float> left(512, 9.0f), right(512, 9.0f);
  rw::DriveAudioInput in = PlayingBatch(4, left.data(), right.data(), 512);
  rw::DriveAudioOutput out{};
  out.size = sizeof out;
  host.Get<rw::DriveAudioFn>("RWDEFDriveAudio")(&in, &out);
  EXPECT_EQ(left[99], 0.0f);
  EXPECT_EQ(left[100], 0.25f);
  EXPECT_EQ(right[355], -0.5f);
  EXPECT_EQ(right[356], 0.0f);
  // 0x30 has bits 4 and 5 set, the two channels that received audio.
  EXPECT_EQ(out.servedChannels[0], 0x30u);
  // Starting from a new position has to leave the plug-in a notice with both the playing and the
  // jump flag.
  EXPECT_EQ(b->sNotice.dwFlags & (kClockPlaying | kClockJump), kClockPlaying | kClockJump);
  EXPECT_EQ(b->bTransportMail, kMailNotice);
  // The batch began at frame 0 and was 512 frames long, so the device clock stands at its end.
  EXPECT_EQ(b->sDeviceClock.nPos, 512u);
  b->dwPlugInPid = 0;
  host.Close(kAllBusDevice);
}

// Both modules run in one process and so have the same pid. The refusal shows that a matching pid
// in the block is not enough to share it.
TEST(DeviceModule, SecondCopyOfTheModuleInTheSameProcessIsRefused) {
  DeviceHost first;
  ASSERT_EQ(first.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  {
    // A different file name makes Windows load a second module with its own static data; the same
    // name would return the first one. The name still begins with Q3, so both want the same link.
    DeviceHost second(L"Q3Tavo_copy.dll");
    ASSERT_NE(second.Module(), nullptr);
    ASSERT_NE(second.Module(), first.Module());
    EXPECT_EQ(second.Open(kAllBusDevice, 44100), rw::kStatusAlreadyOpen);
  }
  // Read after the second module has been unloaded, so this also covers anything its unloading
  // might do to the block.
  EXPECT_EQ(LinkView().Block()->dwDevicePid, GetCurrentProcessId());  // the refusal left the owner alone
  first.Close(kAllBusDevice);
  DeleteFileW(L"Q3Tavo_copy.dll");
}

// A block that exists before the device opens: made here as another process would have left it.
class ExistingBlock {
 public:
  // CreateFileMappingW opens a section of that name if one exists, so the header is cleared rather
  // than assumed to be zero. The three fields set afterwards describe the layout, and the pid
  // stays 0: no owner.
  ExistingBlock() {
    LinkNames names;
    BuildLinkNames(3, names);
    section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                  kLinkBlockSize, names.szBlock);
    view_ = static_cast<LINKBLOCK*>(MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0, kLinkBlockSize));
    std::memset(view_, 0, sizeof(LINKBLOCK));
    view_->nRingSize = kRingSize;
    view_->nDataSize = kDataAreaSize;
    view_->bLayoutVersion = kLayoutVersion;
  }
  // The section lasts as long as someone holds it. The tests declare this object before the host,
  // so it is destroyed after the host and the block outlives the device.
  ~ExistingBlock() {
    UnmapViewOfFile(view_);
    CloseHandle(section_);
  }
  ExistingBlock(const ExistingBlock&) = delete;
  ExistingBlock& operator=(const ExistingBlock&) = delete;
  LINKBLOCK* operator->() const { return view_; }

 private:
  HANDLE section_ = nullptr;
  LINKBLOCK* view_ = nullptr;
};

// Offers a block with layout version 4, expects a refusal, then corrects the version and opens
// again with the same host.
TEST(DeviceModule, ExistingBlockOfAnotherLayoutIsRefusedWithStatus5) {
  ExistingBlock block;
  block->bLayoutVersion = 4;
  DeviceHost host;
  EXPECT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusUnableToOpenDevice);
  // A refused block must not be claimed: the owner's pid is still 0.
  EXPECT_EQ(block->dwDevicePid, 0u);
  block->bLayoutVersion = kLayoutVersion;
  EXPECT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);  // nothing was left held
  host.Close(kAllBusDevice);
}

// Plays through the ownership rule with a live process in the block, then with the same process
// ended.
TEST(DeviceModule, LiveOwnerProcessKeepsTheBlockAndAnEndedOneLosesIt) {
  // A real other process, kept alive (suspended) as the owner.
  wchar_t command[] = L"q3t_marker_app.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION owner{};
  // Suspended, the process has a valid pid but runs no code, so it cannot end by itself or write
  // its marker file. The command is an array because CreateProcessW may modify the text it is
  // given.
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &si, &owner));
  ExistingBlock block;
  DeviceHost host;
  struct Case {
    const char* what;
    uint32_t age;
    int32_t status;
    // Whether the refused open is expected to write a new heartbeat for the owner. This happens
    // when the heartbeat was stale but the process turned out to be running.
    bool refreshed;
  };
  // (The exact 9,999/10,000 ms boundary is a virtual-clock test of the ownership rule; real time
  // moves on between setting the stamp and the open.)
  const Case alive[] = {{"heartbeat 9 s old", 9000, rw::kStatusAlreadyOpen, false},
                        {"stale heartbeat, owner still running", 10000, rw::kStatusAlreadyOpen, true},
                        {"heartbeat 1 s in the future", 0xFFFFFC18u, rw::kStatusAlreadyOpen, false}};
  // The pid and the stamp are written anew for each case, since the stale case changes the stamp.
  for (const Case& c : alive) {
    block->dwDevicePid = owner.dwProcessId;
    // Unsigned subtraction wraps, so the age 0xFFFFFC18 is -1000 and puts the stamp one second
    // after the present.
    const uint32_t stamp = GetTickCount() - c.age;
    block->dwDeviceTick = stamp;
    EXPECT_EQ(host.Open(kAllBusDevice, 44100), c.status) << c.what;
    EXPECT_EQ(block->dwDevicePid, owner.dwProcessId) << c.what;
    // Compares whether the stamp changed, not its new value, which depends on when the open ran.
    EXPECT_EQ(block->dwDeviceTick != stamp, c.refreshed) << c.what;
  }
  TerminateProcess(owner.hProcess, 0);
  // TerminateProcess returns before the process is necessarily gone, so the wait keeps the open
  // below from meeting it still alive.
  WaitForSingleObject(owner.hProcess, 5000);
  CloseHandle(owner.hThread);
  CloseHandle(owner.hProcess);
  // The block still names the ended owner. With the heartbeat 10 s old as well, the device may
  // take the block over, and it writes its own pid and rate.
  block->dwDeviceTick = GetTickCount() - 10000;
  EXPECT_EQ(host.Open(kAllBusDevice, 48000), rw::kStatusNoError);
  EXPECT_EQ(block->dwDevicePid, GetCurrentProcessId());
  EXPECT_EQ(block->nSampleRate, 48000u);
  host.Close(kAllBusDevice);
}

}  // namespace
}  // namespace q3t::test
