#include "tools/score/score_dump.h"

#include <cinttypes>
#include <cstring>
#include <new>
#include <string_view>

#include "common/link_sys.h"

namespace q3t {

const char kScoreToolUsage[] =
    "usage: q3t-score [--json] FILE.vsqx\n"
    "  Shows what the Q3Tavo plug-in reads from a VOCALOID score's master track: the resolution, the\n"
    "  pre-measure, the tempo map and the time signature of each measure.\n"
    "  --json   one JSON object instead of the table, with the keys\n"
    "             resolution  editor ticks per quarter note (480 when the score names none)\n"
    "             preMeasure  measures before measure 1\n"
    "             k           Ticks15360 per editor tick (15360 / resolution)\n"
    "             P           pre-measure length, editor ticks\n"
    "             tempo       the tempo points in file order: nTick (Ticks15360 from the start of\n"
    "                         measure 1: 15360 per quarter note), nTempo (BPM x 1000)\n"
    "             measures    [numerator, log2 of the denominator] of each of the first 64 measures\n"
    "  --help   this text\n"
    "  Notes on standard error (exit 0) say what the reader did besides: <tempo> elements of the master\n"
    "  track it skipped as incomplete, and a tempo of 0 BPM, which it reads as 0.001 BPM.\n"
    "exit status: 0 read, 2 bad arguments, 3 the file cannot be opened or read (or is a folder),\n"
    "4 no complete tempo point in the master track, 5 not a score file, 6 a score without a master\n"
    "track, 7 a value the reader refuses (a resolution outside 1..15360, a negative or too large\n"
    "tempo, a time-signature numerator above 255), 8 UTF-16 or UTF-32 text (scores are UTF-8),\n"
    "9 more tempo points than the reader keeps, or not enough memory\n";

// pathIndex 0 doubles as "no file yet", which works because argv[0] is the program name and is
// never taken as the score file.
bool ParseScoreToolArgs(int argc, const char* const* argv, ScoreToolArgs& args, std::FILE* err) noexcept {
  args = ScoreToolArgs{};
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!optionsEnd && (a == "--help" || a == "-h")) {
      args.help = true;
      // Drops a file named before --help, so that a request for help comes back with index 0
      // wherever it stood.
      args.pathIndex = 0;
      return true;
    }
    if (!optionsEnd && a == "--json") {
      args.format = ScoreFormat::kJson;
    } else if (!optionsEnd && a == "--") {
      // Words after this one are file names even with a leading dash: "-- -a.vsqx" reads the file
      // "-a.vsqx".
      optionsEnd = true;
    } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
      // A lone "-" does not get here, as the test asks for more than one character; it counts as a
      // file name.
      std::fprintf(err, "q3t-score: unknown option '%s' (see q3t-score --help)\n", argv[i]);
      return false;
    } else if (args.pathIndex != 0) {
      std::fprintf(err, "q3t-score: one score file at a time ('%s' is a second one)\n", argv[i]);
      return false;
    } else {
      args.pathIndex = i;
    }
  }
  if (args.pathIndex == 0) {
    std::fputs("q3t-score: name a score file (see q3t-score --help)\n", err);
    return false;
  }
  return true;
}

namespace {

// Remembers whether the file could be opened, to tell the failures apart.
class WatchingOpener final : public ScoreFileOpener {
 public:
  explicit WatchingOpener(ScoreFileOpener& inner) : inner_(inner) {}
  std::unique_ptr<ScoreFile> Open(const wchar_t* path) noexcept override {
    std::unique_ptr<ScoreFile> file = inner_.Open(path);
    // Holds the outcome of the latest Open only. DumpScore reads it after the reader returns,
    // whose result alone does not tell an unopened file from one without tempo points.
    opened = file != nullptr;
    return file;
  }
  bool opened = false;

 private:
  ScoreFileOpener& inner_;
};

// PrintJson indexes MeasureTable up to this without a check, so it must not exceed
// kMeasureTableSize. The usage text names the 64 as well.
constexpr uint32_t kMeasuresShown = 64;

struct FileMarks {
  bool readable = false;
  bool scoreRoot = false;    // <vsq3 or <vsq4
  bool masterTrack = false;  // the element the reader looks for
};

// Scans the whole file for the marks of a score, in chunks that overlap by the longest mark.
FileMarks ScanMarks(ScoreFileOpener& files, const wchar_t* path) noexcept {
  FileMarks marks;
  std::unique_ptr<ScoreFile> file = files.Open(path);
  // readable stays false if the file cannot be opened or rewound, which the caller reports apart
  // from missing marks.
  if (!file || !file->Seek(0)) return marks;
  marks.readable = true;
  constexpr std::string_view kMarks[] = {"<vsq3", "<vsq4", "<masterTrack>"};
  // "<masterTrack>" has 13 characters. If a chunk ends after 12 of them, those 12 are carried over
  // and the mark is found whole in the next round; a longer mark needs a larger value here.
  constexpr size_t kKeep = 12;  // longest mark less one
  // Static to keep 64 KB off the stack; two scans at the same time would share it.
  static uint8_t buffer[kKeep + 65536];
  size_t kept = 0;
  for (;;) {
    const size_t n = file->Read(buffer + kept, sizeof buffer - kept);
    if (n == 0) break;
    const std::string_view text(reinterpret_cast<const char*>(buffer), kept + n);
    if (text.find(kMarks[0]) != std::string_view::npos || text.find(kMarks[1]) != std::string_view::npos)
      marks.scoreRoot = true;
    if (text.find(kMarks[2]) != std::string_view::npos) marks.masterTrack = true;
    if (marks.scoreRoot && marks.masterTrack) break;
    kept = text.size() < kKeep ? text.size() : kKeep;
    // memmove, as the ranges can overlap: with 15 bytes of text, 12 move from offset 3 to offset
    // 0.
    std::memmove(buffer, buffer + text.size() - kept, kept);
  }
  return marks;
}

// The <tempo> elements of the master track (the one section the reader takes them from), counted
// over the whole file. -1 when the file cannot be read again or memory runs out.
int64_t CountMasterTempoElements(ScoreFileOpener& files, const wchar_t* path) noexcept {
  std::unique_ptr<ScoreFile> file = files.Open(path);
  if (!file || !file->Seek(0)) return -1;
  try {
    std::string text;
    static uint8_t buffer[65536];
    for (size_t n; (n = file->Read(buffer, sizeof buffer)) != 0;)
      text.append(reinterpret_cast<const char*>(buffer), n);
    const size_t start = text.find("<masterTrack>");
    if (start == std::string::npos) return 0;
    size_t end = text.find("</masterTrack>", start);
    if (end == std::string::npos) end = text.size();
    int64_t count = 0;
    for (size_t at = text.find("<tempo", start); at != std::string::npos && at < end;
         at = text.find("<tempo", at + 6)) {
      const char next = at + 6 < text.size() ? text[at + 6] : '\0';
      if (next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/') ++count;
    }
    return count;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Says on `err` what the reader did besides reading: incomplete <tempo> elements skipped, tempos of
// 0 BPM read as 0.001 BPM (BPM x 1000 of 1: the file's BPM x 100 times 10 is never 1 otherwise).
void PrintReadNotes(ScoreFileOpener& files, const wchar_t* path, const char* shownPath,
                    const ScoreTempoPoints& points, std::FILE* err) {
  const int64_t elements = CountMasterTempoElements(files, path);
  if (elements > static_cast<int64_t>(points.nCount)) {
    const int64_t skipped = elements - points.nCount;
    std::fprintf(err,
                 "q3t-score: note: %s: %" PRId64 " of the master track's %" PRId64
                 " <tempo> elements %s incomplete (no position or no tempo) and skipped; %" PRIu32
                 " tempo point%s read\n",
                 shownPath, skipped, elements, skipped == 1 ? "is" : "are", points.nCount,
                 points.nCount == 1 ? "" : "s");
  }
  uint32_t zero = 0;
  for (uint32_t i = 0; i < points.nCount; ++i) zero += points.aPoints[i].nTempo == 1 ? 1 : 0;
  if (zero != 0)
    std::fprintf(err,
                 "q3t-score: note: %s: %" PRIu32
                 " tempo point%s of 0 BPM, read as 0.001 BPM (the least tempo the "
                 "plug-in keeps)\n",
                 shownPath, zero, zero == 1 ? "" : "s");
}

void PrintJson(const ScoreReadDetails& details, const ScoreTempoPoints& points, const MusicalTimeState& state,
               std::FILE* out) {
  std::fprintf(out,
               "{\n  \"resolution\": %" PRIu32 ",\n  \"preMeasure\": %" PRId32 ",\n  \"k\": %" PRIu32
               ",\n  \"P\": %" PRIu32 ",\n  \"tempo\": [",
               details.nResolution, details.nPreMeasure, details.k, details.P);
  for (uint32_t i = 0; i < points.nCount; ++i) {
    std::fprintf(out, "%s\n    {\"nTick\": %" PRId32 ", \"nTempo\": %" PRId32 "}", i ? "," : "",
                 points.aPoints[i].nTick, points.aPoints[i].nTempo);
  }
  std::fprintf(out, "\n  ],\n  \"measures\": [");
  for (uint32_t i = 0; i < kMeasuresShown; ++i) {
    // The second number is the stored power of two, not the denominator: 6/8 is printed as [6, 3].
    std::fprintf(out, "%s[%u, %u]", i ? ", " : "", static_cast<unsigned>(state.MeasureTable[i].numerator),
                 static_cast<unsigned>(state.MeasureTable[i].shift));
  }
  std::fprintf(out, "]\n}\n");
}

void PrintTable(const char* shownPath, const ScoreReadDetails& details, const ScoreTempoPoints& points,
                LinkSys& sys, MusicalTimeState& state, std::FILE* out) {
  std::fprintf(out, "%s\n", shownPath);
  std::fprintf(out, "  resolution   %" PRIu32 " editor ticks per quarter note\n", details.nResolution);
  std::fprintf(out, "  pre-measure  %" PRId32 " measure%s (%" PRIu32 " editor ticks before measure 1)\n",
               details.nPreMeasure, details.nPreMeasure == 1 ? "" : "s", details.P);
  std::fprintf(out, "\n  tempo map: %" PRIu32 " point%s, in file order\n", points.nCount,
               points.nCount == 1 ? "" : "s");
  std::fprintf(out, "    %-18s %12s %16s %12s\n", "measure:beat:tick", "editor tick", "Ticks15360",
               "tempo (BPM)");
  for (uint32_t i = 0; i < points.nCount; ++i) {
    const TEMPOPOINT& p = points.aPoints[i];
    const SyncLocationText mbt = FormatMeasureLocation(sys, state, p.nTick);
    // Goes back from Ticks15360, counted from measure 1, to editor ticks, counted from the start
    // of the score. At resolution 480 k is 32, so with P 1920 the tick 61440 becomes 61440 / 32 +
    // 1920 = 3840. The cast comes first because k is unsigned: a negative nTick, before measure 1,
    // would otherwise become a huge positive number.
    const int64_t editorTick = details.k != 0 ? static_cast<int64_t>(p.nTick) / details.k + details.P
                                              : static_cast<int64_t>(p.nTick);
    // Leading blanks are skipped so that the left-aligned column starts at the first character.
    const char* shown = mbt.szText;
    while (*shown == ' ') ++shown;
    std::fprintf(out, "    %-18s %12" PRId64 " %16" PRId32 " %12.3f\n", shown, editorTick, p.nTick,
                 p.nTempo / 1000.0);
  }
  std::fprintf(out, "\n  time signatures (measure 1 is the first after the pre-measure)\n");
  uint32_t first = 0;
  // Joins equal neighbours into runs; first is the start of the open run. The loop goes one step
  // past the table so that the last run is printed too, and the size test comes before the table
  // is read at i. With 4/4 at indices 0 to 3 and 3/4 from there on, i = 4 prints "1-4" and the
  // final step prints "from 5".
  for (uint32_t i = 1; i <= kMeasureTableSize; ++i) {
    const MeasureEntry& a = state.MeasureTable[first];
    if (i < kMeasureTableSize && state.MeasureTable[i].numerator == a.numerator &&
        state.MeasureTable[i].shift == a.shift)
      continue;
    // The run covers indices first to i - 1, which are measures first + 1 to i when counted from
    // 1.
    char range[32];
    if (i == kMeasureTableSize)
      std::snprintf(range, sizeof range, "from %u", first + 1);
    else if (i == first + 1)
      std::snprintf(range, sizeof range, "%u", first + 1);
    else
      std::snprintf(range, sizeof range, "%u-%u", first + 1, i);
    // The mask keeps the shift below the width of the integer whatever the table holds; a stored 3
    // gives 8.
    std::fprintf(out, "    measure %-12s %u/%u\n", range, static_cast<unsigned>(a.numerator),
                 1u << (a.shift & 15));
    first = i;
  }
}

}  // namespace

int DumpScore(ScoreFileOpener& files, const wchar_t* path, const char* shownPath, ScoreFormat format,
              std::FILE* out, std::FILE* err) noexcept {
  PrivateLinkSys sys;
  static MusicalTimeState state;  // large: not on the stack
  WatchingOpener watching(files);
  ScoreReadDetails details;
  const ScoreTempoPoints points = ReadScoreMasterTrack(watching, path, sys, state, &details);
  if (!watching.opened) {
    std::fprintf(err, "q3t-score: cannot open %s\n", shownPath);
    return kScoreDumpUnreadable;
  }
  switch (details.eResult) {
    case ScoreReadResult::kBadResolution:
      std::fprintf(err,
                   "q3t-score: %s: the resolution (<resolution>) is outside 1..15360 editor ticks per "
                   "quarter note; the plug-in refuses this score\n",
                   shownPath);
      return kScoreDumpRefused;
    case ScoreReadResult::kBadTempo:
      std::fprintf(err,
                   "q3t-score: %s: a tempo (<bpm> or <v>) is negative, not a whole number or too large; "
                   "the plug-in refuses this score\n",
                   shownPath);
      return kScoreDumpRefused;
    case ScoreReadResult::kBadNumerator:
      std::fprintf(err,
                   "q3t-score: %s: a time signature's numerator is above 255; the plug-in refuses this "
                   "score\n",
                   shownPath);
      return kScoreDumpRefused;
    case ScoreReadResult::kNotUtf8:
      std::fprintf(err,
                   "q3t-score: %s: UTF-16 or UTF-32 text; the editor writes its scores in UTF-8, and the "
                   "plug-in reads no other\n",
                   shownPath);
      return kScoreDumpNotUtf8;
    case ScoreReadResult::kTooManyPoints:
      std::fprintf(err, "q3t-score: %s: more tempo points than the plug-in keeps (%" PRIu32 ")\n", shownPath,
                   kMaxScoreTempoPoints);
      return kScoreDumpTooLarge;
    case ScoreReadResult::kNoMemory:
      std::fprintf(err, "q3t-score: %s: not enough memory for its tempo map\n", shownPath);
      return kScoreDumpTooLarge;
    case ScoreReadResult::kRead:
    case ScoreReadResult::kNotOpened:
    case ScoreReadResult::kNoTempo:
      break;
  }
  if (!points.aPoints) {
    const FileMarks marks = ScanMarks(files, path);
    if (!marks.readable) {
      std::fprintf(err, "q3t-score: cannot read %s\n", shownPath);
      return kScoreDumpUnreadable;
    }
    if (!marks.masterTrack && !marks.scoreRoot) {
      std::fprintf(err, "q3t-score: %s: not a score file (no <vsq3> or <vsq4> element)\n", shownPath);
      return kScoreDumpNotScore;
    }
    if (!marks.masterTrack) {
      std::fprintf(err, "q3t-score: %s: no master track (<masterTrack>) in the score\n", shownPath);
      return kScoreDumpNoMaster;
    }
    std::fprintf(err, "q3t-score: %s: no tempo point in the master track (no complete <tempo> element)\n",
                 shownPath);
    return kScoreDumpNoTempo;
  }
  PrintReadNotes(files, path, shownPath, points, err);
  if (format == ScoreFormat::kJson) {
    PrintJson(details, points, state, out);
  } else {
    state.bScoreMeasures = 1;  // positions are read against the score's own measures
    PrintTable(shownPath, details, points, sys, state, out);
  }
  return std::fflush(out) == 0 ? kScoreDumpOk : kScoreDumpUnreadable;
}

}  // namespace q3t
