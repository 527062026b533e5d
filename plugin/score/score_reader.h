// The score file's master track: its tempo points (as Ticks15360 from the start of measure 1) and
// the time signatures of its first 4096 measures, read with a small tag scanner (no XML parser).
// Both ways the editors write the master track are read: the long element names (<posMes>,
// <nume>, <denomi>, <posTick>, <bpm>) and the short ones (<m>, <nu>, <de>, <t>, <v>).
//
// The file is reached through ScoreFileOpener, so the reader itself is portable; the Windows
// opener (plugin/score/win32/) opens it shared for reading with other writers denied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/link_sys.h"
#include "common/linkblock.h"
#include "plugin/score/musical_time.h"

namespace q3t {

// An open score file, read front to back with repositioning.
class ScoreFile {
 public:
  virtual ~ScoreFile() = default;
  // Reads up to `size` bytes at the current position; 0 at the end of the file or on an error.
  virtual size_t Read(uint8_t* buffer, size_t size) noexcept = 0;
  // Moves to an absolute byte offset; false on failure.
  virtual bool Seek(uint64_t offset) noexcept = 0;
};

class ScoreFileOpener {
 public:
  virtual ~ScoreFileOpener() = default;
  // nullptr when the file is missing, locked for reading or cannot be opened.
  virtual std::unique_ptr<ScoreFile> Open(const wchar_t* path) noexcept = 0;
};

// A score held in memory (tests, fuzzing, tools that read the bytes themselves). The bytes must
// outlive every file opened from it; the path is not looked at.
class MemoryScoreOpener final : public ScoreFileOpener {
 public:
  explicit MemoryScoreOpener(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}
  std::unique_ptr<ScoreFile> Open(const wchar_t* path) noexcept override;

 private:
  std::span<const uint8_t> bytes_;
};

inline constexpr uint32_t kTempoGrowth = 1024;               // the tempo array's first size; it doubles
inline constexpr uint32_t kMaxScoreTempoPoints = 536870911;  // 2^29 - 1
inline constexpr uint32_t kDefaultResolution = 480;

// How a read ended. A score whose values would give a wrong map is refused rather than read.
enum class ScoreReadResult : uint8_t {
  kRead,       // tempo points read
  kNotOpened,  // the file could not be opened (or is not a regular file)
  kNoTempo,    // no <masterTrack>, or no complete tempo element in it
  kNoMemory,
  kTooManyPoints,  // the point limit was reached
  kNotUtf8,        // UTF-16 or UTF-32 text: the editor writes its scores in UTF-8
  kBadResolution,  // <resolution> below 1 or above 15,360
  kBadTempo,       // a <bpm> below 0, or too large for BPM x 1000 in 32 bits
  kBadNumerator,   // a time-signature numerator above 255
};

// What the read found besides its two results (for tools and diagnostics).
struct ScoreReadDetails {
  ScoreReadResult eResult = ScoreReadResult::kNotOpened;
  uint32_t nResolution = kDefaultResolution;  // editor ticks per quarter note
  int32_t nPreMeasure = 1;                    // measures before measure 1
  uint32_t k = 0;                             // Ticks15360 per editor tick (15360 / resolution)
  uint32_t P = 0;                             // pre-measure length, editor ticks
};

struct ScoreTempoPoints {
  std::unique_ptr<TEMPOPOINT[]> aPoints;  // in file order, not sorted; null on failure
  uint32_t nCount = 0;
};

// Reads the master track of the score at `path`. Score watcher thread. On success: the tempo
// points (at least one). Failure (no points, and the reason in the details): the file cannot be
// opened, has no <masterTrack> or no complete tempo element, memory ran out, the point limit was
// reached, or a value would give a wrong map (see ScoreReadResult). Whenever the file was
// opened, BuildMeasureTable is called with the signatures read before returning, whatever the
// outcome. Takes the link mutex (only inside BuildMeasureTable).
ScoreTempoPoints ReadScoreMasterTrack(ScoreFileOpener& files, const wchar_t* path, LinkSys& sys,
                                      MusicalTimeState& state, ScoreReadDetails* details = nullptr) noexcept;

// The same read with the point limit given (the limit of the product is kMaxScoreTempoPoints).
ScoreTempoPoints ReadScoreMasterTrackLimited(ScoreFileOpener& files, const wchar_t* path, LinkSys& sys,
                                             MusicalTimeState& state, ScoreReadDetails* details,
                                             uint32_t pointLimit) noexcept;

}  // namespace q3t
