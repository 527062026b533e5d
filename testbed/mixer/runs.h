// A recording as runs of equal frames, for sessions too long to keep as WAV files (10 minutes of 19
// buses at 96 kHz would be 8.7 GB): every frame is kept exactly, a stretch of identical stereo
// frames as one line. Portable.
//
//   # q3tmix runs rate RATE
//   START COUNT LEFT RIGHT        (frames START .. START + COUNT - 1 are LEFT / RIGHT; %.9g keeps
//   ...                            every float exactly)
//   end FRAMES
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace q3t::mixer {

class RunWriter {
 public:
  RunWriter() = default;
  ~RunWriter() { Close(); }
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  bool Open(const std::string& path, uint32_t sampleRate);
  // Appends `frames` frames; either channel may be null (silence).
  void Append(const float* left, const float* right, uint32_t frames);
  // Writes the last run and the end line, and closes the file.
  void Close();
  bool isOpen() const { return file_ != nullptr; }

 private:
  void Flush();
  std::FILE* file_ = nullptr;
  uint64_t frames_ = 0;    // frames appended so far
  uint64_t runStart_ = 0;  // the run not yet written
  uint64_t runFrames_ = 0;
  float runLeft_ = 0, runRight_ = 0;
};

}  // namespace q3t::mixer
