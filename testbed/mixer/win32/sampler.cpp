// q3tsample32.exe / q3tsample64.exe: samples what running processes hold, for long sessions whose
// resources must not grow.
//
//   q3tsample [--every-ms MS] [--for-ms MS] LABEL=PID ...
//
// Every MS milliseconds (default 10000, from 100) one JSON line per process on standard output:
//   {"t":"sample","ms":M,"label":"daw","pid":P,"alive":true,"handles":H,"privateBytes":B,
//    "gdi":G,"user":U,"threads":N}
// ("ms": the performance counter's clock, as the simulated DAW's log). A value the system does not
// give is -1. The first line comes at once; the program ends when every process has exited, or
// after --for-ms. Exit status: 0, 1 usage, 4 a process could not be opened.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Watched {
  std::string label;
  DWORD pid = 0;
  HANDLE process = nullptr;
  bool alive = true;
};

double NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

long long ThreadsOf(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  long long n = 0;
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e))
    if (e.th32OwnerProcessID == pid) ++n;
  CloseHandle(snap);
  return n;
}

void Sample(Watched& w) {
  if (w.alive && WaitForSingleObject(w.process, 0) == WAIT_OBJECT_0) w.alive = false;
  long long handles = -1, privateBytes = -1, gdi = -1, user = -1, threads = -1;
  if (w.alive) {
    DWORD h = 0;
    if (GetProcessHandleCount(w.process, &h)) handles = h;
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    if (GetProcessMemoryInfo(w.process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m))
      privateBytes = static_cast<long long>(m.PrivateUsage);
    gdi = GetGuiResources(w.process, GR_GDIOBJECTS);
    user = GetGuiResources(w.process, GR_USEROBJECTS);
    threads = ThreadsOf(w.pid);
  }
  std::printf(
      "{\"t\":\"sample\",\"ms\":%.3f,\"label\":\"%s\",\"pid\":%lu,\"alive\":%s,\"handles\":%lld,"
      "\"privateBytes\":%lld,\"gdi\":%lld,\"user\":%lld,\"threads\":%lld}\n",
      NowMs(), w.label.c_str(), static_cast<unsigned long>(w.pid), w.alive ? "true" : "false", handles,
      privateBytes, gdi, user, threads);
}

int Usage(const char* why) {
  std::fprintf(stderr, "q3tsample: %s\nusage: q3tsample [--every-ms MS] [--for-ms MS] LABEL=PID ...\n", why);
  return 1;
}

bool ToNumber(const char* text, unsigned long lo, unsigned long hi, unsigned long& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*text == 0 || *end != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  unsigned long every = 10000, limit = 0;
  std::vector<Watched> watched;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--every-ms" || a == "--for-ms") {
      if (i + 1 >= argc || !ToNumber(argv[++i], a == "--every-ms" ? 100 : 1, 86400000, a == "--every-ms" ? every : limit))
        return Usage("--every-ms takes 100 to 86400000, --for-ms 1 to 86400000");
      continue;
    }
    const size_t eq = a.find('=');
    unsigned long pid = 0;
    if (eq == std::string::npos || eq == 0 || eq > 32 || !ToNumber(a.c_str() + eq + 1, 1, 0xFFFFFFFFul, pid))
      return Usage("a process is LABEL=PID (label up to 32 characters)");
    for (size_t k = 0; k < eq; ++k)
      if (a[k] == '"' || a[k] == '\\' || static_cast<unsigned char>(a[k]) < 0x20) return Usage("a plain label");
    Watched w;
    w.label = a.substr(0, eq);
    w.pid = pid;
    w.process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, w.pid);
    if (!w.process) {
      std::fprintf(stderr, "q3tsample: cannot open process %lu (error %lu)\n", pid,
                   static_cast<unsigned long>(GetLastError()));
      return 4;
    }
    watched.push_back(w);
  }
  if (watched.empty()) return Usage("no process given");
  const double start = NowMs();
  for (;;) {
    bool any = false;
    for (Watched& w : watched) {
      Sample(w);
      any = any || w.alive;
    }
    if (!any || (limit != 0 && NowMs() - start >= static_cast<double>(limit))) break;
    // Until the next sample, or at once when the last process ends.
    std::vector<HANDLE> live;
    for (Watched& w : watched)
      if (w.alive) live.push_back(w.process);
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(live.size()), live.data(), TRUE, every);
    if (r != WAIT_TIMEOUT) {
      for (Watched& w : watched) Sample(w);
      break;
    }
  }
  for (Watched& w : watched) CloseHandle(w.process);
  return 0;
}
