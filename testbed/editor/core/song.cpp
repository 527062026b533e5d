/*
 * Reads a score text into sorted lists of signatures and tempos, then converts between ticks,
 * shown positions and samples by walking those lists. ParseSongScore pulls tags out with small
 * text helpers and checks the values' ranges; SongTimeline then takes the song and computes its
 * answers afresh, without cached results. Tick-to-sample conversion goes through SamplesFromStart,
 * and FromSample inverts it by search. The lists must be sorted, since lookups let the last
 * matching entry win.
 */
#include "testbed/editor/core/song.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace q3t::testbed {
namespace {

// The text between "<tag>" and "</tag>" at or after `from` within [from, end); npos when absent.
size_t Element(std::string_view text, std::string_view tag, size_t from, size_t end,
               std::string_view& inner) {
  // Only bare tags match, so one with attributes is not found. The result is the offset just past
  // the closing tag, which lets callers pass it back as `from` to walk repeated elements.
  std::string open(1, '<'), close(2, '<');
  close[1] = '/';
  open.append(tag.data(), tag.size());
  close.append(tag.data(), tag.size());
  open.push_back('>');
  close.push_back('>');
  size_t a = text.find(open, from);
  if (a == std::string_view::npos || a >= end) return std::string_view::npos;
  size_t b = text.find(close, a + open.size());
  if (b == std::string_view::npos || b + close.size() > end) return std::string_view::npos;
  inner = text.substr(a + open.size(), b - a - open.size());
  return b + close.size();
}

bool Integer(std::string_view s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  size_t digits = 0;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Twelve digits stay far below the int64_t limit, so v cannot overflow.
    if (++digits > 12) return false;
    v = v * 10 + (s[i++] - '0');
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  if (digits == 0 || i != s.size()) return false;
  out = negative ? -v : v;
  return true;
}

bool Field(std::string_view block, std::string_view tag, int64_t& out) {
  std::string_view inner;
  return Element(block, tag, 0, block.size(), inner) != std::string_view::npos && Integer(inner, out);
}

int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

Song DefaultSong(int tracks) {
  Song s;
  s.signatures.push_back({0, 4, 4});
  s.tempos.push_back({0, 12000});
  s.tracks = tracks;
  return s;
}

bool ParseSongScore(std::string_view text, Song& out, std::string& error) {
  out = Song{};
  std::string_view master;
  const size_t masterEnd = Element(text, "masterTrack", 0, text.size(), master);
  if (masterEnd == std::string_view::npos) {
    error = "no <masterTrack>";
    return false;
  }
  int64_t v = 0;
  if (Field(master, "resolution", v) && v != kEditorTicksPerQuarter) {
    error = "resolution " + std::to_string(v) + " (this editor writes 480)";
    return false;
  }
  if (Field(master, "preMeasure", v)) {
    if (v < 0 || v > 8) {
      error = "preMeasure " + std::to_string(v) + " (0 to 8)";
      return false;
    }
    out.preMeasure = static_cast<int>(v);
  }
  std::string_view block;
  for (size_t at = 0;
       (at = Element(master, "timeSig", at, master.size(), block)) != std::string_view::npos;) {
    int64_t m = 0, n = 0, d = 0;
    if (!Field(block, "posMes", m) || !Field(block, "nume", n) || !Field(block, "denomi", d) || m < 0 ||
        m > 4096 || n < 1 || n > 32 || (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 32)) {
      error = "bad <timeSig>";
      return false;
    }
    out.signatures.push_back({static_cast<int>(m), static_cast<int>(n), static_cast<int>(d)});
  }
  for (size_t at = 0; (at = Element(master, "tempo", at, master.size(), block)) != std::string_view::npos;) {
    int64_t t = 0, b = 0;
    if (!Field(block, "posTick", t) || !Field(block, "bpm", b) || t < 0 || b < 1000 || b > 100000) {
      error = "bad <tempo>";
      return false;
    }
    out.tempos.push_back({t, static_cast<uint32_t>(b)});
  }
  // Stable, so of two entries at one position the later in the file stays last and wins in
  // SignatureAt and TempoAt.
  std::stable_sort(out.signatures.begin(), out.signatures.end(),
                   [](const SongSignature& a, const SongSignature& b) { return a.measure < b.measure; });
  std::stable_sort(out.tempos.begin(), out.tempos.end(),
                   [](const SongTempo& a, const SongTempo& b) { return a.tick < b.tick; });
  // A missing first signature defaults to 4/4, while a missing first tempo is an error.
  if (out.signatures.empty() || out.signatures[0].measure != 0)
    out.signatures.insert(out.signatures.begin(), {0, 4, 4});
  if (out.tempos.empty() || out.tempos[0].tick != 0) {
    error = "no tempo at tick 0";
    return false;
  }
  out.tracks = 0;
  for (size_t at = masterEnd;
       (at = Element(text, "vsTrack", at, text.size(), block)) != std::string_view::npos;)
    ++out.tracks;
  if (out.tracks < 1 || out.tracks > 64) {
    error = "tracks " + std::to_string(out.tracks) + " (1 to 64 <vsTrack>)";
    return false;
  }
  return true;
}

// Guarantees at least one entry in both lists, because the lookups read element 0 unchecked.
// Nothing is sorted here, so a hand-built song must come in order.
SongTimeline::SongTimeline(Song song) : song_(std::move(song)) {
  if (song_.signatures.empty()) song_.signatures.push_back({0, 4, 4});
  if (song_.tempos.empty()) song_.tempos.push_back({0, 12000});
}

SongSignature SongTimeline::SignatureAt(int m) const {
  SongSignature s = song_.signatures[0];
  for (const SongSignature& x : song_.signatures)
    if (x.measure <= m) s = x;
  return s;
}

// Adds up the measures before m, each by its own signature: 4/4 is 1920 ticks, 7/8 is 240 * 7 =
// 1680. Zero or negative m gives 0.
int64_t SongTimeline::MeasureStart(int m) const {
  int64_t tick = 0;
  for (int i = 0; i < m; ++i) {
    SongSignature s = SignatureAt(i);
    tick += kEditorTicksPerQuarter * 4 / s.denominator * s.numerator;
  }
  return tick;
}

// Walks measure by measure until the tick falls inside one. With one pre-measure in 4/4, tick 2640
// is 720 into index 1, shown as 1:2:240. The index bound ends the walk for huge ticks.
Mbt SongTimeline::ToMbt(int64_t tick) const {
  if (tick < 0) tick = 0;
  int m = 0;
  int64_t start = 0;
  for (;;) {
    SongSignature s = SignatureAt(m);
    int64_t length = kEditorTicksPerQuarter * 4 / s.denominator * s.numerator;
    if (tick < start + length || m > 100000) {
      int64_t beatLength = kEditorTicksPerQuarter * 4 / s.denominator;
      int64_t in = tick - start;
      return {m - song_.preMeasure + 1, static_cast<int>(in / beatLength) + 1,
              static_cast<int>(in % beatLength)};
    }
    start += length;
    ++m;
  }
}

// Beat and tick are plain offsets from the measure's start, in that measure's beat length. With
// one pre-measure in 4/4, 1:5:0 gives 1920 + 4 * 480 = 3840, the start of measure 2.
int64_t SongTimeline::FromMbt(int measure, int beat, int64_t tick) const {
  int m = measure + song_.preMeasure - 1;
  if (m < 0) m = 0;
  if (m > 100000) m = 100000;
  SongSignature s = SignatureAt(m);
  int64_t t =
      MeasureStart(m) + static_cast<int64_t>(beat - 1) * (kEditorTicksPerQuarter * 4 / s.denominator) + tick;
  return t < 0 ? 0 : t;
}

uint32_t SongTimeline::TempoAt(int64_t tick) const {
  uint32_t bpm = song_.tempos[0].bpm100;
  for (const SongTempo& t : song_.tempos)
    if (t.tick <= tick) bpm = t.bpm100;
  return bpm;
}

// One editor tick lasts 60 * 100 / (bpm100 * 480) seconds, so a stretch of n ticks is
// n * rate * 6000 / (bpm100 * 480) samples; each stretch is an exact fraction, and the sum is rounded
// once at the end.
double SongTimeline::SamplesFromStart(int64_t tick, uint32_t rate) const {
  // Measures the distance between tick and song start as a positive stretch and puts the sign back
  // at the end, so the pre-measure area needs no case of its own.
  const int64_t origin = songStartTick();
  const int64_t lo = std::min(tick, origin), hi = std::max(tick, origin);
  double sum = 0;
  for (size_t i = 0; i < song_.tempos.size(); ++i) {
    // Clips tempo i's span to [lo, hi]; the last tempo runs on to hi. At 120 BPM and 48000 Hz, 480
    // ticks give 480 * 48000 * 6000 / (12000 * 480) = 24000 samples.
    int64_t a = std::max(lo, song_.tempos[i].tick);
    int64_t b = i + 1 < song_.tempos.size() ? std::min(hi, song_.tempos[i + 1].tick) : hi;
    if (b <= a) continue;
    int64_t num = (b - a) * static_cast<int64_t>(rate) * 6000;
    int64_t den = static_cast<int64_t>(song_.tempos[i].bpm100) * kEditorTicksPerQuarter;
    int64_t g = Gcd(num, den);
    num /= g;
    den /= g;
    const int64_t whole = num / den;  // exact, then the remainder as a fraction
    sum += static_cast<double>(whole) + static_cast<double>(num % den) / static_cast<double>(den);
  }
  return tick < origin ? -sum : sum;
}

int64_t SongTimeline::ToSample(int64_t tick, uint32_t rate) const {
  // Floor after adding a half rounds the same way on both sides of zero: -1.5 becomes -1, and 1.5
  // becomes 2. A bare cast would truncate toward zero.
  return static_cast<int64_t>(std::floor(SamplesFromStart(tick, rate) + 0.5));
}

int64_t SongTimeline::FromSample(int64_t sample, uint32_t rate) const {
  // Binary search, which works because ToSample does not fall as ticks rise. mid rounds up so that
  // lo = mid still makes progress when only two candidates remain. A sample before tick 0 yields
  // 0.
  int64_t lo = 0, hi = songEndTick() * 4 + 1000000;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo + 1) / 2;
    if (ToSample(mid, rate) <= sample)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

std::string FormatPosition(const Mbt& p) {
  char text[48];
  std::snprintf(text, sizeof text, "%d:%d:%d", p.measure, p.beat, p.tick);
  return text;
}

std::string FormatTempo(uint32_t bpm100) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%02u", bpm100 / 100, bpm100 % 100);
  return text;
}

std::string FormatSignature(const SongSignature& s) {
  char text[32];
  std::snprintf(text, sizeof text, "%d/%d", s.numerator, s.denominator);
  return text;
}

// The three numbers share the cursor i, and the outputs are written only after the whole text has
// matched.
bool ParsePositionEntry(std::string_view text, int& measure, int& beat, int64_t& tick) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto number = [&](int64_t& v, int64_t limit) {
    blanks();
    size_t start = i;
    v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i++] - '0');
      // Checked after each digit, so a long run of digits fails before v can overflow.
      if (v > limit) return false;
    }
    blanks();
    return i > start;
  };
  blanks();
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  int64_t m = 0, b = 0, t = 0;
  if (!number(m, 100000) || i >= text.size() || text[i++] != ':' || !number(b, 100000) || i >= text.size() ||
      text[i++] != ':' || !number(t, 100000000) || i != text.size() || b < 1)
    return false;
  measure = static_cast<int>(negative ? -m : m);
  beat = static_cast<int>(b);
  tick = t;
  return true;
}

}  // namespace q3t::testbed
