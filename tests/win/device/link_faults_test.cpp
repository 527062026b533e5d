// The loaded device module against a misbehaving peer and mixer: an editor process that takes the
// link mutex and never lets go, a second device opened at another rate, batches longer than the
// buffers the mixer declared.
#include <cstdio>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/link_protocol.h"
#include "common/win32/link_objects.h"
#include "tests/win/device/device_host.h"

namespace q3t::test {
namespace {

using namespace q3t::device;

// `frames` floats that end exactly where an inaccessible page begins: a write past them faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(uint32_t frames) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t bytes = frames * sizeof(float);
    const size_t span = (bytes + si.dwPageSize - 1) / si.dwPageSize * si.dwPageSize;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, span + si.dwPageSize, MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base_ + span, si.dwPageSize, PAGE_NOACCESS, &old);
    data_ = reinterpret_cast<float*>(base_ + span - bytes);
  }
  ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  float* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  float* data_ = nullptr;
};

int32_t OpenDeclaring(const DeviceHost& host, uint32_t index, int32_t rate, int32_t maxFrames) {
  rw::OpenInfo info{sizeof(rw::OpenInfo), {sizeof(rw::AudioInfo), rate, maxFrames}};
  return host.Get<ImplOpenDevice>("q3t_OpenDevice")(index, &info);
}

TEST(DeviceLink, SecondOpenAtAnotherRateIsWrittenToTheBlock) {
  DeviceHost host;
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  LinkView view;
  ASSERT_NE(view.Block(), nullptr);
  EXPECT_EQ(view.Block()->nSampleRate, 44100u);
  ASSERT_EQ(host.Open(3, 48000), rw::kStatusNoError);
  EXPECT_EQ(view.Block()->nSampleRate, 48000u);
  host.Close(3);
  host.Close(kAllBusDevice);
}

TEST(DeviceLink, BatchLongerThanTheDeclaredBuffersStaysInsideThem) {
  DeviceHost host;
  ASSERT_EQ(OpenDeclaring(host, kAllBusDevice, 44100, 512), rw::kStatusNoError);
  GuardedBuffer left(512), right(512);
  auto drive = host.Get<rw::DriveAudioFn>("RWDEFDriveAudio");
  for (int32_t frames : {513, 8192, 1 << 24}) {
    left.data()[511] = 5.0f;
    rw::DriveAudioInput in = PlayingBatch(0, left.data(), right.data(), frames);
    rw::DriveAudioOutput out{};
    out.size = sizeof out;
    drive(&in, &out);  // a write past the buffers would fault here
    EXPECT_EQ(left.data()[511], 0.0f) << frames;
  }
  host.Close(kAllBusDevice);
}

TEST(DeviceLink, BatchesGoOnWhileAnotherProcessHoldsTheMutexForEver) {
  DeviceHost host;
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  LinkView view;
  ASSERT_NE(view.Block(), nullptr);
  LinkNames names{};
  BuildLinkNames(3, names);
  const wchar_t* readyName = L"q3t_test_mutex_holder_ready";
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName);
  std::wstring command = L"q3t_mutex_holder.exe \"" + std::wstring(names.szMutex) + L"\" " + readyName;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION holder{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &holder));
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  view.Block()->bTransportMail = kMailRequest;  // needs the mutex: left for later
  std::vector<float> left(512), right(512);
  auto drive = host.Get<rw::DriveAudioFn>("RWDEFDriveAudio");
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  uint32_t lastPos = 0, worstMs = 0;
  for (int n = 0; n < 20; ++n) {
    left[0] = 9.0f;
    rw::DriveAudioInput in = PlayingBatch(0, left.data(), right.data(), 512);
    if (n > 0) {
      in.playMode = rw::kPlayModePlaying;
      in.batchStartTicks = static_cast<int32_t>((120000ll * 32 * 512 * n + 2756250) / 5512500);
    }
    rw::DriveAudioOutput out{};
    out.size = sizeof out;
    QueryPerformanceCounter(&t0);
    drive(&in, &out);
    QueryPerformanceCounter(&t1);
    const auto ms = static_cast<uint32_t>((t1.QuadPart - t0.QuadPart) * 1000 / f.QuadPart);
    if (ms > worstMs) worstMs = ms;
    EXPECT_EQ(left[0], 0.0f) << n;
    const uint32_t pos = view.Block()->sDeviceClock.nPos;
    EXPECT_GT(pos, lastPos) << n;  // the clock keeps moving
    lastPos = pos;
  }
  std::printf("longest batch while another process holds the link mutex: %u ms\n", worstMs);
  EXPECT_LT(worstMs, 50u);
  EXPECT_EQ(view.Block()->bTransportMail, kMailRequest);
  TerminateProcess(holder.hProcess, 0);
  WaitForSingleObject(holder.hProcess, 5000);
  CloseHandle(holder.hThread);
  CloseHandle(holder.hProcess);
  CloseHandle(ready);
  host.Close(kAllBusDevice);
}

// An editor that crashed in rendering mode leaves its pid in the block: the batch that would wait for
// it asks the system, finds the process ended and goes on (it used to stand for 5 s and then prompt).
TEST(DeviceLink, RenderingWaitEndsWhenTheEditorsProcessHasEnded) {
  wchar_t command[] = L"q3t_marker_app.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION editor{};
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &editor));
  ASSERT_EQ(WaitForSingleObject(editor.hProcess, 10000), WAIT_OBJECT_0);
  DeviceHost host;
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  LinkView view;
  ASSERT_NE(view.Block(), nullptr);
  view.Block()->dwPlugInPid = editor.dwProcessId;
  view.Block()->sPlugInClock.dwFlags = kClockRendering;
  std::vector<float> left(512), right(512);
  rw::DriveAudioInput in = PlayingBatch(0, left.data(), right.data(), 512);
  rw::DriveAudioOutput out{};
  out.size = sizeof out;
  const DWORD start = GetTickCount();
  host.Get<rw::DriveAudioFn>("RWDEFDriveAudio")(&in, &out);
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_EQ(view.Block()->sDeviceClock.dwFlags & kClockRendering, 0u);
  CloseHandle(editor.hThread);
  CloseHandle(editor.hProcess);
  DeleteFileW(L"started.txt");
  host.Close(kAllBusDevice);
}

// The all-bus device and the bus 3 device on two threads of the mixer, batch by batch, with this
// test as the plug-in writing one bus 3 block before each: both devices hear every block, and the
// ring's count stays what its indices say.
TEST(DeviceLink, TwoAudioThreadsHearEveryBlockAndRetireEachOnce) {
  constexpr int32_t kFrames = 735;  // 512 ticks at 120 BPM and 44.1 kHz
  constexpr uint32_t kBatches = 2000;
  DeviceHost host;
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  ASSERT_EQ(host.Open(3, 44100), rw::kStatusNoError);
  LinkView view;
  LINKBLOCK* block = view.Block();
  ASSERT_NE(block, nullptr);
  LinkNames names{};
  BuildLinkNames(3, names);
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, names.szMutex);
  ASSERT_NE(mutex, nullptr);
  Win32LinkSys plugIn(mutex, nullptr, nullptr);
  block->bWaveState = kWaveFollowing;
  block->dwPlugInPid = GetCurrentProcessId();
  auto drive = host.Get<ImplDriveAudio>("q3t_DriveAudio");
  std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
  uint32_t missed[2] = {0, 0};
  // Lock-step by two counters (std::barrier loses wake-ups under this toolchain's threads).
  std::atomic<uint32_t> published{0}, finished{0};
  uint32_t batch = 0;
  auto device = [&](uint32_t index, int side) {
    std::vector<float> l(kFrames), r(kFrames);
    for (uint32_t n = 0; n < kBatches; ++n) {
      while (published.load() <= n) SwitchToThread();
      rw::DriveAudioInput in = PlayingBatch(index == kAllBusDevice ? 6 : 0, l.data(), r.data(), kFrames);
      if (batch % 50 != 0) in.playMode = rw::kPlayModePlaying;
      in.batchStartTicks = static_cast<int32_t>(512 * batch);
      rw::DriveAudioOutput out{};
      out.size = sizeof out;
      drive(index, &in, &out);
      if (l[0] != 0.5f || l[kFrames - 1] != 0.5f || r[0] != -0.5f) ++missed[side];
      finished.fetch_add(1);
    }
  };
  std::thread a(device, kAllBusDevice, 0), b(device, 3u, 1);
  uint32_t drift = 0;
  for (batch = 0; batch < kBatches; ++batch) {
    RingClaim claim{};
    if (ClaimRingEntry(plugIn, *block, kFrames, claim) == RingClaimResult::kClaimed) {
      const uint32_t at = batch * kFrames;
      PublishRingEntry(plugIn, *block, claim, left.data(), right.data(), {at, at, 3, false, false});
    }
    block->bTransportMail = kMailEmpty;  // the plug-in takes every notice
    published.store(batch + 1);
    while (finished.load() < 2 * (batch + 1)) SwitchToThread();
    const uint32_t dist = (block->nRingWrite + kRingSize - block->nRingRead) % kRingSize;
    if (static_cast<uint32_t>(block->nRingCount) != dist) ++drift;
  }
  a.join();
  b.join();
  EXPECT_EQ(missed[0], 0u);
  EXPECT_EQ(missed[1], 0u);
  EXPECT_EQ(drift, 0u);
  block->dwPlugInPid = 0;
  CloseHandle(mutex);
  host.Close(3);
  host.Close(kAllBusDevice);
}

}  // namespace
}  // namespace q3t::test
