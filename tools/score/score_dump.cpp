#include "tools/score/score_dump.h"

#include <cinttypes>

#include "common/link_sys.h"

namespace q3t {

namespace {

// Remembers whether the file could be opened, to tell the two failures apart.
class WatchingOpener final : public ScoreFileOpener {
 public:
  explicit WatchingOpener(ScoreFileOpener& inner) : inner_(inner) {}
  std::unique_ptr<ScoreFile> Open(const wchar_t* path) noexcept override {
    std::unique_ptr<ScoreFile> file = inner_.Open(path);
    opened = file != nullptr;
    return file;
  }
  bool opened = false;

 private:
  ScoreFileOpener& inner_;
};

constexpr uint32_t kMeasuresShown = 64;

}  // namespace

int DumpScore(ScoreFileOpener& files, const wchar_t* path, const char* shownPath, std::FILE* out,
              std::FILE* err) noexcept {
  PrivateLinkSys sys;
  static MusicalTimeState state;  // large: not on the stack
  WatchingOpener watching(files);
  ScoreReadDetails details;
  const ScoreTempoPoints points = ReadScoreMasterTrack(watching, path, sys, state, &details);
  if (!watching.opened) {
    std::fprintf(err, "q3t-score: cannot open %s\n", shownPath);
    return kScoreDumpUnreadable;
  }
  if (!points.aPoints) {
    std::fprintf(err, "q3t-score: %s: no tempo point in a <masterTrack> (or out of memory)\n", shownPath);
    return kScoreDumpNoTempo;
  }
  std::fprintf(out, "{\n  \"resolution\": %" PRIu32 ",\n  \"preMeasure\": %" PRId32 ",\n  \"k\": %" PRIu32
               ",\n  \"P\": %" PRIu32 ",\n  \"tempo\": [",
               details.nResolution, details.nPreMeasure, details.k, details.P);
  for (uint32_t i = 0; i < points.nCount; ++i) {
    std::fprintf(out, "%s\n    {\"nTick\": %" PRId32 ", \"nTempo\": %" PRId32 "}", i ? "," : "",
                 points.aPoints[i].nTick, points.aPoints[i].nTempo);
  }
  std::fprintf(out, "\n  ],\n  \"measures\": [");
  for (uint32_t i = 0; i < kMeasuresShown; ++i) {
    std::fprintf(out, "%s[%u, %u]", i ? ", " : "", static_cast<unsigned>(state.MeasureTable[i].numerator),
                 static_cast<unsigned>(state.MeasureTable[i].shift));
  }
  std::fprintf(out, "]\n}\n");
  return std::fflush(out) == 0 ? kScoreDumpOk : kScoreDumpUnreadable;
}

}  // namespace q3t
