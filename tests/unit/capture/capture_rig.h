// A virtual wave-out device on a virtual clock: a link block of its own owned by a live "device",
// the editor's musical time at 120 BPM in 4/4 and 44100 Hz, effect instances, and a system that
// records every message, log line and debugger output and checks that messages about a buffer are
// sent the way the device promises (the reset path without the wave-out lock).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/link_protocol.h"
#include "plugin/capture/wave_out_device.h"
#include "plugin/base/effect.h"
#include "tests/unit/common/fake_link_sys.h"
#include "tests/unit/plugin/fake_env.h"

namespace q3t::plugin::test {

inline intptr_t Q3T_CDECL NullHost(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

class RecordingWaveOutEnv final : public WaveOutEnv {
 public:
  explicit RecordingWaveOutEnv(q3t::test::FakeLinkSys& sys) : sys_(sys) {}
  struct Message {
    uint32_t message;
    WaveHdr* hdr;
    bool lockHeld;
  };
  uint32_t TickCount() noexcept override { return sys_.now; }
  int64_t PerfCounter() noexcept override { return static_cast<int64_t>(sys_.now) * 10; }
  void NotifyClient(const WaveOutDevice&, uint32_t message, WaveHdr* hdr) noexcept override {
    messages.push_back({message, hdr, lockDepth > 0});
  }
  void LeaveWaveOutLock() noexcept override { --lockDepth; }
  void EnterWaveOutLock() noexcept override { ++lockDepth; }
  void Log(const char* line) noexcept override { log.emplace_back(line); }
  void FlushLog() noexcept override {}
  void DebuggerOutput(const char* text) noexcept override { debugger += text; }

  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : log) n += l == line ? 1 : 0;
    return n;
  }
  std::vector<WaveHdr*> Done() const {
    std::vector<WaveHdr*> out;
    for (const Message& m : messages)
      if (m.message == kWomDone) out.push_back(m.hdr);
    return out;
  }

  int lockDepth = 0;  // the wave-out lock as the device sees it
  std::vector<Message> messages;
  std::vector<std::string> log;
  std::string debugger;

 private:
  q3t::test::FakeLinkSys& sys_;
};

class CaptureRig : public ::testing::Test {
 protected:
  static constexpr uint32_t kDevicePid = 77;

  void SetUp() override {
    ClearPluginState();
    InitNewLinkBlock(block(), sys.now);
    sys.processes[kDevicePid] = ProcessState::kRunning;
    block().dwDevicePid = kDevicePid;
    block().dwDeviceTick = sys.now;
    block().nSampleRate = 44100;
    link.sys = &sys;
    link.view = &block();
    musical.dwEditorTimeSig = 0x40004;
    ResetMeasureTable(sys, musical);
    settings.nPrecursorMs = 100;
    shared.dwGuiHeartbeat = sys.now;
  }
  void TearDown() override {
    for (Q3TVST* fx : instances) {
      vst2::AEffect* e = fx->getAeffect();
      e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
    }
  }

  LINKBLOCK& block() { return view.block; }

  Q3TVST* AddInstance(uint32_t bus = 0) {
    effectEnv.nextBus = bus;
    instances.push_back(CreateEffectInstance(NullHost));
    return instances.back();
  }

  // waveOutOpen of 16-bit stereo at `rate` from the editor at `position`, the way the shell runs it.
  OpenCheck Open(EditorPosition position = {1, 1, 0, 0, 1, 1, 0, 0}, uint32_t rate = 44100) {
    const WaveFormatFields format{1, 2, rate, 4, 16};
    const OpenCheck check = CheckOpen(rig, &format, 0x30000);
    if (check.decision != OpenDecision::kVirtual) return check;
    OpenPlan plan;
    if (!PlanOpen(rig, position, rate, plan)) return {OpenDecision::kAnswer, kResultNoDriver};
    env.EnterWaveOutLock();
    const uint32_t begun = BeginOpen(rig, 0, 0x1234, 0x5678, 0x30000, 0xABCD);
    if (begun != kResultOk) {
      env.LeaveWaveOutLock();
      return {OpenDecision::kAnswer, begun};
    }
    MarkOpen(rig);
    env.LeaveWaveOutLock();
    FinishOpen(rig, position, plan);
    return check;
  }

  WaveHdr* Buffer(uint32_t frames) {
    headers.push_back(WaveHdr{});
    headers.back().dwBufferLength = frames * 4;
    headers.back().dwFlags = kWhdrPrepared;
    return &headers.back();
  }
  uint32_t Write(WaveHdr* hdr) {
    env.EnterWaveOutLock();
    const uint32_t result = WriteBuffer(rig, hdr);
    env.LeaveWaveOutLock();
    return result;
  }
  uint32_t Write(uint32_t frames) { return Write(Buffer(frames)); }
  void Close() {
    env.EnterWaveOutLock();
    BeginClose(rig);
    env.LeaveWaveOutLock();
    FinishClose(rig);
  }
  // The completion thread's step after a device batch.
  void Batch(uint32_t frames, bool playing, uint32_t pos) {
    CLOCKREC& c = block().sDeviceClock;
    c.nPos = pos;
    c.nFrames = frames;
    c.nTotalFrames += frames;
    c.dwFlags = playing ? kClockPlaying : 0;
    ++c.nSeq;
    env.EnterWaveOutLock();
    if (device.pQueue != nullptr && !device.bPaused) ReturnBuffers(rig);
    env.LeaveWaveOutLock();
  }
  size_t Queued() const {
    size_t n = 0;
    for (WaveHdr* h = device.pQueue; h != nullptr; h = h->lpNext) ++n;
    return n;
  }
  uint8_t State() { return block().bWaveState; }

  q3t::test::FakeLinkSys sys;
  q3t::test::TestView view;
  PluginLink link;
  MusicalTimeState musical;
  EditorShared editor;
  PluginSettings settings{};
  WaveOutShared shared;
  WaveOutDevice device{};
  RecordingWaveOutEnv env{sys};
  FakeEnv effectEnv;
  WaveOutRig rig{device, shared, link, musical, editor, settings, env};
  std::deque<WaveHdr> headers;  // stable addresses
  std::vector<Q3TVST*> instances;
};

}  // namespace q3t::plugin::test
