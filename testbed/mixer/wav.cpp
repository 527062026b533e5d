/*
 * Streams stereo float audio to a WAV file whose length is not known until the end. Open writes a
 * header for zero frames, Append interleaves samples behind it and counts frames, and Close
 * rewrites the header with the final count. The file must be seekable for that, and both sizes in
 * the header are computed from frames_.
 */
#include "testbed/mixer/wav.h"

#include <cstddef>

namespace q3t::mixer {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// A chunk or form id: its characters without the terminating zero.
template <size_t N>
void PutTag(uint8_t* p, const char (&tag)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) p[i] = static_cast<uint8_t>(tag[i]);
}

constexpr uint32_t kHeaderBytes = 58;  // RIFF + fmt (18) + fact + data headers

}  // namespace

bool WavWriter::Open(const std::string& path, uint32_t sampleRate) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  sampleRate_ = sampleRate;
  frames_ = 0;
  WriteHeader();
  return true;
}

void WavWriter::WriteHeader() {
  uint8_t h[kHeaderBytes];
  const uint32_t dataBytes = frames_ * 8;
  PutTag(h, "RIFF");
  // The RIFF size leaves out its own id and size field: 100 frames give 800 data bytes and 58 - 8
  // + 800 = 850.
  Put32(h + 4, kHeaderBytes - 8 + dataBytes);
  PutTag(h + 8, "WAVEfmt ");
  Put32(h + 16, 18);
  Put16(h + 20, 3);  // IEEE float
  Put16(h + 22, 2);
  Put32(h + 24, sampleRate_);
  Put32(h + 28, sampleRate_ * 8);
  Put16(h + 32, 8);
  Put16(h + 34, 32);
  Put16(h + 36, 0);
  PutTag(h + 38, "fact");
  Put32(h + 42, 4);
  Put32(h + 46, frames_);
  PutTag(h + 50, "data");
  Put32(h + 54, dataBytes);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  // Back to the end, so that samples appended next follow the existing ones instead of overwriting
  // them.
  std::fseek(file_, 0, SEEK_END);
}

void WavWriter::Append(const float* left, const float* right, uint32_t frames) {
  if (!file_) return;
  float block[2 * 256];
  uint32_t done = 0;
  while (done < frames) {
    uint32_t n = frames - done < 256 ? frames - done : 256;
    for (uint32_t i = 0; i < n; ++i) {
      block[2 * i] = left ? left[done + i] : 0.0f;
      block[2 * i + 1] = right ? right[done + i] : 0.0f;
    }
    std::fwrite(block, sizeof(float), 2 * n, file_);
    done += n;
  }
  frames_ += frames;
}

void WavWriter::Close() {
  if (!file_) return;
  WriteHeader();
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace q3t::mixer
