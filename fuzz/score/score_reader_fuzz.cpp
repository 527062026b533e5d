// The score reader over arbitrary bytes. The same bytes are read twice: once from a file that
// hands out everything asked for, once from one that returns short reads of a few bytes (as a
// slow disk or a network share may), and both reads must agree exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugin/score/score_reader.h"
#include "tests/unit/score/fake_link_sys.h"

namespace {

class TricklingFile final : public q3t::ScoreFile {
 public:
  TricklingFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(uint8_t* buffer, size_t size) noexcept override {
    size_t n = 1 + (pos_ * 7 + 3) % 5;  // 1..5 bytes, varying with the position
    if (n > size) n = size;
    if (n > size_ - pos_) n = size_ - pos_;
    if (n) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  bool Seek(uint64_t offset) noexcept override {
    if (offset > size_) return false;
    pos_ = static_cast<size_t>(offset);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class TricklingOpener final : public q3t::ScoreFileOpener {
 public:
  TricklingOpener(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::unique_ptr<q3t::ScoreFile> Open(const wchar_t*) noexcept override {
    return std::make_unique<TricklingFile>(data_, size_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Outcome {
  q3t::ScoreTempoPoints points;
  q3t::ScoreReadDetails details;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static q3t::MusicalTimeState whole;
  static q3t::MusicalTimeState trickled;
  q3t::test::ScoreLinkSys sys;

  q3t::MemoryScoreOpener memory({data, size});
  Outcome a;
  a.points = q3t::ReadScoreMasterTrack(memory, L"fuzz.vsqx", sys, whole, &a.details);
  TricklingOpener slow(data, size);
  Outcome b;
  b.points = q3t::ReadScoreMasterTrack(slow, L"fuzz.vsqx", sys, trickled, &b.details);

  Check(sys.Balanced());
  Check((a.points.aPoints != nullptr) == (a.points.nCount != 0));
  Check(a.points.nCount == b.points.nCount);
  if (a.points.nCount != 0) {
    Check(std::memcmp(a.points.aPoints.get(), b.points.aPoints.get(),
                      a.points.nCount * sizeof(q3t::TEMPOPOINT)) == 0);
  }
  Check(a.details.nResolution == b.details.nResolution && a.details.nPreMeasure == b.details.nPreMeasure &&
        a.details.k == b.details.k && a.details.P == b.details.P);
  Check(std::memcmp(whole.MeasureTable, trickled.MeasureTable, sizeof whole.MeasureTable) == 0);
  // The editor's signature is 4/4 here and a score's denominators are bytes: shifts stay 0..7.
  for (const q3t::MeasureEntry& e : whole.MeasureTable) Check(e.shift <= 7);
  for (uint32_t i = 0; i < a.points.nCount; ++i) Check(a.points.aPoints[i].nTempo != 0);
  return 0;
}
