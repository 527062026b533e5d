// The simulated mixer's transport script: what the user of a DAW does, one item after the other.
// Items come from a file or from the command line, separated by white space or new lines; '#'
// starts a comment that runs to the end of its line.
//
//   play [TICK]     start playing (from TICK, or from where the song position stands)
//   stop            stop playing
//   locate TICK     move the song position (while playing: play on from there)
//   tempo BPM       the tempo from here on (decimal, e.g. 120 or 97.5)
//   sig N/D         the time signature from here on (e.g. 3/4)
//   run N           run N audio batches
//   run Ns | Nms    run for N seconds / milliseconds of audio (rounded up to whole batches)
//   rate HZ         change the sample rate (the devices hear of it through SetAudioInfo)
//   idle            give every device its idle call
//   launch          ask every device to launch its panel application
//   hold            keep the devices open, without audio, until a line arrives on standard
//                   input (or it ends)
//   audioinfo N     tell the devices (SetAudioInfo) that batches now have up to N frames, at
//                   the same rate, while the transport runs
//   realtime        batches at real-time pace from here on
//   fast            batches as fast as the devices allow from here on (an export or a freeze)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace q3t::mixer {

enum class Op {
  kPlay,
  kStop,
  kLocate,
  kTempo,
  kSignature,
  kRunBatches,
  kRunMilliseconds,
  kRate,
  kIdle,
  kLaunch,
  kHold,
  kAudioInfo,
  kRealtime,
  kFast
};

struct Command {
  Op op;
  bool hasValue = false;  // play: a start tick was given
  int64_t value = 0;      // tick, tempo (BPM x 1000), batches, milliseconds or sample rate
  int32_t numerator = 4;  // sig
  int32_t denominator = 4;
};

struct ParseResult {
  std::vector<Command> commands;
  std::string error;  // empty on success; otherwise names the item that failed
};

// Splits text into items, dropping '#' comments.
std::vector<std::string> Tokenize(const std::string& text);

ParseResult ParseScript(const std::vector<std::string>& items);

// Which channels the mixer requests from a device: "all", "none", "default" (the device's
// suggested default-on channels) or a list of channels and ranges such as "0-3,6,7".
struct ChannelChoice {
  enum Kind { kDefault, kAll, kNone, kList } kind = kDefault;
  uint32_t bits[8] = {};  // kList: bit n = channel n
};
bool ParseChannelChoice(const std::string& text, ChannelChoice& out);

}  // namespace q3t::mixer
