// 32-bit float stereo WAV files, written as the audio arrives. Portable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace q3t::mixer {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { Close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path, uint32_t sampleRate);
  // Appends `frames` frames; either channel may be null (silence).
  void Append(const float* left, const float* right, uint32_t frames);
  // Writes the final sizes into the header and closes the file.
  void Close();
  bool isOpen() const { return file_ != nullptr; }

 private:
  void WriteHeader();
  std::FILE* file_ = nullptr;
  uint32_t sampleRate_ = 0;
  uint32_t frames_ = 0;
};

}  // namespace q3t::mixer
