// q3tstallprobe.exe: a peer that holds the link mutex in bursts, and a probe of an editor's GUI
// thread, for the sync loop's longest-wait figures.
//
//   q3tstallprobe --pid PID [--generation G] [--seconds S] [--hold-ms H] [--every-ms P] [--json FILE]
//
// For S seconds (default 8), one thread takes the link mutex of generation G (default 3) for H ms
// (default 30) every P ms (default 200), as another version's device or plug-in might; meanwhile
// the main thread sends WM_NULL every 10 ms to the first visible top-level window of process PID
// (the editor's main frame) with SendMessageTimeout and notes the longest round trip. Prints one
// JSON line (and writes it to FILE): {"bursts":N,"longestBurstMs":..,"probes":N,"longestGuiMs":..}.
// Exit status 0, 1 for a usage error, 2 when the window or the mutex cannot be found.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <thread>

#include "common/link_names.h"

namespace {

double NowMs() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

struct Found {
  DWORD pid;
  HWND window;
};

BOOL CALLBACK FindFrame(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != found->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  found->window = window;
  return FALSE;
}

int Usage(const char* why) {
  std::fprintf(
      stderr,
      "q3tstallprobe: %s\nusage: q3tstallprobe --pid PID [--generation G] [--seconds S] [--hold-ms H] "
      "[--every-ms P] [--json FILE]\n",
      why);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  unsigned long pid = 0, generation = 3, seconds = 8, holdMs = 30, everyMs = 200;
  const wchar_t* json = nullptr;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    unsigned long* target = nullptr;
    if (std::wcscmp(argv[i], L"--pid") == 0) target = &pid;
    if (std::wcscmp(argv[i], L"--generation") == 0) target = &generation;
    if (std::wcscmp(argv[i], L"--seconds") == 0) target = &seconds;
    if (std::wcscmp(argv[i], L"--hold-ms") == 0) target = &holdMs;
    if (std::wcscmp(argv[i], L"--every-ms") == 0) target = &everyMs;
    if (!more) return Usage("an option lacks its value");
    if (std::wcscmp(argv[i], L"--json") == 0) {
      json = argv[++i];
      continue;
    }
    if (target == nullptr) return Usage("unknown option");
    *target = std::wcstoul(argv[++i], nullptr, 10);
  }
  if (pid == 0 || seconds == 0 || seconds > 600 || everyMs == 0 || holdMs >= everyMs)
    return Usage("needs --pid, 1 to 600 seconds and a hold shorter than its period");

  Found found{static_cast<DWORD>(pid), nullptr};
  EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&found));
  if (found.window == nullptr) {
    std::fprintf(stderr, "q3tstallprobe: no visible window of process %lu\n", pid);
    return 2;
  }
  q3t::LinkNames names{};
  q3t::BuildLinkNames(static_cast<uint32_t>(generation), names);
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, names.szMutex);
  if (mutex == nullptr) {
    std::fprintf(stderr, "q3tstallprobe: no link mutex %ls (%lu)\n", names.szMutex, GetLastError());
    return 2;
  }

  const double end = NowMs() + static_cast<double>(seconds) * 1000.0;
  std::atomic<int> bursts{0};
  std::atomic<double> longestBurst{0.0};
  std::thread peer([&] {
    while (NowMs() < end) {
      const DWORD got = WaitForSingleObject(mutex, 1000);
      if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
        const double taken = NowMs();
        Sleep(static_cast<DWORD>(holdMs));
        ReleaseMutex(mutex);
        const double held = NowMs() - taken;
        if (held > longestBurst) longestBurst = held;
        ++bursts;
      }
      Sleep(static_cast<DWORD>(everyMs - holdMs));
    }
  });
  int probes = 0;
  double longestGui = 0.0;
  while (NowMs() < end) {
    const double sent = NowMs();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(found.window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
    const double trip = NowMs() - sent;
    if (trip > longestGui) longestGui = trip;
    ++probes;
    Sleep(10);
  }
  peer.join();
  CloseHandle(mutex);

  char line[200];
  std::snprintf(line, sizeof line,
                "{\"bursts\":%d,\"longestBurstMs\":%.3f,\"probes\":%d,\"longestGuiMs\":%.3f}\n",
                bursts.load(), longestBurst.load(), probes, longestGui);
  std::fputs(line, stdout);
  if (json != nullptr) {
    FILE* f = _wfopen(json, L"w");
    if (f != nullptr) {
      std::fputs(line, f);
      std::fclose(f);
    }
  }
  return 0;
}
