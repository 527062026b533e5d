#include "testbed/mixer/runs.h"

#include <cstring>

namespace q3t::mixer {

namespace {
// The same bits: -0.0 is not 0.0 here, and NaN equals itself, so nothing is merged that differs.
uint32_t Bits(float v) {
  uint32_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  return u;
}
bool Same(float a, float b) { return Bits(a) == Bits(b); }
}  // namespace

bool RunWriter::Open(const std::string& path, uint32_t sampleRate) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  frames_ = runStart_ = runFrames_ = 0;
  std::fprintf(file_, "# q3tmix runs rate %u\n", static_cast<unsigned>(sampleRate));
  return true;
}

void RunWriter::Flush() {
  if (runFrames_ == 0) return;
  std::fprintf(file_, "%llu %llu %.9g %.9g\n", static_cast<unsigned long long>(runStart_),
               static_cast<unsigned long long>(runFrames_), static_cast<double>(runLeft_),
               static_cast<double>(runRight_));
}

void RunWriter::Append(const float* left, const float* right, uint32_t frames) {
  if (!file_) return;
  for (uint32_t i = 0; i < frames; ++i) {
    const float l = left ? left[i] : 0.0f;
    const float r = right ? right[i] : 0.0f;
    if (runFrames_ != 0 && Same(l, runLeft_) && Same(r, runRight_)) {
      ++runFrames_;
    } else {
      Flush();
      runStart_ = frames_ + i;
      runFrames_ = 1;
      runLeft_ = l;
      runRight_ = r;
    }
  }
  frames_ += frames;
}

void RunWriter::Close() {
  if (!file_) return;
  Flush();
  std::fprintf(file_, "end %llu\n", static_cast<unsigned long long>(frames_));
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace q3t::mixer
