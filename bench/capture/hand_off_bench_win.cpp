// The hand-off of one 512-frame block measured in the loaded q3tVst.dll under Wine: this program
// runs as the editor with the link block of its own (as the device, retiring every entry), opens
// the virtual wave-out stream through the stand-in audio module and calls the effect's
// processReplacing. Reported: ns per block with the hand-off, ns without it (no stream: the
// pass-through alone), their difference (the hand-off), a memcpy of the block's samples, the
// ratio, and the link mutex's kernel round trip, which the hand-off pays once per block; then the
// medians of both timed block by block, whose difference is the hand-off's own work.
//   VOCALOID3.exe [blocks]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture_host.h"

namespace {

using namespace q3t;
using namespace q3t::capture::test;

constexpr int32_t kFrames = 512;

double Now() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return static_cast<double>(c.QuadPart) * 1e9 / static_cast<double>(f.QuadPart);
}

// ns per call of processReplacing, the device retiring each entry the block produced.
double TimeBlocks(Host& host, vst2::AEffect* fx, int blocks) {
  std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f), outL(kFrames), outR(kFrames);
  float* in[2] = {left.data(), right.data()};
  float* out[2] = {outL.data(), outR.data()};
  const double start = Now();
  for (int i = 0; i < blocks; ++i) {
    fx->processReplacing(fx, in, out, kFrames);
    if (host.block->nRingCount > 0) RetireRingEntry(*host.block, host.block->nRingRead);
  }
  return (Now() - start) / blocks;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 20000;
  Host host;
  if (!host.Start(44100)) {
    std::printf("cannot start: the link, DSCL3.dll or q3tVst.dll\n");
    return 1;
  }
  vst2::AEffect* fx = host.NewEffect();
  if (fx == nullptr) return 1;
  fx->setParameter(fx, 262, 3.0f / 65536.0f);

  const double passThrough = TimeBlocks(host, fx, blocks);
  const WAVEFORMATEX f = Pcm(44100);
  HWAVEOUT hwo = nullptr;
  if (host.wave.Open(&hwo, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    std::printf("virtual device did not open\n");
    return 1;
  }
  const int32_t before = host.block->nRingCount;
  TimeBlocks(host, fx, blocks / 10);  // warm
  const double withHandOff = TimeBlocks(host, fx, blocks);
  const bool handedOff = host.block->nRingCount == before && host.block->aRing[0].nFrames == kFrames;
  host.wave.Close(hwo);

  std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f);
  uint8_t* data = ViewBytes(host.block) + kDataAreaOffset;
  uint32_t offset = 0;
  double start = Now();
  for (int i = 0; i < blocks; ++i) {
    std::memcpy(data + offset, left.data(), kFrames * 4);
    std::memcpy(data + offset + kFrames * 4, right.data(), kFrames * 4);
    offset = offset + 2 * kFrames * 8 > kDataAreaSize ? 0 : offset + kFrames * 8;
  }
  const double copy = (Now() - start) / blocks;

  start = Now();
  for (int i = 0; i < blocks; ++i) {
    WaitForSingleObject(host.link.hMutex.Get(), INFINITE);
    ReleaseMutex(host.link.hMutex.Get());
  }
  const double mutexPair = (Now() - start) / blocks;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  start = Now();
  for (int i = 0; i < blocks; ++i) SetEvent(event);
  const double setEvent = (Now() - start) / blocks;
  CloseHandle(event);

  // Medians, block by block, of the hand-off and of the mutex round trip taken in turn: the load
  // on a shared machine moves the means; the difference of the medians is the hand-off's own work.
  std::vector<double> blockTimes, mutexTimes;
  {
    HWAVEOUT again = nullptr;
    host.wave.Open(&again, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
    std::vector<float> l(kFrames, 0.5f), r(kFrames, -0.5f), oL(kFrames), oR(kFrames);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {oL.data(), oR.data()};
    for (int i = 0; i < blocks; ++i) {
      double t0 = Now();
      fx->processReplacing(fx, in, out, kFrames);
      double t1 = Now();
      if (host.block->nRingCount > 0) RetireRingEntry(*host.block, host.block->nRingRead);
      WaitForSingleObject(host.link.hMutex.Get(), INFINITE);
      ReleaseMutex(host.link.hMutex.Get());
      double t2 = Now();
      blockTimes.push_back(t1 - t0);
      mutexTimes.push_back(t2 - t1);
    }
    host.wave.Close(again);
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double blockMedian = median(blockTimes);
  const double mutexMedian = median(mutexTimes);

  const double handOff = withHandOff - passThrough;
  std::printf("blocks                         %d x %d frames, entries %s\n", blocks, kFrames,
              handedOff ? "handed off and retired" : "NOT HANDED OFF");
  std::printf("processReplacing, hand-off     %.0f ns\n", withHandOff);
  std::printf("processReplacing, no stream    %.0f ns\n", passThrough);
  std::printf("hand-off                       %.0f ns\n", handOff);
  std::printf("memcpy of the block            %.0f ns\n", copy);
  std::printf("ratio hand-off / memcpy        %.2f\n", handOff / copy);
  std::printf("link mutex wait + release      %.0f ns (kernel)\n", mutexPair);
  std::printf("hand-off without the mutex     %.0f ns, ratio %.2f\n", handOff - mutexPair,
              (handOff - mutexPair) / copy);
  std::printf("SetEvent                       %.0f ns (kernel)\n", setEvent);
  std::printf(
      "median per block: processReplacing with hand-off %.0f ns, mutex round trip %.0f ns,\n"
      "  own work (difference) %.0f ns, ratio to memcpy %.2f\n",
      blockMedian, mutexMedian, blockMedian - mutexMedian, (blockMedian - mutexMedian) / copy);
  fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
  return handedOff ? 0 : 1;
}
