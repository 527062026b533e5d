// The export notice: an export that lacks the editor's audio says so in the DAW.
//
// Two ways an export ends up without the editor's tracks, and nobody would hear it until the
// mix-down is played back:
//   - the editor ends (killed, crashed, closed) while the device holds the mixer to it: the device
//     releases the mixer, and the rest of the export runs without the editor;
//   - automatic render detection engages the rendering lock only after the export's first batches,
//     so the export's start lacks the editor's audio.
// The drive decides here, under the link lock, when a notice is due (once per export) and leaves a
// record for the device's notice thread, which logs it, keeps it for q3t-linkmon and shows it. The
// audio thread never formats, logs or shows anything, and never waits for the notice.
//
// Portable: no system calls. The texts are the device's string resources; this file fills in their
// placeholders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q3t::device {

enum class ExportNoticeKind : uint32_t {
  kNone = 0,
  kEditorEnded = 1,          // the editor ended during the export
  kStartedBeforeEditor = 2,  // the export began before the editor's audio
};

// What one notice says. Also its stored form (kExportNoticeWords little-endian 32-bit words, see
// EncodeExportNotice), which q3t-linkmon reads back.
struct ExportNoticeRecord {
  ExportNoticeKind kind = ExportNoticeKind::kNone;
  uint32_t nSerial = 0;       // notices since the link opened, from 1
  uint32_t nSampleRate = 0;   // the module's rate
  uint32_t nStartSample = 0;  // where the export (the mixer's play) began
  int32_t nStartTicks = 0;
  uint32_t nFromSample =
      0;  // ended: audio lacks from here on; started before: the editor's audio begins here
  int32_t nFromTicks = 0;
  uint32_t nNumerator = 4;  // the mixer's time signature at the notice
  uint32_t nDenominator = 4;
};

inline constexpr uint32_t kExportNoticeVersion = 1;
inline constexpr size_t kExportNoticeWords = 10;
inline constexpr size_t kExportNoticeBytes = kExportNoticeWords * 4;

// String resources of the device module (English 2057 and Japanese 1041), with placeholders
// {from}, {start} and {length}; the caption is the connection prompt's.
inline constexpr uint32_t kEditorEndedTextId = 102;
inline constexpr uint32_t kStartedBeforeEditorTextId = 103;

// Where the last notice is kept for q3t-linkmon: HKEY_CURRENT_USER, this key, value
// "LastExportNotice<generation>" (REG_BINARY, the stored form).
inline constexpr wchar_t kExportNoticeKey[] = L"Software\\Q3TavoReWireSynchronizer\\Device";
inline constexpr wchar_t kExportNoticeValueFormat[] = L"LastExportNotice%u";

// The drive's view of the current export. Module state (one per device module), reset when the
// link opens. Written by the audio threads under the link lock, except bHeard and the heard
// position, which the first batch that carries the editor's audio claims with atomic operations.
// The pending record is a sequence lock: the link lock makes its writers one, the notice thread
// reads it with ReadPendingExportNotice.
struct ExportWatch {
  bool bPlaying = false;
  uint32_t nStartSample = 0;
  int32_t nStartTicks = 0;
  uint32_t dwPlugInPid = 0;  // the plug-in's process at the play's start; 0: none alive then
  bool bTold = false;        // this export's notice is out
  uint32_t nHeard = 0;       // 0 not yet, 1 being written, 2 written (atomic)
  uint32_t nHeardSample = 0;
  int32_t nHeardTicks = 0;
  uint32_t nSerial = 0;  // notices posted since the link opened
  uint32_t nSeq = 0;     // odd while the pending record is written (atomic)
  uint32_t aPending[kExportNoticeWords] = {};
};

// The link has opened: no export known, no notice pending.
void ResetExportWatch(ExportWatch& watch) noexcept;

// A transport notice was posted (link lock held). A playing one starts an export: its position,
// and the plug-in process then (`pid`; `pidEnded` when the device already knows that process ended,
// so a dead editor's id counts as none).
void ExportTransport(ExportWatch& watch, bool playing, uint32_t sample, int32_t ticks, uint32_t pid,
                     bool pidEnded) noexcept;

// A playing batch starting at `sample`/`ticks` carried the editor's audio (some channel of the
// device was served). Any audio thread; no lock.
void ExportBatchHeard(ExportWatch& watch, uint32_t sample, int32_t ticks) noexcept;

// The FineLock wait for the batch [`start`, `target`) that began at `ticks` (tempo `tempo`) ended
// because the plug-in's process ended or left (link lock held). The export lacks the editor's audio
// from where the plug-in's clock last stood (`delivered`, taken into the batch), the position given
// in ticks at the batch's tempo. True when a notice is now pending.
bool ExportEditorGone(ExportWatch& watch, uint32_t start, uint32_t target, uint32_t delivered, int32_t ticks,
                      int32_t tempo, uint32_t rate, int32_t numerator, int32_t denominator) noexcept;

// The rendering lock engaged by render detection in the batch starting at `sample`/`ticks` (link
// lock held): when the editor's first audio of this play lies after the play's start, a notice is
// due. True when a notice is now pending.
bool ExportLockEngagedByDetection(ExportWatch& watch, uint32_t sample, int32_t ticks, uint32_t rate,
                                  int32_t numerator, int32_t denominator) noexcept;

// Whether any of a device's first `channels` channels is set in the mixer's served bits (the mixer
// clears them for each batch; only the ring pass sets them).
bool ServedAnyOf(const uint32_t (&served)[8], uint32_t channels) noexcept;

// The start of the batch that ends at `target`: the mixer's frame count clamped as the drive clamps
// it (0 and below is none, above `maxFrames` is `maxFrames`).
uint32_t BatchStartSample(uint32_t target, int32_t frames, uint32_t maxFrames) noexcept;

// The notice thread: copies the pending record when there is one with a serial above `lastSerial`.
// A record being written is tried again, at most `tries` times.
bool ReadPendingExportNotice(const ExportWatch& watch, uint32_t lastSerial, ExportNoticeRecord& out,
                             uint32_t tries = 1000) noexcept;

// The stored form, and back. Decoding takes outside bytes: anything but a record of this version
// with a known kind, a sample rate the device accepts and a sane signature is refused.
void EncodeExportNotice(const ExportNoticeRecord& record, uint8_t (&bytes)[kExportNoticeBytes]) noexcept;
bool DecodeExportNotice(const uint8_t* bytes, size_t size, ExportNoticeRecord& out) noexcept;

// The song position as the panel shows it, measure:beat (both from 1) of `ticks` (1/15,360 of a
// quarter from the song's start) under a constant signature; positions before the song's start
// are shown as its start.
struct MeasureBeatPlace {
  uint32_t nMeasure;
  uint32_t nBeat;
};
MeasureBeatPlace ToMeasureBeat(int32_t ticks, uint32_t numerator, uint32_t denominator) noexcept;

// The length that lacks the editor's audio, for the started-before notice: frames and seconds.
uint32_t LackingFrames(const ExportNoticeRecord& record) noexcept;

// The notice's text: `text` (a string resource) with {from}, {start} ("measure:beat") and {length}
// (seconds, two decimals) filled in. Always terminated; cut at `outChars`.
void FormatExportNotice(const ExportNoticeRecord& record, const wchar_t* text, wchar_t* out,
                        size_t outChars) noexcept;

// The debug-log line of a notice, with the positions in samples, ticks and measure:beat.
void FormatExportLogLine(const ExportNoticeRecord& record, char* out, size_t outChars) noexcept;

}  // namespace q3t::device
