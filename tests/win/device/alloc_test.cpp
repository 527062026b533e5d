// The loaded module's batches allocate nothing: every heap entry point the module imports
// (msvcrt's malloc family, kernel32's HeapAlloc family) is counted through its import slots while a
// mixer would be playing.
#include <cstring>
#include <vector>

#include "common/link_protocol.h"
#include "tests/win/device/device_host.h"
#include "tests/win/import_swap.h"

namespace q3t::test {
namespace {

// Hooks may run on any thread the module uses, so the tally is raised with InterlockedIncrement
// and both variables are volatile LONG.
volatile LONG g_heapCalls = 0;
volatile LONG g_counting = 0;

// The entry points that stood in the module's import slots before the swap. The hooks forward to
// them, so the module keeps getting memory from the same allocator and its release calls, which
// are not hooked, still match.
void* (*g_malloc)(size_t) = nullptr;
void* (*g_calloc)(size_t, size_t) = nullptr;
void* (*g_realloc)(void*, size_t) = nullptr;
LPVOID(WINAPI* g_heapAlloc)(HANDLE, DWORD, SIZE_T) = nullptr;
LPVOID(WINAPI* g_heapReAlloc)(HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;

// Counts while the gate is up. Allocations made during setup and during the uncounted bus 3 open
// leave the tally alone.
void Note() {
  if (g_counting) InterlockedIncrement(&g_heapCalls);
}
void* CountMalloc(size_t n) {
  Note();
  return g_malloc(n);
}
void* CountCalloc(size_t n, size_t m) {
  Note();
  return g_calloc(n, m);
}
void* CountRealloc(void* p, size_t n) {
  Note();
  return g_realloc(p, n);
}
LPVOID WINAPI CountHeapAlloc(HANDLE h, DWORD f, SIZE_T n) {
  Note();
  return g_heapAlloc(h, f, n);
}
LPVOID WINAPI CountHeapReAlloc(HANDLE h, DWORD f, LPVOID p, SIZE_T n) {
  Note();
  return g_heapReAlloc(h, f, p, n);
}

void* HookImport(HMODULE module, const char* name, void* hook) {
  return q3t::test::SwapImport(module, name, hook);
}

// Runs in three stages: hook the imports, prove with a counted open that the hooks see something,
// then play 200 batches and expect a tally of zero.
TEST(DeviceModuleAllocation, PlayingBatchesWithAudioAndRequestsAllocateNothing) {
  DeviceHost host;
  ASSERT_NE(host.Module(), nullptr);
  // The slots are swapped before any device is opened, so the allocations made by the first open
  // already pass through the hooks.
  g_malloc = reinterpret_cast<void* (*)(size_t)>(
      HookImport(host.Module(), "malloc", reinterpret_cast<void*>(&CountMalloc)));
  g_calloc = reinterpret_cast<void* (*)(size_t, size_t)>(
      HookImport(host.Module(), "calloc", reinterpret_cast<void*>(&CountCalloc)));
  g_realloc = reinterpret_cast<void* (*)(void*, size_t)>(
      HookImport(host.Module(), "realloc", reinterpret_cast<void*>(&CountRealloc)));
  g_heapAlloc = reinterpret_cast<LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T)>(
      HookImport(host.Module(), "HeapAlloc", reinterpret_cast<void*>(&CountHeapAlloc)));
  g_heapReAlloc = reinterpret_cast<LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T)>(
      HookImport(host.Module(), "HeapReAlloc", reinterpret_cast<void*>(&CountHeapReAlloc)));
  // Without a hooked malloc, a tally of zero at the end would prove nothing.
  ASSERT_NE(g_malloc, nullptr) << "the module's operator new reaches malloc";

  g_counting = 1;
  ASSERT_EQ(host.Open(kAllBusDevice, 44100), rw::kStatusNoError);
  g_counting = 0;
  EXPECT_GT(g_heapCalls, 0) << "the count sees the module's allocations (its tempo cache, made at open)";
  g_heapCalls = 0;
  ASSERT_EQ(host.Open(3, 44100), rw::kStatusNoError);
  // LinkView opens an existing section and does not create one, so it has to come after the opens.
  LinkView link;
  LINKBLOCK* b = link.Block();
  ASSERT_NE(b, nullptr);
  b->bWaveState = kWaveFollowing;
  // One hundred points a quarter note apart, the last at tick 99 * 15360 = 1520640 with tempo
  // 129700, give the module a real map to convert.
  std::vector<TEMPOPOINT> map;
  for (int32_t i = 0; i < 100; ++i) map.push_back({i * 15360, 100000 + 300 * i});
  std::memcpy(b->aTempo, map.data(), map.size() * sizeof(TEMPOPOINT));
  b->nTempoPpq = 15360;
  b->nTempoCount = static_cast<uint32_t>(map.size());
  b->nTempoVersion = 1;

  // 34 channels are 17 stereo pairs. The request masks agree: 32 bits in the first word and 2 in
  // the second.
  std::vector<std::vector<float>> buffers(34, std::vector<float>(512));
  rw::Event events[8];
  rw::DriveAudioInput in{};
  in.size = sizeof in;
  for (int c = 0; c < 34; ++c) in.channelBuffers[c] = buffers[c].data();
  in.requestedChannels[0] = 0xFFFFFFFFu;
  in.requestedChannels[1] = 0x3;
  in.frames = 512;
  in.tempo = 120000;
  in.signatureNumerator = 4;
  in.signatureDenominator = 4;
  std::vector<std::vector<float>> busBuffers(2, std::vector<float>(512));
  // The bus 3 device has a single pair, so its batch requests channels 0 and 1 and gets separate
  // buffers to tell the two devices' output apart.
  rw::DriveAudioInput busIn = in;
  busIn.requestedChannels[0] = 0x3;
  busIn.requestedChannels[1] = 0;
  busIn.channelBuffers[0] = busBuffers[0].data();
  busIn.channelBuffers[1] = busBuffers[1].data();
  auto driveAll = host.Get<rw::DriveAudioFn>("RWDEFDriveAudio");
  auto driveBus = host.Get<device::ImplDriveAudio>("q3t_DriveAudio");
  // 1024 floats are one block of 512 frames, left channel then right. Every ring entry below
  // points at this same block.
  auto* data = reinterpret_cast<float*>(link.Bytes() + kDataAreaOffset);
  for (int i = 0; i < 1024; ++i) data[i] = 0.25f;

  // A first batch prepares the tempo conversions; from then on nothing may reach the heap.
  in.playMode = rw::kPlayModePlayingFromNewPosition;
  rw::DriveAudioOutput out{};
  driveAll(&in, &out);
  g_counting = 1;
  // Every batch starts again at tick 0 (a new position each time: notices and conversions every
  // batch); the editor's entries for song frames 0..511 arrive on buses 0 and 3.
  uint32_t served = 0;
  for (int batch = 0; batch < 200; ++batch) {
    for (uint32_t bus : {0u, 3u}) {
      if (b->nRingCount >= 200) break;
      // The entry is filled in before the write index moves, and the count rises last, so an entry
      // is complete once it is counted. The interlocked add matters because the module retires
      // entries from the same count.
      RINGENTRY& e = b->aRing[b->nRingWrite];
      e = RINGENTRY{};
      e.nFrames = 512;
      e.nDataOffset = kDataAreaOffset;
      e.dwTick = GetTickCount();
      e.dwFlags = kRingValid | (bus << kRingBusShift);
      b->nRingWrite = (b->nRingWrite + 1) % kRingSize;
      InterlockedIncrement(reinterpret_cast<volatile LONG*>(&b->nRingCount));
    }
    // Batches 5, 45, 85, 125 and 165 also carry a transport request, so that path is held to the
    // same rule.
    if (batch % 40 == 5) {
      b->sRequest.dwFlags = kClockJump | kClockPlaying;
      b->sRequest.nPos = 44100;
      b->bTransportMail = kMailRequest;
    }
    out = rw::DriveAudioOutput{};
    out.size = sizeof out;
    out.eventsOut.eventSize = sizeof(rw::Event);
    out.eventsOut.capacity = 8;
    out.eventsOut.events = events;
    in.playMode = rw::kPlayModePlayingFromNewPosition;
    busIn.playMode = in.playMode;
    driveAll(&in, &out);
    driveBus(3, &busIn, &out);
    // Channel 0 is the left side of bus 0 and channel 6 that of bus 3 (2 * 3) in the all-bus
    // output; busBuffers holds bus 3 from its own device. 0.25 is exact in a float, so equality is
    // a fair test.
    if (buffers[0][0] == 0.25f && buffers[6][0] == 0.25f && busBuffers[0][0] == 0.25f) ++served;
  }
  g_counting = 0;
  EXPECT_EQ(g_heapCalls, 0);
  EXPECT_EQ(served, 200u);      // the batches did their work
  EXPECT_LE(b->nRingCount, 1);  // retired as they were played (the last one at the next cycle)
  host.Close(3);
  host.Close(kAllBusDevice);
}

}  // namespace
}  // namespace q3t::test
