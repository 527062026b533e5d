// What the virtual wave-out device publishes to the rest of the plug-in: the transport follower reads
// these without a lock, the pacing writes the GUI heartbeat's reader side. Single 32-bit values are
// plain atomics; the write snapshot is read consistently by repeating until its counters agree.
#pragma once

#include <atomic>
#include <cstdint>

namespace q3t::plugin {

// The latest waveOutWrite: position = nPlayStartPos + nWrittenFrames before the write, time = the
// performance counter at the write. Writer: increment begin, write both, increment end.
struct WriteSnapshotRec {
  std::atomic<uint32_t> begin{0};
  std::atomic<uint32_t> position{0};
  std::atomic<int64_t> qpcTime{0};
  std::atomic<uint32_t> end{0};
};

// The first seven fields of the editor position, copied when a stream opens.
struct OpenTimeLocator {
  uint32_t nPosMeasure, nPosBeat, nPosTick, bPreMeasure;
  int32_t nRawMeasure;
  uint32_t nRawBeat, nRawTick;
};

struct WaveOutShared {
  std::atomic<uint8_t> bWaveOutOpen{0};         // 1 from a successful open to close
  std::atomic<int32_t> nWaveOutCloses{0};       // +1 at every close; zeroed by the follower
  std::atomic<uint32_t> dwWaveOutCloseTick{0};  // tick count at the last close
  std::atomic<uint32_t> nPlayStartPos{0};       // song sample position (editor rate) of the open
  std::atomic<uint32_t> nWrittenFrames{0};      // counted frames written since open
  WriteSnapshotRec sWriteSnapshot;
  OpenTimeLocator sOpenLocator{};             // written at open under the wave-out lock
  std::atomic<uint32_t> dwGuiHeartbeat{0};    // follower timer on the GUI thread; read by pacing
  std::atomic<uint32_t> nHandOffs{0};         // blocks the instances tried to hand off (audio threads)
  std::atomic<uint32_t> nHandOffsDropped{0};  // of those, not in the ring (full, no data room, busy)
};

inline WaveOutShared& TheWaveOutShared() noexcept {
  static WaveOutShared shared;
  return shared;
}

// A consistent copy of the write snapshot (spins while a write is in progress, bounded).
struct WriteSnapshotCopy {
  uint32_t position;
  int64_t qpcTime;
  bool consistent;
};
inline WriteSnapshotCopy ReadWriteSnapshot(const WriteSnapshotRec& s, unsigned maxTries = 10000) noexcept {
  for (unsigned i = 0; i < maxTries; ++i) {
    const uint32_t b = s.begin.load(std::memory_order_acquire);
    const uint32_t pos = s.position.load(std::memory_order_acquire);
    const int64_t t = s.qpcTime.load(std::memory_order_acquire);
    const uint32_t e = s.end.load(std::memory_order_acquire);
    if (b == e) return {pos, t, true};
  }
  return {s.position.load(), s.qpcTime.load(), false};
}

// GUI thread, from the position display hook, before the editor-position lock is taken: the
// position the editor shows has changed.
void NotePositionChange() noexcept;

}  // namespace q3t::plugin
