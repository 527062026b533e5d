/*
 * Writes and reads a project as text: a header line, a track count, then one line per effect with
 * target, file name, parameter count and values. SerializeProject and ParseProject mirror each
 * other, so a format change belongs in both. The parser takes one line at a time, splits it at
 * blanks and stops at the first bad one with its number in error, leaving out partly filled.
 */
#include "testbed/editor/core/project.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace q3t::testbed {
namespace {

constexpr std::string_view kMagic = "VOCALOID-SIM-PROJECT";

// Splits a line at blanks.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool ParseInt(std::string_view word, long min, long max, long& value) {
  // Nine digits at most keep the sum within a 32-bit long.
  if (word.empty() || word.size() > 9) return false;
  long v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  value = v;
  return true;
}

bool ParseFloat(std::string_view word, float& value) {
  if (word.empty() || word.size() > 40) return false;
  // strtof needs a terminated string, which a view into the file text does not have.
  std::string text(word);
  char* end = nullptr;
  float v = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

bool ValidDllName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    // A separator or colon could lead out of the plug-in folder, and a blank would split the name
    // into two words of the effect line.
    if (c == '/' || c == '\\' || c == ':' || c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20)
      return false;
  }
  return name != "." && name != "..";
}

std::string TargetName(int target) { return target == kMasterTarget ? "master" : std::to_string(target); }

// Gives -1 for text that is neither master nor a track: with 3 tracks, 3 is accepted and 4 is not.
int ParseTarget(std::string_view text, int tracks) {
  if (text == "master") return kMasterTarget;
  long v = 0;
  if (!ParseInt(text, 1, tracks, v)) return -1;
  return static_cast<int>(v);
}

std::string SerializeProject(const Project& project) {
  std::string out;
  out += kMagic;
  out += " 1\ntracks ";
  out += std::to_string(project.tracks);
  out += '\n';
  char number[32];
  for (const EffectSlot& slot : project.effects) {
    out += "effect ";
    out += TargetName(slot.target);
    out += ' ';
    out += slot.dll;
    out += ' ';
    out += std::to_string(slot.params.size());
    for (float v : slot.params) {
      // Nine significant digits bring a float back exactly: 0.1f is written as 0.100000001.
      std::snprintf(number, sizeof number, " %.9g", static_cast<double>(v));
      out += number;
    }
    out += '\n';
  }
  return out;
}

bool ParseProject(std::string_view text, Project& out, std::string& error) {
  out = Project{};
  bool sawHeader = false;
  bool sawTracks = false;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still parsed, and the empty rest then ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++lineNo;
    auto fail = [&](const char* why) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    std::vector<std::string_view> w = Words(line);
    // Blank lines are skipped but have been counted, so error numbers match the file.
    if (w.empty()) continue;
    if (!sawHeader) {
      if (w.size() != 2 || w[0] != kMagic || w[1] != "1") return fail("not a project file of version 1");
      sawHeader = true;
      continue;
    }
    if (w[0] == "tracks") {
      long n = 0;
      // The count must come before the effects, whose targets are checked against it as they are
      // read.
      if (sawTracks || !out.effects.empty() || w.size() != 2 || !ParseInt(w[1], 1, kMaxTracks, n))
        return fail("bad track count");
      out.tracks = static_cast<int>(n);
      sawTracks = true;
    } else if (w[0] == "effect") {
      if (w.size() < 4) return fail("effect line too short");
      EffectSlot slot;
      slot.target = ParseTarget(w[1], out.tracks);
      if (slot.target < 0) return fail("bad effect target");
      if (!ValidDllName(w[2])) return fail("bad plug-in file name");
      slot.dll = std::string(w[2]);
      long count = 0;
      // The line effect 1 fx.dll 2 0.5 1 has 4 + 2 words. The exact match keeps the indexing below
      // within w.
      if (!ParseInt(w[3], 0, kMaxParams, count) || w.size() != 4 + static_cast<size_t>(count))
        return fail("bad parameter count");
      slot.params.resize(static_cast<size_t>(count));
      for (long i = 0; i < count; ++i) {
        if (!ParseFloat(w[4 + static_cast<size_t>(i)], slot.params[static_cast<size_t>(i)]))
          return fail("bad parameter value");
      }
      out.effects.push_back(std::move(slot));
    } else {
      return fail("unknown line");
    }
  }
  // Reached with text that is empty or all blank. A header alone is a valid project with the
  // default track count.
  if (!sawHeader) {
    error = "empty file";
    return false;
  }
  return true;
}

}  // namespace q3t::testbed
