// A device drive on a virtual clock: an 8 MiB link block in ordinary memory, mixer buffers for all
// 34 channels, and fakes of the locks, the plug-in event wait and the prompt.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/link_protocol.h"
#include "common/link_sys.h"
#include "common/linkblock.h"
#include "device/core/drive.h"

namespace q3t::device {
// The prompt as the tests script it: its answer.
struct Prompt {
  int32_t answer = 0;
};
}  // namespace q3t::device

namespace q3t::device::test {

class ClockSys : public LinkSys {
 public:
  uint32_t now = 500000;  // ms
  int mutexDepth = 0;
  int deviceEventSets = 0;
  bool mutexHung = false;  // another process holds the link mutex and never lets go
  ProcessState plugInProcess = ProcessState::kRunning;  // what asking about any process reports
  int processQueries = 0;
  uint32_t TickCount() override { return now; }
  int64_t PerfCounter() override { return static_cast<int64_t>(now) * 1000; }  // microseconds
  int64_t PerfFrequency() override { return 1000000; }
  void LockMutex() override {
    if (mutexHung) ADD_FAILURE() << "the link mutex was waited for without a limit";
    ++mutexDepth;
  }
  bool LockMutexFor(uint32_t ms) override {
    if (mutexHung) {
      now += ms;
      return false;
    }
    ++mutexDepth;
    return true;
  }
  void UnlockMutex() override { --mutexDepth; }
  void SetDeviceEvent() override { ++deviceEventSets; }
  void ResetDeviceEvent() override {}
  void SetPlugInEvent() override {}
  void ResetPlugInEvent() override {}
  void YieldIdle() override {}
  ProcessState QueryProcess(uint32_t) override {
    ++processQueries;
    return plugInProcess;
  }
};

class FakeDeviceSys : public DeviceSys {
 public:
  explicit FakeDeviceSys(ClockSys& clock) : clock_(clock) {}
  int linkDepth = 0;
  int slotDepth = 0;
  Prompt prompt;
  bool promptOpen = false;
  bool promptAvailable = true;
  std::vector<uint32_t> shownAt;   // clock times of ShowPrompt
  std::vector<uint32_t> closedAt;  // clock times of ClosePrompt
  uint32_t waits = 0;
  uint32_t mutexTimeouts = 0;
  uint32_t noticesDue = 0;  // export notices signalled to the notice thread
  void MutexTimedOut() override { ++mutexTimeouts; }
  void ExportNoticeDue() override { ++noticesDue; }
  // Runs at every 100 ms wait, after the clock moved on; returns whether the plug-in event came.
  std::function<bool(uint32_t now)> onWait;

  void LockSlot(uint32_t) override { ++slotDepth; }
  void UnlockSlot(uint32_t) override { --slotDepth; }
  void LockLink() override { ++linkDepth; }
  void UnlockLink() override { --linkDepth; }
  LINKBLOCK* guard = nullptr;  // a runaway wait ends the plug-in's presence and fails the test
  bool WaitPlugInEvent(uint32_t ms) override {
    if (++waits > 100000 && guard != nullptr) {
      ADD_FAILURE() << "wait does not end";
      guard->dwPlugInPid = 0;
    }
    clock_.now += ms;
    return onWait ? onWait(clock_.now) : false;
  }
  Prompt* ShowPrompt() override {
    if (!promptAvailable) return nullptr;
    shownAt.push_back(clock_.now);
    prompt.answer = 0;
    promptOpen = true;
    return &prompt;
  }
  int32_t PromptAnswer(Prompt* p) override { return p->answer; }
  void ClosePrompt(Prompt*) override {
    closedAt.push_back(clock_.now);
    promptOpen = false;
  }

 private:
  ClockSys& clock_;
};

struct Rig {
  static constexpr uint32_t kFrames = 512;
  std::unique_ptr<uint64_t[]> memory{new uint64_t[kLinkBlockSize / 8]()};
  LINKBLOCK& block = *reinterpret_cast<LINKBLOCK*>(memory.get());
  ClockSys sys;
  FakeDeviceSys dev{sys};
  DriveState state;
  TempoCache tempo;
  std::vector<std::vector<float>> buffers =
      std::vector<std::vector<float>>(34, std::vector<float>(kFrames, 7.0f));
  rw::Event events[8] = {};
  rw::DriveAudioOutput out{};

  Rig() {
    InitNewLinkBlock(block, sys.now);
    dev.guard = &block;
    state.pBlock = &block;
    state.nSampleRate = 44100;
    state.qpcFrequency = sys.PerfFrequency();
    tempo.Reserve();
    state.pTempo = &tempo;
    ResetDriveOnLinkOpen(state);
    ResetOutput();
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(memory.get()); }
  float* data() { return reinterpret_cast<float*>(bytes() + kDataAreaOffset); }

  void Open(uint32_t index) { OpenSlot(state, index); }
  void ResetOutput() {
    std::memset(&out, 0, sizeof out);
    out.size = sizeof out;
    out.eventsOut.eventSize = sizeof(rw::Event);
    out.eventsOut.capacity = 8;
    out.eventsOut.events = events;
    std::memset(events, 0xEE, sizeof events);
  }

  // The input record of one batch: `channels` requested (bit mask over 0..31, `high` over 32..33).
  rw::DriveAudioInput Input(int32_t mode, int32_t ticks, uint32_t channels, uint32_t high = 0,
                            int32_t tempoValue = 120000) {
    rw::DriveAudioInput in{};
    in.size = sizeof in;
    in.requestedChannels[0] = channels;
    in.requestedChannels[1] = high;
    for (uint32_t c = 0; c < 34; ++c) in.channelBuffers[c] = buffers[c].data();
    in.batchStartTicks = ticks;
    in.frames = kFrames;
    in.playMode = mode;
    in.tempo = tempoValue;
    in.signatureNumerator = 4;
    in.signatureDenominator = 4;
    return in;
  }
  void Drive(uint32_t index, const rw::DriveAudioInput& in) { DriveAudio(state, sys, dev, index, &in, &out); }

  // A plug-in ring entry on `bus` whose samples are left[f] = base + f, right[f] = -(base + f).
  uint32_t AddEntry(uint32_t bus, uint32_t pos, uint32_t frames, float base, uint32_t extraFlags = 0) {
    const uint32_t index = block.nRingWrite;
    const uint32_t offset = kDataAreaOffset + block.nDataWrite;
    float* samples = reinterpret_cast<float*>(bytes() + offset);
    for (uint32_t f = 0; f < frames; ++f) {
      samples[f] = base + static_cast<float>(f);
      samples[frames + f] = -(base + static_cast<float>(f));
    }
    block.nDataWrite += frames * 8;
    RINGENTRY& e = block.aRing[index];
    e = RINGENTRY{};
    e.nPos = pos;
    e.nFrames = frames;
    e.nDataOffset = offset;
    e.dwTick = sys.now;
    e.nRunBase = pos;
    e.nGeneration = block.nGeneration;
    e.dwFlags = kRingValid | (bus << kRingBusShift) | extraFlags;
    block.nRingWrite = (index + 1) % kRingSize;
    ++block.nRingCount;
    return index;
  }
};

}  // namespace q3t::device::test
