#include "device/core/export_notice.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace q3t::device {
namespace {

constexpr uint32_t kWholeNoteTicks = 61440;  // 4 quarters of 15,360
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 192000;

uint32_t Load(const uint32_t& v) noexcept { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
void Store(uint32_t& v, uint32_t x) noexcept { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

void ToWords(const ExportNoticeRecord& r, uint32_t (&w)[kExportNoticeWords]) noexcept {
  w[0] = kExportNoticeVersion;
  w[1] = static_cast<uint32_t>(r.kind);
  w[2] = r.nSerial;
  w[3] = r.nSampleRate;
  w[4] = r.nStartSample;
  w[5] = static_cast<uint32_t>(r.nStartTicks);
  w[6] = r.nFromSample;
  w[7] = static_cast<uint32_t>(r.nFromTicks);
  w[8] = r.nNumerator;
  w[9] = r.nDenominator;
}

bool FromWords(const uint32_t (&w)[kExportNoticeWords], ExportNoticeRecord& r) noexcept {
  if (w[0] != kExportNoticeVersion) return false;
  if (w[1] != static_cast<uint32_t>(ExportNoticeKind::kEditorEnded) &&
      w[1] != static_cast<uint32_t>(ExportNoticeKind::kStartedBeforeEditor))
    return false;
  if (w[3] < kMinRate || w[3] > kMaxRate) return false;
  if (w[8] < 1 || w[8] > 255) return false;
  if (w[9] < 1 || w[9] > 128 || (w[9] & (w[9] - 1)) != 0) return false;
  r.kind = static_cast<ExportNoticeKind>(w[1]);
  r.nSerial = w[2];
  r.nSampleRate = w[3];
  r.nStartSample = w[4];
  r.nStartTicks = static_cast<int32_t>(w[5]);
  r.nFromSample = w[6];
  r.nFromTicks = static_cast<int32_t>(w[7]);
  r.nNumerator = w[8];
  r.nDenominator = w[9];
  return true;
}

// The mixer's signature as the record keeps it: a numerator of 1..255 and a power-of-two
// denominator of 1..128 (the range the clock's 3 bits carry); anything else is taken as 4/4.
void Signature(int32_t numerator, int32_t denominator, ExportNoticeRecord& r) noexcept {
  r.nNumerator = numerator >= 1 && numerator <= 255 ? static_cast<uint32_t>(numerator) : 4u;
  const bool power = denominator >= 1 && denominator <= 128 && (denominator & (denominator - 1)) == 0;
  r.nDenominator = power ? static_cast<uint32_t>(denominator) : 4u;
}

void Post(ExportWatch& w, ExportNoticeRecord r) noexcept {
  r.nSerial = ++w.nSerial;
  uint32_t words[kExportNoticeWords];
  ToWords(r, words);
  const uint32_t seq = Load(w.nSeq);
  Store(w.nSeq, seq + 1);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  for (size_t i = 0; i < kExportNoticeWords; ++i)
    __atomic_store_n(&w.aPending[i], words[i], __ATOMIC_RELAXED);
  Store(w.nSeq, seq + 2);
  w.bTold = true;
}

// Appends `s` to out[n..cap-1], keeping room for the terminator.
void Put(wchar_t* out, size_t cap, size_t& n, const wchar_t* s) noexcept {
  for (; *s != 0 && n + 1 < cap; ++s) out[n++] = *s;
}
void PutAscii(wchar_t* out, size_t cap, size_t& n, const char* s) noexcept {
  for (; *s != 0 && n + 1 < cap; ++s) out[n++] = static_cast<wchar_t>(static_cast<unsigned char>(*s));
}

void PlaceText(int32_t ticks, const ExportNoticeRecord& r, char (&text)[24]) noexcept {
  const MeasureBeatPlace p = ToMeasureBeat(ticks, r.nNumerator, r.nDenominator);
  std::snprintf(text, sizeof text, "%u:%u", p.nMeasure, p.nBeat);
}

void LengthText(const ExportNoticeRecord& r, char (&text)[24]) noexcept {
  const uint64_t rate = r.nSampleRate > 0 ? r.nSampleRate : 1;
  const uint64_t hundredths = (static_cast<uint64_t>(LackingFrames(r)) * 100 + rate / 2) / rate;
  std::snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
}

const char* KindName(ExportNoticeKind k) noexcept {
  return k == ExportNoticeKind::kEditorEnded ? "the VOCALOID Editor ended during the export"
                                             : "the export began before the VOCALOID Editor's audio";
}

}  // namespace

void ResetExportWatch(ExportWatch& watch) noexcept {
  // The pending record and its sequence stay valid for a reader; only the export is forgotten.
  watch.bPlaying = false;
  watch.nStartSample = 0;
  watch.nStartTicks = 0;
  watch.dwPlugInPid = 0;
  watch.bTold = false;
  Store(watch.nHeard, 0);
}

void ExportTransport(ExportWatch& watch, bool playing, uint32_t sample, int32_t ticks, uint32_t pid,
                     bool pidEnded) noexcept {
  watch.bPlaying = playing;
  if (!playing) return;
  watch.nStartSample = sample;
  watch.nStartTicks = ticks;
  watch.dwPlugInPid = pidEnded ? 0 : pid;
  watch.bTold = false;
  Store(watch.nHeard, 0);
}

void ExportBatchHeard(ExportWatch& watch, uint32_t sample, int32_t ticks) noexcept {
  if (Load(watch.nHeard) != 0) return;
  uint32_t expected = 0;
  if (!__atomic_compare_exchange_n(&watch.nHeard, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return;
  __atomic_store_n(&watch.nHeardSample, sample, __ATOMIC_RELAXED);
  __atomic_store_n(&watch.nHeardTicks, ticks, __ATOMIC_RELAXED);
  Store(watch.nHeard, 2);
}

bool ExportEditorGone(ExportWatch& watch, uint32_t start, uint32_t target, uint32_t delivered, int32_t ticks,
                      int32_t tempo, uint32_t rate, int32_t numerator, int32_t denominator) noexcept {
  // Only an editor that was there when the export began can have ended during it.
  if (!watch.bPlaying || watch.bTold || watch.dwPlugInPid == 0) return false;
  const uint32_t span = target - start;
  const uint32_t into = delivered - start;  // unsigned: a clock before the batch is its start
  const uint32_t offset = into <= span ? into : (delivered - target < 0x80000000u ? span : 0u);
  // The drive's own tick arithmetic (ticks = frames x tempo x 32 / (rate x 125), rounded).
  const int64_t k = static_cast<int64_t>(rate > 0 ? rate : 1) * 125;
  const int64_t advance = (static_cast<int64_t>(tempo > 0 ? tempo : 1) * 32 * offset + k / 2) / k;
  ExportNoticeRecord r;
  r.kind = ExportNoticeKind::kEditorEnded;
  r.nSampleRate = rate;
  r.nStartSample = watch.nStartSample;
  r.nStartTicks = watch.nStartTicks;
  r.nFromSample = start + offset;
  r.nFromTicks = static_cast<int32_t>(static_cast<uint32_t>(ticks) + static_cast<uint32_t>(advance));
  Signature(numerator, denominator, r);
  Post(watch, r);
  return true;
}

bool ExportLockEngagedByDetection(ExportWatch& watch, uint32_t sample, int32_t ticks, uint32_t rate,
                                  int32_t numerator, int32_t denominator) noexcept {
  if (!watch.bPlaying || watch.bTold) return false;
  // The editor's first audio: the first batch of this play that carried it, or, when none has yet,
  // this batch, which the engaged lock has just made sure of.
  uint32_t first = sample;
  int32_t firstTicks = ticks;
  if (Load(watch.nHeard) == 2) {
    first = __atomic_load_n(&watch.nHeardSample, __ATOMIC_RELAXED);
    firstTicks = __atomic_load_n(&watch.nHeardTicks, __ATOMIC_RELAXED);
  }
  // Unsigned distance from the start: a first audio before the start (a locate back) is no lack.
  const uint32_t lacking = first - watch.nStartSample;
  if (lacking == 0 || lacking > 0x7FFFFFFFu) return false;
  ExportNoticeRecord r;
  r.kind = ExportNoticeKind::kStartedBeforeEditor;
  r.nSampleRate = rate;
  r.nStartSample = watch.nStartSample;
  r.nStartTicks = watch.nStartTicks;
  r.nFromSample = first;
  r.nFromTicks = firstTicks;
  Signature(numerator, denominator, r);
  Post(watch, r);
  return true;
}

bool ServedAnyOf(const uint32_t (&served)[8], uint32_t channels) noexcept {
  if (channels > 256) channels = 256;
  for (uint32_t c = 0; c < channels; ++c) {
    if (((served[c >> 5] >> (c & 31u)) & 1u) != 0) return true;
  }
  return false;
}

uint32_t BatchStartSample(uint32_t target, int32_t frames, uint32_t maxFrames) noexcept {
  uint32_t f = frames > 0 ? static_cast<uint32_t>(frames) : 0u;
  if (f > maxFrames) f = maxFrames;
  return target - f;
}

bool ReadPendingExportNotice(const ExportWatch& watch, uint32_t lastSerial, ExportNoticeRecord& out,
                             uint32_t tries) noexcept {
  for (uint32_t t = 0; t < tries; ++t) {
    const uint32_t before = Load(watch.nSeq);
    if ((before & 1u) != 0) continue;
    uint32_t words[kExportNoticeWords];
    for (size_t i = 0; i < kExportNoticeWords; ++i)
      words[i] = __atomic_load_n(&watch.aPending[i], __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (Load(watch.nSeq) != before) continue;
    ExportNoticeRecord r;
    if (!FromWords(words, r) || r.nSerial == lastSerial) return false;
    out = r;
    return true;
  }
  return false;
}

void EncodeExportNotice(const ExportNoticeRecord& record, uint8_t (&bytes)[kExportNoticeBytes]) noexcept {
  uint32_t words[kExportNoticeWords];
  ToWords(record, words);
  for (size_t i = 0; i < kExportNoticeWords; ++i) {
    for (size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
}

bool DecodeExportNotice(const uint8_t* bytes, size_t size, ExportNoticeRecord& out) noexcept {
  if (bytes == nullptr || size != kExportNoticeBytes) return false;
  uint32_t words[kExportNoticeWords];
  for (size_t i = 0; i < kExportNoticeWords; ++i) {
    words[i] = 0;
    for (size_t b = 0; b < 4; ++b) words[i] |= static_cast<uint32_t>(bytes[4 * i + b]) << (8 * b);
  }
  return FromWords(words, out);
}

MeasureBeatPlace ToMeasureBeat(int32_t ticks, uint32_t numerator, uint32_t denominator) noexcept {
  if (numerator < 1 || numerator > 255) numerator = 4;
  if (denominator < 1 || denominator > 128 || (denominator & (denominator - 1)) != 0) denominator = 4;
  const uint32_t beat = kWholeNoteTicks / denominator;
  const uint32_t measure = beat * numerator;
  const uint32_t t = ticks > 0 ? static_cast<uint32_t>(ticks) : 0u;
  return {t / measure + 1, t % measure / beat + 1};
}

uint32_t LackingFrames(const ExportNoticeRecord& record) noexcept {
  const uint32_t d = record.nFromSample - record.nStartSample;
  return d > 0x7FFFFFFFu ? 0u : d;
}

void FormatExportNotice(const ExportNoticeRecord& record, const wchar_t* text, wchar_t* out,
                        size_t outChars) noexcept {
  if (out == nullptr || outChars == 0) return;
  size_t n = 0;
  char from[24], start[24], length[24];
  PlaceText(record.nFromTicks, record, from);
  PlaceText(record.nStartTicks, record, start);
  LengthText(record, length);
  static constexpr struct {
    const wchar_t* name;
    size_t size;
  } kNames[] = {{L"{from}", 6}, {L"{start}", 7}, {L"{length}", 8}};
  for (const wchar_t* p = text != nullptr ? text : L""; *p != 0 && n + 1 < outChars;) {
    bool replaced = false;
    for (size_t k = 0; k < 3 && !replaced; ++k) {
      if (std::wcsncmp(p, kNames[k].name, kNames[k].size) != 0) continue;
      PutAscii(out, outChars, n, k == 0 ? from : k == 1 ? start : length);
      p += kNames[k].size;
      replaced = true;
    }
    if (!replaced) {
      const wchar_t one[2] = {*p, 0};
      Put(out, outChars, n, one);
      ++p;
    }
  }
  out[n] = 0;
}

void FormatExportLogLine(const ExportNoticeRecord& r, char* out, size_t outChars) noexcept {
  if (out == nullptr || outChars == 0) return;
  char from[24], start[24], length[24];
  PlaceText(r.nFromTicks, r, from);
  PlaceText(r.nStartTicks, r, start);
  LengthText(r, length);
  if (r.kind == ExportNoticeKind::kEditorEnded) {
    std::snprintf(out, outChars,
                  "Q3Tavo: %s; the export from %s (sample %u, ticks %d) lacks its audio from %s (sample %u, "
                  "ticks %d) on\n",
                  KindName(r.kind), start, r.nStartSample, r.nStartTicks, from, r.nFromSample, r.nFromTicks);
  } else {
    std::snprintf(
        out, outChars,
        "Q3Tavo: %s; the export from %s (sample %u, ticks %d) lacks it until %s (sample %u, ticks %d): "
        "%u frames, %s s\n",
        KindName(r.kind), start, r.nStartSample, r.nStartTicks, from, r.nFromSample, r.nFromTicks,
        LackingFrames(r), length);
  }
}

}  // namespace q3t::device
