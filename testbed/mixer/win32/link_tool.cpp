// q3tlink32.exe / q3tlink64.exe: a developer's and tests' probe of a running link block. It joins
// an existing block by name (never creates one) and runs its commands in order:
//
//   show              one JSON line: owner process, heartbeat age, sample rate, mailbox, notice
//                     and device clock
//   age MS            move the owner's heartbeat (dwDeviceTick) MS milliseconds into the past, as
//                     if the owner had been silent that long
//   request [play] [move POS]
//                     post a transport request as the editor plug-in does: play (or stop when
//                     "play" is absent) and, with move, go to song sample position POS
//   wave STATE        set the editor's wave-out state (bWaveState: 0 none .. 4), as the plug-in does
//   ring BUS POS FRAMES VALUE
//                     hand one block of audio to the ring as the plug-in does: FRAMES stereo frames
//                     at song sample position POS on BUS, left samples VALUE, right samples -VALUE
//   render on|off     set or clear the rendering bit of the plug-in's clock (as its panel does)
//   hold              keep the block alive until standard input ends (prints "holding" first)
//
// Option --generation G (before the commands) selects the editor generation's names (default 3).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "common/link_names.h"
#include "common/link_protocol.h"
#include "common/linkblock.h"
#include "common/win32/link_objects.h"

namespace {

using namespace q3t;

#if defined(_WIN64)
constexpr const char* kProgram = "q3tlink64";
#else
constexpr const char* kProgram = "q3tlink32";
#endif

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitNoBlock = 4 };

void Fail(const char* call, const wchar_t* name) {
  std::fprintf(stderr, "%s: %s failed for %ls (error %lu)\n", kProgram, call, name,
               static_cast<unsigned long>(GetLastError()));
}

void Show(const LINKBLOCK& b) {
  const uint32_t age = GetTickCount() - b.dwDeviceTick;
  std::printf(
      "{\"pid\":%u,\"tickAge\":%d,\"rate\":%u,\"layout\":%u,\"mail\":%u,\"plugInPid\":%u,"
      "\"wave\":%u,\"ringCount\":%d,\"ringRead\":%u,\"ringWrite\":%u,"
      "\"notice\":{\"pos\":%u,\"flags\":%u,\"tempo\":%d},"
      "\"clock\":{\"seq\":%u,\"pos\":%u,\"flags\":%u,\"tempo\":%d,\"frames\":%u,\"total\":%u},"
      "\"plugInClock\":{\"pos\":%u,\"flags\":%u}}\n",
      b.dwDevicePid, static_cast<int32_t>(age), b.nSampleRate, b.bLayoutVersion, b.bTransportMail,
      b.dwPlugInPid, b.bWaveState, b.nRingCount, b.nRingRead, b.nRingWrite, b.sNotice.nPos, b.sNotice.dwFlags,
      b.sNotice.nTempo, b.sDeviceClock.nSeq, b.sDeviceClock.nPos, b.sDeviceClock.dwFlags,
      b.sDeviceClock.nTempo, b.sDeviceClock.nFrames, b.sDeviceClock.nTotalFrames, b.sPlugInClock.nPos,
      b.sPlugInClock.dwFlags);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int i = 1;
  uint32_t generation = 3;
  if (i + 1 < argc && std::strcmp(argv[i], "--generation") == 0) {
    generation = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    i += 2;
  }
  if (i >= argc || std::strcmp(argv[i], "--help") == 0) {
    std::fprintf(stderr, "usage: %s [--generation G] show | age MS | request [play] [move POS] | hold ...\n",
                 kProgram);
    return i >= argc ? kExitUsage : kExitOk;
  }

  LinkNames names;
  BuildLinkNames(generation, names);
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, names.szBlock);
  if (!mapping) {
    Fail("OpenFileMappingW", names.szBlock);
    return kExitNoBlock;
  }
  auto* block = static_cast<LINKBLOCK*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kLinkBlockSize));
  if (!block) {
    Fail("MapViewOfFile", names.szBlock);
    CloseHandle(mapping);
    return kExitNoBlock;
  }
  HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, names.szMutex);
  if (!mutex) Fail("OpenMutexW", names.szMutex);
  auto lock = [&] {
    if (mutex) WaitForSingleObject(mutex, 5000);
  };
  auto unlock = [&] {
    if (mutex) ReleaseMutex(mutex);
  };

  int result = kExitOk;
  for (; i < argc && result == kExitOk; ++i) {
    const std::string cmd = argv[i];
    if (cmd == "show") {
      Show(*block);
    } else if (cmd == "age" && i + 1 < argc) {
      const uint32_t ms = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      lock();
      block->dwDeviceTick -= ms;
      unlock();
    } else if (cmd == "request") {
      uint32_t flags = 0, pos = 0;
      while (i + 1 < argc) {
        if (std::strcmp(argv[i + 1], "play") == 0) {
          flags |= kClockPlaying;
          ++i;
        } else if (std::strcmp(argv[i + 1], "move") == 0 && i + 2 < argc) {
          flags |= kClockJump;
          pos = static_cast<uint32_t>(std::strtoul(argv[i + 2], nullptr, 10));
          i += 2;
        } else {
          break;
        }
      }
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      lock();
      block->sRequest.dwFlags = flags;
      block->sRequest.nPos = pos;
      block->sRequest.qpcTime = now.QuadPart;
      block->sRequest.nTempo = kDefaultTempo;
      block->bTransportMail = kMailRequest;
      unlock();
    } else if (cmd == "render" && i + 1 < argc) {
      // The rendering bit of the plug-in's clock, as the plug-in's panel sets it.
      const bool on = std::strcmp(argv[++i], "on") == 0;
      Win32LinkSys sys(mutex, nullptr, nullptr);
      UpdatePlugInClock(sys, *block, std::nullopt, on ? kClockRendering : 0u, on ? 0u : kClockRendering,
                        false);
    } else if (cmd == "wave" && i + 1 < argc) {
      block->bWaveState = static_cast<uint8_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (cmd == "ring" && i + 4 < argc) {
      RingEntryFields fields{};
      fields.nBus = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
      fields.nPos = static_cast<uint32_t>(std::strtoul(argv[i + 2], nullptr, 10));
      fields.nRunBase = fields.nPos;
      const uint32_t frames = static_cast<uint32_t>(std::strtoul(argv[i + 3], nullptr, 10));
      const float value = std::strtof(argv[i + 4], nullptr);
      i += 4;
      if (fields.nBus >= kBusCount) {
        std::fprintf(stderr, "%s: no bus %u\n", kProgram, fields.nBus);
        result = kExitUsage;
        continue;
      }
      std::vector<float> left(frames, value), right(frames, -value);
      Win32LinkSys sys(mutex, nullptr, nullptr);
      RingClaim claim{};
      if (ClaimRingEntry(sys, *block, frames, claim) != RingClaimResult::kClaimed) {
        std::fprintf(stderr, "%s: the ring has no room for %u frames\n", kProgram, frames);
        result = kExitUsage;
        continue;
      }
      PublishRingEntry(sys, *block, claim, left.data(), right.data(), fields);
    } else if (cmd == "hold") {
      std::printf("holding\n");
      char buf[256];
      DWORD n = 0;
      HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
      while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
      }
    } else {
      std::fprintf(stderr, "%s: unknown command %s\n", kProgram, cmd.c_str());
      result = kExitUsage;
    }
  }
  if (mutex) CloseHandle(mutex);
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  return result;
}
