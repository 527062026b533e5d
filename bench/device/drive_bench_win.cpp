// One audio batch of the all-bus device in the loaded Q3Tavo32.dll / Q3Tavo64.dll under Wine: the
// same batch as the portable benchmark (512 frames, all 34 channels requested, 32 ring entries on
// the 17 buses), played on and on as a mixer would, with the link block's real mutex, events and
// critical sections.
//
// Two passes of the same batches. The first times every RWDEFDriveAudio call alone (the cycle
// counter, converted to ns against the performance counter). The second also points the module's
// kernel32 import slots at wrappers that count each call and time it; the wrappers' own timer cost,
// measured beforehand, is taken off every timed call. Reported per batch: total (first pass), the
// part spent inside kernel calls (second pass, by function), and the module's own work, the total
// less that part.
//   q3tdrivebench64.exe [batches] [--json FILE]
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/link_names.h"
#include "common/linkblock.h"
#include "interfaces/rewire/rewire_device.h"
#include "tests/win/import_swap.h"

namespace {

using namespace q3t;

// Plays batches through the loaded device module and checks the mixed values as it times them. For
// each batch the Mixer first queues 32 ring entries at its current position, then calls the
// module's drive function, compares the buffers with the sums worked out in advance and moves the
// position on. After the plain pass, the module's imports are swapped for wrappers that add up
// calls and cycles in g_stats, the batches run again, and the imports are put back before the
// device closes. Cycle counts become nanoseconds when the figures are summed up, with one factor
// measured at the start.
constexpr int32_t kFrames = 512;
constexpr uint32_t kEntries = 32;
constexpr int32_t kRate = 44100;
constexpr int32_t kTempo = 120000;

// ---------------------------------------------------------------- timing
uint64_t Cycles() { return __builtin_ia32_rdtsc(); }

// Cycles per ns, from the performance counter over a short span.
double CyclesPerNs() {
  // Spins for a fifth of a second and divides the cycles by the time passed. With a 10 MHz counter
  // the loop ends after 2,000,000 ticks, or 2e8 ns; 6e8 cycles in that span give 3 cycles per ns.
  // The factor is measured once, so the conversions rely on the cycle counter keeping a steady
  // rate.
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  const uint64_t c0 = Cycles();
  do {
    QueryPerformanceCounter(&b);
  } while (b.QuadPart - a.QuadPart < f.QuadPart / 5);
  const uint64_t c1 = Cycles();
  return static_cast<double>(c1 - c0) / (static_cast<double>(b.QuadPart - a.QuadPart) * 1e9 / f.QuadPart);
}

// ---------------------------------------------------------------- kernel-call wrappers
enum Api {
  // These values index kApiNames, kWrappers, g_stats and g_original alike, so a new function must
  // be added at the same place in the enum and in both initialiser lists. kApiCount stays last, as
  // it sizes the arrays.
  kSetEvent,
  kResetEvent,
  kWaitForSingleObject,
  kReleaseMutex,
  kEnterCriticalSection,
  kLeaveCriticalSection,
  kQueryPerformanceCounter,
  kGetTickCount,
  kGetCurrentProcessId,
  kOpenProcess,
  kGetExitCodeProcess,
  kCloseHandle,
  kSleep,
  kApiCount
};
const char* const kApiNames[kApiCount] = {"SetEvent",
                                          "ResetEvent",
                                          "WaitForSingleObject",
                                          "ReleaseMutex",
                                          "EnterCriticalSection",
                                          "LeaveCriticalSection",
                                          "QueryPerformanceCounter",
                                          "GetTickCount",
                                          "GetCurrentProcessId",
                                          "OpenProcess",
                                          "GetExitCodeProcess",
                                          "CloseHandle",
                                          "Sleep"};

struct ApiStats {
  uint64_t calls = 0;
  uint64_t cycles = 0;
};
ApiStats g_stats[kApiCount];
// The addresses the import slots held before the swap. The wrappers call through them, so they
// have to be filled in before the module runs a batch with the wrappers in place.
void* g_original[kApiCount];
uint64_t g_timerCost = 0;  // cycles one empty timed span costs

// Times one call of the original function; the timer's own cost is taken off.
template <Api A, typename R, typename Call>
R Timed(Call call) {
  const uint64_t t0 = Cycles();
  R r = call();
  const uint64_t t1 = Cycles();
  const uint64_t d = t1 - t0;
  g_stats[A].calls += 1;
  // Clamped at zero, since the difference is unsigned: a span of 20 cycles against a timer cost of
  // 24 would otherwise wrap to a huge number.
  g_stats[A].cycles += d > g_timerCost ? d - g_timerCost : 0;
  return r;
}
template <Api A, typename Fn>
Fn Original() {
  // The caller passes the type of the real function, which carries its WINAPI convention along
  // with its parameters.
  return reinterpret_cast<Fn>(g_original[A]);
}

// Like the wrappers below, it keeps the exact signature and calling convention of the function it
// replaces, because the module calls it through the import slot as if it were the original. In
// 32-bit code a mismatch would unbalance the stack.
BOOL WINAPI WrapSetEvent(HANDLE h) {
  return Timed<kSetEvent, BOOL>([&] { return Original<kSetEvent, decltype(&SetEvent)>()(h); });
}
BOOL WINAPI WrapResetEvent(HANDLE h) {
  return Timed<kResetEvent, BOOL>([&] { return Original<kResetEvent, decltype(&ResetEvent)>()(h); });
}
DWORD WINAPI WrapWaitForSingleObject(HANDLE h, DWORD ms) {
  // The span covers the whole call, so time spent blocked on the handle counts as kernel time and
  // not as the module's own work.
  return Timed<kWaitForSingleObject, DWORD>(
      [&] { return Original<kWaitForSingleObject, decltype(&WaitForSingleObject)>()(h, ms); });
}
BOOL WINAPI WrapReleaseMutex(HANDLE h) {
  return Timed<kReleaseMutex, BOOL>([&] { return Original<kReleaseMutex, decltype(&ReleaseMutex)>()(h); });
}
void WINAPI WrapEnterCriticalSection(LPCRITICAL_SECTION c) {
  // Timed stores and returns a result, which a void function lacks, so the lambda hands back a
  // dummy 0. The other void wrappers do the same.
  Timed<kEnterCriticalSection, int>([&] {
    Original<kEnterCriticalSection, decltype(&EnterCriticalSection)>()(c);
    return 0;
  });
}
void WINAPI WrapLeaveCriticalSection(LPCRITICAL_SECTION c) {
  Timed<kLeaveCriticalSection, int>([&] {
    Original<kLeaveCriticalSection, decltype(&LeaveCriticalSection)>()(c);
    return 0;
  });
}
BOOL WINAPI WrapQueryPerformanceCounter(LARGE_INTEGER* v) {
  // Only the module's import slot points here; this program's own calls to the performance counter
  // go straight to the system and are not counted.
  return Timed<kQueryPerformanceCounter, BOOL>(
      [&] { return Original<kQueryPerformanceCounter, decltype(&QueryPerformanceCounter)>()(v); });
}
DWORD WINAPI WrapGetTickCount() {
  return Timed<kGetTickCount, DWORD>([&] { return Original<kGetTickCount, decltype(&GetTickCount)>()(); });
}
DWORD WINAPI WrapGetCurrentProcessId() {
  return Timed<kGetCurrentProcessId, DWORD>(
      [&] { return Original<kGetCurrentProcessId, decltype(&GetCurrentProcessId)>()(); });
}
HANDLE WINAPI WrapOpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  return Timed<kOpenProcess, HANDLE>(
      [&] { return Original<kOpenProcess, decltype(&OpenProcess)>()(access, inherit, pid); });
}
BOOL WINAPI WrapGetExitCodeProcess(HANDLE h, LPDWORD code) {
  return Timed<kGetExitCodeProcess, BOOL>(
      [&] { return Original<kGetExitCodeProcess, decltype(&GetExitCodeProcess)>()(h, code); });
}
BOOL WINAPI WrapCloseHandle(HANDLE h) {
  return Timed<kCloseHandle, BOOL>([&] { return Original<kCloseHandle, decltype(&CloseHandle)>()(h); });
}
void WINAPI WrapSleep(DWORD ms) {
  Timed<kSleep, int>([&] {
    Original<kSleep, decltype(&Sleep)>()(ms);
    return 0;
  });
}

void* const kWrappers[kApiCount] = {reinterpret_cast<void*>(&WrapSetEvent),
                                    reinterpret_cast<void*>(&WrapResetEvent),
                                    reinterpret_cast<void*>(&WrapWaitForSingleObject),
                                    reinterpret_cast<void*>(&WrapReleaseMutex),
                                    reinterpret_cast<void*>(&WrapEnterCriticalSection),
                                    reinterpret_cast<void*>(&WrapLeaveCriticalSection),
                                    reinterpret_cast<void*>(&WrapQueryPerformanceCounter),
                                    reinterpret_cast<void*>(&WrapGetTickCount),
                                    reinterpret_cast<void*>(&WrapGetCurrentProcessId),
                                    reinterpret_cast<void*>(&WrapOpenProcess),
                                    reinterpret_cast<void*>(&WrapGetExitCodeProcess),
                                    reinterpret_cast<void*>(&WrapCloseHandle),
                                    reinterpret_cast<void*>(&WrapSleep)};

// Returns what the slot held before, which main saves as the original and later passes back as the
// hook to undo the swap.
void* SwapImport(HMODULE module, const char* name, void* hook) {
  return q3t::test::SwapImport(module, name, hook);
}

// ---------------------------------------------------------------- the mixer's side
struct Mixer {
  HMODULE module = nullptr;
  rw::DriveAudioFn drive = nullptr;
  LINKBLOCK* block = nullptr;
  uint8_t* bytes = nullptr;
  std::vector<std::vector<float>> buffers = std::vector<std::vector<float>>(34, std::vector<float>(kFrames));
  rw::Event events[16]{};
  rw::DriveAudioInput in{};
  // The song position shared by both methods. QueueEntries stamps it on the entries and Batch
  // moves it on by 512, so each Batch needs its QueueEntries first.
  int64_t samplePos = 0;
  float expectedLeft[kBusCount]{};  // what each bus's left channel must carry
  uint64_t wrongBatches = 0;

  // The editor's entries for the next batch: 32 blocks at its song position, bus i % 17, each of a
  // constant value, older than the 2 s that lets a played entry go.
  void QueueEntries() {
    // Unsigned arithmetic wraps just as the tick count does, so the age comes out as 3000 ms even
    // when the count has recently passed zero.
    const DWORD old = GetTickCount() - 3000;
    for (uint32_t i = 0; i < kEntries; ++i) {
      // The write index carries on from batch to batch and wraps at kRingSize, so the entries land
      // in different ring places over time.
      RINGENTRY& e = block->aRing[block->nRingWrite];
      e.nPos = static_cast<uint32_t>(samplePos);
      e.nFrames = kFrames;
      // The data place depends on i alone, not on the ring index: successive batches point at the
      // same 32 sample blocks, which main fills once.
      e.nDataOffset = kDataAreaOffset + i * kFrames * 8;
      e.nGeneration = block->nGeneration;
      e.dwTick = old;
      e.dwFlags = kRingValid | ((i % kBusCount) << kRingBusShift);
      block->nRingWrite = (block->nRingWrite + 1) % kRingSize;
      // The count goes up last, after the entry is complete. The interlocked operation is also a
      // full memory barrier, so whoever sees the new count sees the fields written before it.
      InterlockedIncrement(reinterpret_cast<volatile LONG*>(&block->nRingCount));
    }
  }

  // One batch, timed alone; checks what it mixed.
  uint64_t Batch(bool first) {
    // Only the first batch announces a new position; the later ones report continuous play, each
    // starting where the one before ended.
    in.playMode = first ? static_cast<int32_t>(rw::kPlayModePlayingFromNewPosition)
                        : static_cast<int32_t>(rw::kPlayModePlaying);
    // Converts samples to ticks at 15360 ticks per quarter note, with the tempo in thousandths of
    // a BPM. At 120000 and 44100 Hz, 44100 samples give 30720 ticks, and 512 samples give 356.66,
    // cut to 356. The 64-bit position keeps the product from overflowing.
    in.batchStartTicks = static_cast<int32_t>(samplePos * 15360 * kTempo / (60000LL * kRate));
    rw::DriveAudioOutput out{};
    out.size = sizeof out;
    out.eventsOut.size = sizeof out.eventsOut;
    out.eventsOut.eventSize = sizeof(rw::Event);
    // Must match the length of the events array, which receives what the module sends out.
    out.eventsOut.capacity = 16;
    out.eventsOut.events = events;
    // Nothing but the drive call lies between the two readings; queuing the entries and checking
    // the buffers stay outside the measured time.
    const uint64_t t0 = Cycles();
    drive(&in, &out);
    const uint64_t t1 = Cycles();
    // The first batch is not checked. For the others the first and last left samples and the last
    // right sample of each bus must equal the expected value exactly. The break makes a batch
    // count once, however many buses are off.
    if (!first) {
      for (uint32_t bus = 0; bus < kBusCount; ++bus) {
        if (buffers[2 * bus][0] != expectedLeft[bus] || buffers[2 * bus][kFrames - 1] != expectedLeft[bus] ||
            buffers[2 * bus + 1][kFrames - 1] != -expectedLeft[bus]) {
          ++wrongBatches;
          break;
        }
      }
    }
    samplePos += kFrames;
    return t1 - t0;
  }
};

struct Figures {
  double meanNs = 0, medianNs = 0;
};

Figures Summarise(std::vector<uint64_t>& cycles, double perNs) {
  // Needs at least one value, which the minimum of 100 batches ensures. With an even number the
  // median is the upper of the two middle values: for 100 values, the 51st smallest. The vector is
  // left partly reordered.
  Figures f;
  double sum = 0;
  for (uint64_t c : cycles) sum += static_cast<double>(c);
  f.meanNs = sum / static_cast<double>(cycles.size()) / perNs;
  const auto middle = cycles.begin() + static_cast<std::ptrdiff_t>(cycles.size() / 2);
  std::nth_element(cycles.begin(), middle, cycles.end());
  f.medianNs = static_cast<double>(*middle) / perNs;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  int batches = 20000;
  const char* jsonPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      jsonPath = argv[++i];
    } else {
      // An argument that is not a number reads as 0 and so becomes 100, the smallest number of
      // batches accepted.
      batches = std::max(100, std::atoi(argv[i]));
    }
  }
  // A process can load only a module of its own pointer size, so the choice follows from how this
  // program was built.
  const wchar_t* dll = sizeof(void*) == 8 ? L"Q3Tavo64.dll" : L"Q3Tavo32.dll";
  const char* bits = sizeof(void*) == 8 ? "64" : "32";
  Mixer m;
  m.module = LoadLibraryW(dll);
  if (m.module == nullptr) {
    std::printf("cannot load %ls (%lu)\n", dll, GetLastError());
    return 1;
  }
  auto open = reinterpret_cast<rw::OpenDeviceFn>(
      reinterpret_cast<void*>(GetProcAddress(m.module, "RWDEFOpenDevice")));
  auto close = reinterpret_cast<rw::CloseDeviceFn>(
      reinterpret_cast<void*>(GetProcAddress(m.module, "RWDEFCloseDevice")));
  m.drive = reinterpret_cast<rw::DriveAudioFn>(
      reinterpret_cast<void*>(GetProcAddress(m.module, "RWDEFDriveAudio")));
  if (open == nullptr || close == nullptr || m.drive == nullptr) {
    std::printf("the module lacks its entry points\n");
    return 1;
  }
  rw::OpenInfo info{sizeof(rw::OpenInfo), {sizeof(rw::AudioInfo), kRate, 4096}};
  // Has to come before the mapping below is opened: OpenFileMappingW finds an existing section and
  // never creates one.
  if (open(&info) != rw::kStatusNoError) {
    std::printf("the device did not open\n");
    return 1;
  }
  LinkNames names{};
  BuildLinkNames(3, names);
  HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, names.szBlock);
  void* view = section != nullptr ? MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, kLinkBlockSize) : nullptr;
  if (view == nullptr) {
    std::printf("the link block is not there\n");
    return 1;
  }
  // Two views of one address: the typed one for the ring and the state, the byte one for reaching
  // samples by offset.
  m.block = static_cast<LINKBLOCK*>(view);
  m.bytes = static_cast<uint8_t*>(view);
  // An editor is attached (this process) and its wave-out stream follows the mixer.
  m.block->dwPlugInPid = GetCurrentProcessId();
  m.block->bWaveState = kWaveFollowing;
  for (uint32_t i = 0; i < kEntries; ++i) {
    auto* samples = reinterpret_cast<float*>(m.bytes + kDataAreaOffset + i * kFrames * 8);
    const float v = static_cast<float>(i + 1) / 64.0f;  // exact in binary, so sums compare exactly
    for (int32_t f = 0; f < kFrames; ++f) {
      samples[f] = v;
      samples[kFrames + f] = -v;
    }
    // Entries on the same bus add up. Bus 0 carries entries 0 and 17, so 1/64 + 18/64 = 19/64; bus
    // 16 carries entry 16 alone, 17/64. The right channels carry the negated sums.
    m.expectedLeft[i % kBusCount] += v;
  }
  m.in.size = sizeof m.in;
  m.in.requestedChannels[0] = 0xFFFFFFFFu;
  m.in.requestedChannels[1] = 0x3;
  for (int c = 0; c < 34; ++c) m.in.channelBuffers[c] = m.buffers[c].data();
  m.in.frames = kFrames;
  m.in.tempo = kTempo;
  m.in.signatureNumerator = 4;
  m.in.signatureDenominator = 4;

  const double perNs = CyclesPerNs();
  // The start of play, then a warm-up.
  m.QueueEntries();
  m.Batch(true);
  // The warm-up times are dropped, but its batches are checked like the rest, so a wrong value
  // here counts in the final result too.
  for (int i = 0; i < 200; ++i) {
    m.QueueEntries();
    m.Batch(false);
  }
  int32_t highestCount = 0;
  // Sized in advance, so that storing a time never allocates memory between batches.
  std::vector<uint64_t> plain(batches), hooked(batches);
  for (int i = 0; i < batches; ++i) {
    m.QueueEntries();
    plain[i] = m.Batch(false);
    // Read after the batch, so it shows how many entries the module has left in the ring. A figure
    // that climbs with the number of batches would mean they are not being let go.
    highestCount = std::max(highestCount, m.block->nRingCount);
  }

  // The wrappers' own cost: an empty timed span, the least of many.
  uint64_t least = UINT64_MAX;
  for (int i = 0; i < 10000; ++i) {
    const uint64_t a = Cycles();
    const uint64_t b = Cycles();
    least = std::min(least, b - a);
  }
  // Set before the wrappers go in, since Timed subtracts it from each call. The least span is used
  // because an interruption can only make one longer.
  g_timerCost = least;
  for (int a = 0; a < kApiCount; ++a) g_original[a] = SwapImport(m.module, kApiNames[a], kWrappers[a]);
  // Cleared once the swaps are done, so the statistics start from zero with the batches of this
  // pass.
  for (int a = 0; a < kApiCount; ++a) g_stats[a] = ApiStats{};
  for (int i = 0; i < batches; ++i) {
    m.QueueEntries();
    hooked[i] = m.Batch(false);
    highestCount = std::max(highestCount, m.block->nRingCount);
  }
  for (int a = 0; a < kApiCount; ++a) {
    // Undone before the device closes, so that closing runs on the real functions and adds nothing
    // to the statistics. A slot that gave no original is left alone.
    if (g_original[a] != nullptr) SwapImport(m.module, kApiNames[a], g_original[a]);
  }
  const uint64_t wrong = m.wrongBatches;
  close();

  const Figures total = Summarise(plain, perNs);
  const Figures withHooks = Summarise(hooked, perNs);
  double kernelNs = 0;
  double kernelCalls = 0;
  std::printf("Q3Tavo%s.dll, %d batches of %d frames, 34 channels, %u entries on %u buses each\n", bits,
              batches, kFrames, kEntries, kBusCount);
  std::printf("  kernel calls per batch (timer cost %.1f ns taken off each):\n",
              static_cast<double>(g_timerCost) / perNs);
  std::string calls;
  for (int a = 0; a < kApiCount; ++a) {
    // Functions the module did not call during the pass are left out of both the table and the
    // JSON list.
    if (g_stats[a].calls == 0) continue;
    const double perBatch = static_cast<double>(g_stats[a].calls) / batches;
    // Averaged over batches, not calls: 40,000 calls in 20,000 batches show as 2.00 calls, with
    // the time of both together.
    const double ns = static_cast<double>(g_stats[a].cycles) / perNs / batches;
    kernelNs += ns;
    kernelCalls += perBatch;
    std::printf("    %-24s %6.2f calls  %9.1f ns\n", kApiNames[a], perBatch, ns);
    char item[128];
    // The comma goes before each item but the first, so the pieces join into a valid JSON array
    // body.
    std::snprintf(item, sizeof item, "%s{\"name\":\"%s\",\"calls\":%.3f,\"ns\":%.1f}",
                  calls.empty() ? "" : ",", kApiNames[a], perBatch, ns);
    calls += item;
  }
  // Own work from the pass that timed the kernel calls, so both parts describe the same batches.
  const double ownNs = withHooks.meanNs - kernelNs;
  std::printf("  per batch: total %.0f ns (median %.0f ns)\n", total.meanNs, total.medianNs);
  std::printf(
      "  timed pass: total %.0f ns (median %.0f ns) = kernel calls %.0f ns (%.1f calls) + own work %.0f ns\n",
      withHooks.meanNs, withHooks.medianNs, kernelNs, kernelCalls, ownNs);
  std::printf("  batches that mixed a wrong value: %llu; most ring entries pending: %d\n",
              static_cast<unsigned long long>(wrong), highestCount);
  if (jsonPath != nullptr) {
    FILE* f = std::fopen(jsonPath, "w");
    // If the file cannot be opened the JSON is skipped, and the exit status still depends on the
    // mix alone.
    if (f != nullptr) {
      std::fprintf(
          f,
          "{\"module\":\"Q3Tavo%s.dll\",\"batches\":%d,\"totalNs\":%.1f,\"medianNs\":%.1f,"
          "\"kernelNs\":%.1f,\"kernelCalls\":%.3f,\"ownNs\":%.1f,\"hookedNs\":%.1f,\"hookedMedianNs\":%.1f,"
          "\"wrongBatches\":%llu,"
          "\"calls\":[%s]}\n",
          bits, batches, total.meanNs, total.medianNs, kernelNs, kernelCalls, ownNs, withHooks.meanNs,
          withHooks.medianNs, static_cast<unsigned long long>(wrong), calls.c_str());
      std::fclose(f);
    }
  }
  // A single wrong batch makes the run fail, so a script can tell that the timings belong to a
  // faulty mix.
  return wrong == 0 ? 0 : 1;
}
