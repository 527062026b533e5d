/*
 * Turns script text into commands in two steps: Tokenize cuts the text into plain words, and
 * ParseScript walks the words, letting an item take the following word as its argument. The number
 * parsers in the unnamed namespace report failure by returning false, and ParseScript turns that
 * into a message. ParseChannelChoice is separate and fills a 256-bit channel set from a list of
 * numbers and ranges.
 */
#include "testbed/mixer/script.h"

#include <cctype>
#include <cstdlib>

namespace q3t::mixer {

namespace {

// Accepts an optional sign and at least one digit, and writes out only on success. The limit of
// 2^40 is tested after each digit, so v * 10 + 9 cannot overflow 64 bits however long the input
// is.
bool ParseInteger(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
    if (v > (int64_t{1} << 40)) return false;
  }
  out = s[0] == '-' ? -v : v;
  return true;
}

// A decimal with up to three fractional digits, returned in thousandths (97.5 -> 97500).
bool ParseThousandths(const std::string& s, int64_t& out) {
  // Without a dot, substr(0, npos) takes the whole string and the fraction stays empty. An empty
  // fraction after a dot is accepted ("97." gives 97000), but an empty whole part is not.
  size_t dot = s.find('.');
  std::string whole = s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (frac.size() > 3) return false;
  int64_t w = 0, f = 0;
  if (!ParseInteger(whole, w) || w < 0) return false;
  if (!frac.empty()) {
    while (frac.size() < 3) frac += '0';
    // ParseInteger takes a sign, so without the extra test "1.-5" would be padded to "-50" and
    // pass as a fraction.
    if (!ParseInteger(frac, f) || frac[0] == '-' || frac[0] == '+') return false;
  }
  out = w * 1000 + f;
  return true;
}

// "2s", "250ms" or a plain batch count.
bool ParseRun(const std::string& s, Command& c) {
  auto ends = [&](const char* suffix, size_t n) {
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
  };
  int64_t v = 0;
  // "ms" has to be tested before "s", since "250ms" ends in both.
  if (ends("ms", 2)) {
    if (!ParseInteger(s.substr(0, s.size() - 2), v) || v < 0) return false;
    c.op = Op::kRunMilliseconds;
  } else if (ends("s", 1)) {
    // Thousandths of a second are milliseconds, so "1.5s" gives 1500 directly.
    if (!ParseThousandths(s.substr(0, s.size() - 1), v)) return false;
    c.op = Op::kRunMilliseconds;
  } else {
    if (!ParseInteger(s, v) || v < 0) return false;
    c.op = Op::kRunBatches;
  }
  c.value = v;
  return true;
}

}  // namespace

std::vector<std::string> Tokenize(const std::string& text) {
  std::vector<std::string> items;
  std::string current;
  bool comment = false;
  for (char ch : text) {
    if (comment) {
      if (ch == '\n') comment = false;
      continue;
    }
    if (ch == '#') {
      comment = true;
    } else if (!std::isspace(static_cast<unsigned char>(ch))) {
      current += ch;
      continue;
    }
    // Reached at white space or at '#', so a comment sign also ends a word it touches. Runs of
    // separators leave current empty and add nothing.
    if (!current.empty()) items.push_back(current);
    current.clear();
  }
  if (!current.empty()) items.push_back(current);
  return items;
}

ParseResult ParseScript(const std::vector<std::string>& items) {
  ParseResult r;
  // Drops the commands parsed so far, so a failed script never returns a partial list.
  auto fail = [&](const std::string& what) {
    r.commands.clear();
    r.error = what;
    return r;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& word = items[i];
    const bool hasNext = i + 1 < items.size();
    const std::string next = hasNext ? items[i + 1] : std::string();
    Command c{};
    if (word == "play") {
      c.op = Op::kPlay;
      int64_t tick = 0;
      // The tick is optional: the next word is consumed only when it is an integer. In "play stop"
      // it stays in place and becomes the next command.
      if (hasNext && ParseInteger(next, tick)) {
        c.hasValue = true;
        c.value = tick;
        ++i;
      }
    } else if (word == "stop") {
      c.op = Op::kStop;
    } else if (word == "idle") {
      c.op = Op::kIdle;
    } else if (word == "launch") {
      c.op = Op::kLaunch;
    } else if (word == "hold") {
      c.op = Op::kHold;
    } else if (word == "realtime") {
      c.op = Op::kRealtime;
    } else if (word == "fast") {
      c.op = Op::kFast;
    } else if (word == "audioinfo") {
      c.op = Op::kAudioInfo;
      if (!hasNext || !ParseInteger(next, c.value) || c.value < 1 || c.value > 8192)
        return fail("audioinfo needs a batch size of 1 to 8192 frames: " + next);
      ++i;
    } else if (word == "locate") {
      c.op = Op::kLocate;
      if (!hasNext || !ParseInteger(next, c.value)) return fail("locate needs a tick position: " + next);
      ++i;
    } else if (word == "tempo") {
      c.op = Op::kTempo;
      // The value is in thousandths, so 999999 stands for 999.999 BPM.
      if (!hasNext || !ParseThousandths(next, c.value) || c.value <= 0 || c.value > 999999)
        return fail("tempo needs a BPM value above 0 and below 1000: " + next);
      ++i;
    } else if (word == "sig") {
      c.op = Op::kSignature;
      size_t slash = next.find('/');
      int64_t n = 0, d = 0;
      // d & (d - 1) clears the lowest set bit, which leaves zero only for a power of two: 8 & 7 is
      // 0, but 6 & 5 is 4 and is refused.
      if (!hasNext || slash == std::string::npos || !ParseInteger(next.substr(0, slash), n) ||
          !ParseInteger(next.substr(slash + 1), d) || n < 1 || n > 16 || d < 1 || d > 128 ||
          (d & (d - 1)) != 0)
        return fail("sig needs N/D with N 1..16 and D a power of two up to 128: " + next);
      c.numerator = static_cast<int32_t>(n);
      c.denominator = static_cast<int32_t>(d);
      ++i;
    } else if (word == "run") {
      if (!hasNext || !ParseRun(next, c)) return fail("run needs N batches, Ns or Nms: " + next);
      ++i;
    } else if (word == "rate") {
      c.op = Op::kRate;
      if (!hasNext || !ParseInteger(next, c.value) || c.value < 1 || c.value > 1000000)
        return fail("rate needs a sample rate in Hz: " + next);
      ++i;
    } else {
      return fail("unknown script item: " + word);
    }
    r.commands.push_back(c);
  }
  return r;
}

bool ParseChannelChoice(const std::string& text, ChannelChoice& out) {
  // Starts from the default choice, so nothing remains from an earlier call. After a false return,
  // out may hold part of the list.
  out = ChannelChoice{};
  if (text == "all") {
    out.kind = ChannelChoice::kAll;
    return true;
  }
  if (text == "none") {
    out.kind = ChannelChoice::kNone;
    return true;
  }
  if (text == "default") return true;
  out.kind = ChannelChoice::kList;
  size_t start = 0;
  // The <= lets an empty text or a trailing comma yield one empty part, which ParseInteger then
  // refuses.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The search starts at index 1 so that a leading minus counts as a sign: "-1" parses as a
    // number and fails the range check below.
    size_t dash = part.find('-', 1);
    int64_t lo = 0, hi = 0;
    if (dash == std::string::npos) {
      if (!ParseInteger(part, lo)) return false;
      hi = lo;
    } else if (!ParseInteger(part.substr(0, dash), lo) || !ParseInteger(part.substr(dash + 1), hi)) {
      return false;
    }
    if (lo < 0 || hi > 255 || lo > hi) return false;
    // The range check keeps the word index within 0 to 7; channel 37 lands in word 1, bit 5.
    for (int64_t c = lo; c <= hi; ++c) out.bits[c >> 5] |= 1u << (c & 31);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace q3t::mixer
