#include "tools/linkmon/linkmon_format.h"

#include <cstdio>

namespace q3t {
namespace {

void Append(std::string& out, const char* fmt, auto... args) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  // snprintf returns the length the whole text would need, which can exceed the buffer. A piece is
  // cut at 255 characters, so a longer one has to be split over several calls to keep the JSON
  // whole.
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// The signature is unpacked from dwFlags: the numerator is stored less one and the denominator as
// a power of two, so fields 2 and 3 print as 2 + 1 over 1 << 3, "3/8".
void AppendClock(std::string& out, const char* name, const CLOCKREC& c) {
  Append(out,
         "\"%s\":{\"nSeq\":%u,\"nPos\":%u,\"qpcTime\":%lld,\"dwFlags\":%u,\"playing\":%s,\"jump\":%s,"
         "\"rendering\":%s,\"signature\":\"%u/%u\",\"nTempo\":%d,\"nFrames\":%u,\"nTotalFrames\":%u}",
         name, c.nSeq, c.nPos, static_cast<long long>(c.qpcTime), c.dwFlags,
         (c.dwFlags & kClockPlaying) ? "true" : "false", (c.dwFlags & kClockJump) ? "true" : "false",
         (c.dwFlags & kClockRendering) ? "true" : "false",
         ((c.dwFlags & kClockNumeratorMask) >> kClockNumeratorShift) + 1,
         1u << ((c.dwFlags & kClockDenomMask) >> kClockDenomShift), c.nTempo, c.nFrames, c.nTotalFrames);
}

void AppendPlace(std::string& out, const char* name, uint32_t sample, int32_t ticks,
                 const device::ExportNoticeRecord& r) {
  const device::MeasureBeatPlace p = device::ToMeasureBeat(ticks, r.nNumerator, r.nDenominator);
  Append(out, "\"%s\":{\"sample\":%u,\"ticks\":%d,\"place\":\"%u:%u\"}", name, sample, ticks, p.nMeasure,
         p.nBeat);
}

}  // namespace

std::string FormatExportNoticeJson(const device::ExportNoticeRecord& r) {
  const bool ended = r.kind == device::ExportNoticeKind::kEditorEnded;
  std::string out = "{";
  Append(out, "\"kind\":\"%s\",\"serial\":%u,\"sampleRate\":%u,\"signature\":\"%u/%u\",",
         ended ? "editorEnded" : "startedBeforeEditor", r.nSerial, r.nSampleRate, r.nNumerator,
         r.nDenominator);
  AppendPlace(out, "start", r.nStartSample, r.nStartTicks, r);
  out += ",";
  AppendPlace(out, ended ? "lacksFrom" : "editorFrom", r.nFromSample, r.nFromTicks, r);
  if (!ended) {
    const uint32_t frames = device::LackingFrames(r);
    Append(out, ",\"lackingFrames\":%u,\"lackingSeconds\":%.3f", frames,
           static_cast<double>(frames) / (r.nSampleRate > 0 ? r.nSampleRate : 1));
  }
  out += "}";
  return out;
}

std::string FormatLinkJson(const LINKBLOCK& b, const device::ExportNoticeRecord* lastNotice) {
  std::string out = "{";
  Append(out, "\"bLayoutVersion\":%u,\"dwDevicePid\":%u,\"dwDeviceTick\":%u,\"dwPlugInPid\":%u,",
         b.bLayoutVersion, b.dwDevicePid, b.dwDeviceTick, b.dwPlugInPid);
  Append(out, "\"nSampleRate\":%u,\"bTransportMail\":%u,\"bWaveState\":%u,\"nGeneration\":%u,", b.nSampleRate,
         b.bTransportMail, b.bWaveState, b.nGeneration);
  Append(out, "\"nRingCount\":%d,\"nRingRead\":%u,\"nRingWrite\":%u,\"nDataWrite\":%u,", b.nRingCount,
         b.nRingRead, b.nRingWrite, b.nDataWrite);
  Append(out, "\"wRenderDetect\":%u,\"dwBusClaims\":%u,", b.wRenderDetect, b.dwBusClaims);
  out += "\"dwBusTick\":[";
  for (uint32_t i = 0; i < kBusCount; ++i) Append(out, i ? ",%u" : "%u", b.dwBusTick[i]);
  out += "],";
  AppendClock(out, "sRequest", b.sRequest);
  out += ",";
  AppendClock(out, "sNotice", b.sNotice);
  out += ",";
  AppendClock(out, "sDeviceClock", b.sDeviceClock);
  out += ",";
  AppendClock(out, "sPlugInClock", b.sPlugInClock);
  const uint32_t count = TempoCountClamped(b);
  Append(out, ",\"nTempoVersion\":%u,\"nTempoCount\":%u,\"tempo\":[", b.nTempoVersion, b.nTempoCount);
  const uint32_t shown = count < 16 ? count : 16;  // the first points are what a person checks
  for (uint32_t i = 0; i < shown; ++i)
    Append(out, "%s{\"nTick\":%d,\"nTempo\":%d}", i ? "," : "", b.aTempo[i].nTick, b.aTempo[i].nTempo);
  out += "],\"lastExportNotice\":";
  out += lastNotice != nullptr ? FormatExportNoticeJson(*lastNotice) : "null";
  out += "}";
  return out;
}

}  // namespace q3t
