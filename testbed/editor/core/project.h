// The simulated editor's project: its tracks and the effects inserted on them, with every effect's
// parameter values as the host read them back. Saved as a small line-based text file of our own:
//
//   VOCALOID-SIM-PROJECT 1
//   tracks 2
//   effect 1 q3tVst.dll 269 0 0 0.00170898438 ...
//   effect master q3tVst.dll 269 ...
//
// One "effect" line per insert, in insert order: target (track number from 1, or "master"), the
// plug-in's file name in the plug-in folder, the parameter count and that many values (each printed
// with 9 significant digits, which gives the same float back).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace q3t::testbed {

inline constexpr int kMasterTarget = 0;  // effect target: 0 is the master, 1..kMaxTracks a track
inline constexpr int kMaxTracks = 64;
inline constexpr int kMaxParams = 4096;

struct EffectSlot {
  int target = 1;
  std::string dll;  // file name only
  std::vector<float> params;
};

struct Project {
  int tracks = 1;
  std::vector<EffectSlot> effects;
};

// A plug-in file name the project format can carry: a plain file name without folders or blanks.
bool ValidDllName(std::string_view name);

std::string SerializeProject(const Project& project);

// Parses a project text; on failure returns false with a one-line reason and `out` unspecified.
bool ParseProject(std::string_view text, Project& out, std::string& error);

// "master" or the track number.
std::string TargetName(int target);
// Parses "master" or a track number 1..tracks; -1 when invalid.
int ParseTarget(std::string_view text, int tracks);

}  // namespace q3t::testbed
