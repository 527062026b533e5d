#include "plugin/score/score_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace q3t {

namespace {

constexpr int kEndOfFile = -1;
constexpr size_t kMaxTempoElements = std::numeric_limits<size_t>::max() / sizeof(TEMPOPOINT);

// Byte-at-a-time reading over a buffered ScoreFile, with one byte of push-back and repositioning.
class ScoreStream {
 public:
  explicit ScoreStream(ScoreFile& file) : file_(file) {}

  int Get() {
    if (pos_ == len_) {
      if (failed_) return kEndOfFile;
      base_ += len_;
      len_ = file_.Read(buf_, sizeof buf_);
      if (len_ > sizeof buf_) len_ = 0;  // a reader that claims more than it was given is broken
      pos_ = 0;
      if (len_ == 0) return kEndOfFile;
    }
    return buf_[pos_++];
  }

  // Only after a Get that returned a byte.
  void Unget() {
    if (pos_ > 0) --pos_;
  }

  uint64_t Tell() const { return base_ + pos_; }

  void SeekTo(uint64_t offset) {
    if (!failed_ && offset >= base_ && offset - base_ <= len_) {
      pos_ = static_cast<size_t>(offset - base_);
      return;
    }
    // A failed reposition reads as the end of the file from then on.
    failed_ = !file_.Seek(offset);
    base_ = offset;
    len_ = 0;
    pos_ = 0;
  }

 private:
  ScoreFile& file_;
  uint8_t buf_[4096];
  uint64_t base_ = 0;  // file offset of buf_[0]
  size_t len_ = 0;
  size_t pos_ = 0;
  bool failed_ = false;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

enum class SearchResult { kFound, kStopped, kEnd };

// Skips leading white space, then matches `tag` and `stop` (when not empty) against each byte in
// parallel. A mismatch restarts a match at 0 without comparing that byte again. The stream stands
// just after whichever tag completed.
SearchResult SearchTag(ScoreStream& in, std::string_view tag, std::string_view stop) {
  int c;
  do {
    c = in.Get();
  } while (IsSpace(c));
  size_t matched = 0;
  size_t stopMatched = 0;
  for (;; c = in.Get()) {
    if (c == kEndOfFile) return SearchResult::kEnd;
    if (c == static_cast<unsigned char>(tag[matched])) {
      if (++matched == tag.size()) return SearchResult::kFound;
    } else {
      matched = 0;
    }
    if (!stop.empty()) {
      if (c == static_cast<unsigned char>(stop[stopMatched])) {
        if (++stopMatched == stop.size()) return SearchResult::kStopped;
      } else {
        stopMatched = 0;
      }
    }
  }
}

// Optional sign and decimal digits after white space, accumulated in 32 bits (wrapping; `exact`
// tells whether the value fits a signed 32-bit number). No number (0) at the end of the file or at
// a byte that is not a digit; that byte stays consumed.
int32_t ReadInteger(ScoreStream& in, bool* wasRead = nullptr, bool* exact = nullptr) {
  if (wasRead) *wasRead = false;
  if (exact) *exact = true;
  int c;
  do {
    c = in.Get();
  } while (IsSpace(c));
  if (c == kEndOfFile) return 0;
  bool negative = false;
  if (c == '-') {
    negative = true;
    c = in.Get();
    if (c == kEndOfFile) return 0;
  }
  if (c < '0' || c > '9') return 0;
  uint32_t value = 0;
  uint64_t wide = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10u + static_cast<uint32_t>(c - '0');
    if (wide <= 0x80000000u) wide = wide * 10u + static_cast<uint32_t>(c - '0');
    c = in.Get();
  }
  if (exact && wide > (negative ? 0x80000000u : 0x7FFFFFFFu)) *exact = false;
  if (c != kEndOfFile) in.Unget();
  if (wasRead) *wasRead = true;
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// The searches inside one element. Once a search has run into the element's end tag, the element
// is over: later searches in it find nothing, and its end is not looked for again (which would
// swallow the next element).
class ElementScan {
 public:
  struct Mark {
    uint64_t offset;
    bool closed;
    bool ended;
  };

  ElementScan(ScoreStream& in, std::string_view endTag) : in_(in), endTag_(endTag) {}

  bool Find(std::string_view tag) {
    if (closed_) return false;
    const SearchResult r = SearchTag(in_, tag, endTag_);
    if (r == SearchResult::kFound) return true;
    closed_ = true;
    ended_ = r == SearchResult::kEnd;
    return false;
  }

  Mark Save() const { return {in_.Tell(), closed_, ended_}; }
  void Restore(const Mark& mark) {
    in_.SeekTo(mark.offset);
    closed_ = mark.closed;
    ended_ = mark.ended;
  }

  // Moves past the element's end tag; false when the enclosing section ends first.
  bool Finish(std::string_view sectionEnd) {
    if (ended_) return false;
    if (closed_) return true;
    return SearchTag(in_, endTag_, sectionEnd) == SearchResult::kFound;
  }

 private:
  ScoreStream& in_;
  std::string_view endTag_;
  bool closed_ = false;
  bool ended_ = false;
};

constexpr std::string_view kMasterTrack = "<masterTrack>";
constexpr std::string_view kMasterTrackEnd = "</masterTrack>";
constexpr std::string_view kTimeSig = "<timeSig>";
constexpr std::string_view kTimeSigEnd = "</timeSig>";
constexpr std::string_view kTempo = "<tempo>";
constexpr std::string_view kTempoEnd = "</tempo>";

// The two spellings of the elements inside <timeSig> and <tempo>: long names first, then short.
struct TimeSigNames {
  std::string_view lead, leadEnd, numerator, denominator;  // lead: the measure index
};
struct TempoNames {
  std::string_view lead, leadEnd, bpm;  // lead: the tick position
};
constexpr TimeSigNames kTimeSigForms[] = {{"<posMes>", "</posMes>", "<nume>", "<denomi>"},
                                          {"<m>", "</m>", "<nu>", "<de>"}};
constexpr TempoNames kTempoForms[] = {{"<posTick>", "</posTick>", "<bpm>"}, {"<t>", "</t>", "<v>"}};

// Finds the position tag (`lead`) of one of the forms, trying each from the element's start.
template <typename Form, size_t N>
const Form* FindForm(ElementScan& element, const Form (&forms)[N]) {
  const ElementScan::Mark start = element.Save();
  for (const Form& form : forms) {
    element.Restore(start);
    if (element.Find(form.lead)) return &form;
  }
  return nullptr;
}

// P grows by `count` measures of n/d, each (resolution x 4 / d) x n editor ticks, in 32 bits.
uint32_t AddMeasures(uint32_t P, uint64_t count, uint32_t resolution, uint32_t n, uint32_t d) {
  const uint32_t measure = (resolution * 4u / d) * n;
  return P + static_cast<uint32_t>(count * measure);
}

// UTF-16 and UTF-32 text, with or without its byte-order mark: a zero byte among the first four
// (XML text in UTF-8 has none) or a mark the editor never writes.
bool WideText(ScoreStream& in) {
  uint8_t head[4] = {};
  int n = 0;
  for (int c; n < 4 && (c = in.Get()) != kEndOfFile; ++n) head[n] = static_cast<uint8_t>(c);
  in.SeekTo(0);
  if (n >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) return true;
  for (int i = 0; i < n; ++i) {
    if (head[i] == 0) return true;
  }
  return false;
}

ScoreTempoPoints Refuse(ScoreReadDetails& details, ScoreReadResult why) {
  details.eResult = why;
  return {};
}

ScoreTempoPoints ReadOpened(ScoreFile& file, MeasureSignature* signatures, ScoreReadDetails& details,
                            uint32_t pointLimit) {
  ScoreStream in(file);
  if (WideText(in)) return Refuse(details, ScoreReadResult::kNotUtf8);
  details.eResult = ScoreReadResult::kNoTempo;
  if (SearchTag(in, kMasterTrack, {}) != SearchResult::kFound) return {};
  const uint64_t masterTrack = in.Tell();

  uint32_t resolution = kDefaultResolution;
  if (SearchTag(in, "<resolution>", kMasterTrackEnd) == SearchResult::kFound) {
    bool exact = true;
    const int32_t value = ReadInteger(in, nullptr, &exact);
    // 0 (or no number) keeps the default, as ever; a resolution finer than the map's own tick or
    // below 1 has no conversion (every point would land at tick 0).
    if (!exact || value < 0 || value > kTicksPerQuarter)
      return Refuse(details, ScoreReadResult::kBadResolution);
    if (value != 0) resolution = static_cast<uint32_t>(value);
  }
  const uint32_t k = static_cast<uint32_t>(kTicksPerQuarter) / resolution;
  int32_t preMeasure = 1;
  details.nResolution = resolution;
  details.k = k;
  in.SeekTo(masterTrack);
  if (SearchTag(in, "<preMeasure>", kMasterTrackEnd) == SearchResult::kFound) {
    bool wasRead = false;
    const int32_t value = ReadInteger(in, &wasRead);
    if (wasRead) preMeasure = value;
  }
  details.nPreMeasure = preMeasure;
  in.SeekTo(masterTrack);

  // Time signatures; P counts the pre-measure measures with the signature running at each.
  uint32_t n = 4;
  uint32_t d = 4;
  uint32_t P = 0;
  int64_t counted = 0;
  while (SearchTag(in, kTimeSig, kMasterTrackEnd) == SearchResult::kFound) {
    ElementScan element(in, kTimeSigEnd);
    const TimeSigNames* names = FindForm(element, kTimeSigForms);
    if (names != nullptr) {
      const int32_t m = ReadInteger(in);
      element.Find(names->leadEnd);
      const int64_t upTo = std::min<int64_t>(m, preMeasure);
      if (counted < upTo) {
        P = AddMeasures(P, static_cast<uint64_t>(upTo - counted), resolution, n, d);
        counted = upTo;
      }
      const ElementScan::Mark afterMeasure = element.Save();
      if (element.Find(names->numerator)) {
        uint32_t numerator = static_cast<uint32_t>(ReadInteger(in));
        if (numerator == 0) numerator = 1;
        // The measure table holds numerators up to 255: a larger one would be cut to its low byte.
        if (numerator > 255) return Refuse(details, ScoreReadResult::kBadNumerator);
        element.Restore(afterMeasure);
        if (element.Find(names->denominator)) {
          uint32_t denominator = static_cast<uint32_t>(ReadInteger(in));
          if (denominator == 0) denominator = 1;
          n = numerator;
          d = denominator;
          const int64_t index = m < preMeasure ? 0 : static_cast<int64_t>(m) - preMeasure;
          if (index < static_cast<int64_t>(kMeasureTableSize)) {
            signatures[index] = {static_cast<uint8_t>(numerator), static_cast<uint8_t>(denominator)};
          }
        }
      }
    }
    if (!element.Finish(kMasterTrackEnd)) break;
  }
  // Tempo positions count from the start of the pre-measure area and tick 0 is the start of
  // measure 1, so the whole pre-measure area is counted, also past the last signature element.
  if (counted < preMeasure) P = AddMeasures(P, static_cast<uint64_t>(preMeasure - counted), resolution, n, d);
  details.P = P;

  // Tempo points.
  in.SeekTo(masterTrack);
  ScoreTempoPoints result;
  uint32_t capacity = 0;
  while (SearchTag(in, kTempo, kMasterTrackEnd) == SearchResult::kFound) {
    ElementScan element(in, kTempoEnd);
    const TempoNames* names = FindForm(element, kTempoForms);
    if (names != nullptr) {
      const int32_t tick = ReadInteger(in);
      element.Find(names->leadEnd);
      if (element.Find(names->bpm)) {
        bool exact = true;
        const int32_t bpm = ReadInteger(in, nullptr, &exact);
        // BPM x 100 in the file, BPM x 1000 in the map: a negative tempo or one whose x 10 leaves
        // 32 bits would be a wrong map.
        if (!exact || bpm < 0 || bpm > std::numeric_limits<int32_t>::max() / 10)
          return Refuse(details, ScoreReadResult::kBadTempo);
        if (result.nCount >= pointLimit) return Refuse(details, ScoreReadResult::kTooManyPoints);
        if (result.nCount == capacity) {
          // Doubling: a copy per growth step, so n points cost O(n) copies in all.
          const uint64_t wanted = capacity == 0 ? kTempoGrowth : 2ull * capacity;
          const uint64_t limit = std::min<uint64_t>(kMaxTempoElements, std::numeric_limits<uint32_t>::max());
          const uint64_t grownWide =
              std::min<uint64_t>(wanted, std::max<uint64_t>(pointLimit, result.nCount + 1ull));
          if (grownWide > limit) return Refuse(details, ScoreReadResult::kNoMemory);  // 32-bit address space
          const auto grown = static_cast<uint32_t>(grownWide);
          std::unique_ptr<TEMPOPOINT[]> bigger(new (std::nothrow) TEMPOPOINT[grown]());
          if (!bigger) return Refuse(details, ScoreReadResult::kNoMemory);
          if (result.nCount != 0)
            std::memcpy(bigger.get(), result.aPoints.get(), result.nCount * sizeof(TEMPOPOINT));
          result.aPoints = std::move(bigger);
          capacity = grown;
        }
        const uint32_t t = static_cast<uint32_t>(tick);
        const uint32_t nTick = (t >= P ? t - P : 0u) * k;
        uint32_t nTempo = static_cast<uint32_t>(bpm) * 10u;
        if (nTempo == 0) nTempo = 1;
        result.aPoints[result.nCount++] = {static_cast<int32_t>(nTick), static_cast<int32_t>(nTempo)};
      }
    }
    if (!element.Finish(kMasterTrackEnd)) break;
  }
  if (result.nCount == 0) return {};
  details.eResult = ScoreReadResult::kRead;
  return result;
}

class MemoryScoreFile final : public ScoreFile {
 public:
  explicit MemoryScoreFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t Read(uint8_t* buffer, size_t size) noexcept override {
    const size_t n = std::min(size, bytes_.size() - pos_);
    if (n != 0) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  bool Seek(uint64_t offset) noexcept override {
    if (offset > bytes_.size()) return false;
    pos_ = static_cast<size_t>(offset);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<ScoreFile> MemoryScoreOpener::Open(const wchar_t*) noexcept {
  return std::unique_ptr<ScoreFile>(new (std::nothrow) MemoryScoreFile(bytes_));
}

ScoreTempoPoints ReadScoreMasterTrackLimited(ScoreFileOpener& files, const wchar_t* path, LinkSys& sys,
                                             MusicalTimeState& state, ScoreReadDetails* details,
                                             uint32_t pointLimit) noexcept {
  std::unique_ptr<MeasureSignature[]> signatures(new (std::nothrow) MeasureSignature[kMeasureTableSize]());
  if (!signatures) {
    if (details) details->eResult = ScoreReadResult::kNoMemory;
    return {};
  }
  ScoreTempoPoints result;
  {
    ScoreReadDetails local;
    ScoreReadDetails& found = details ? *details : local;
    found.eResult = ScoreReadResult::kNotOpened;
    std::unique_ptr<ScoreFile> file = files.Open(path);
    if (!file) return {};
    result = ReadOpened(*file, signatures.get(), found, pointLimit);
  }  // the file is closed before the table is rebuilt
  BuildMeasureTable(sys, state, signatures.get());
  return result;
}

ScoreTempoPoints ReadScoreMasterTrack(ScoreFileOpener& files, const wchar_t* path, LinkSys& sys,
                                      MusicalTimeState& state, ScoreReadDetails* details) noexcept {
  return ReadScoreMasterTrackLimited(files, path, sys, state, details, kMaxScoreTempoPoints);
}

}  // namespace q3t
