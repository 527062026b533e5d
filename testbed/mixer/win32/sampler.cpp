// q3tsample32.exe / q3tsample64.exe: samples what running processes hold, for long sessions whose
// resources must not grow.
//
//   q3tsample [--every-ms MS] [--for-ms MS] LABEL=PID ...
//
// Every MS milliseconds (default 10000, from 100) one JSON line per process on standard output:
//   {"t":"sample","ms":M,"label":"daw","pid":P,"alive":true,"handles":H,"privateBytes":B,
//    "gdi":G,"user":U,"windows":W,"threads":N}
// ("ms": the performance counter's clock, as the simulated DAW's log). A value the system does not
// give is -1. Where a system answers GetProcessHandleCount with 0 (Wine), the handles are counted in
// the system's handle list instead; where GetGuiResources gives 0 for a process that has windows
// (Wine), the GDI and USER counts are not given, and "windows" (the process's windows, top-level
// and child) stands in for the USER objects. --list shows every process with its sample.
// The first line comes at once; the program ends when every process has exited, or after --for-ms.
// Exit status: 0, 1 usage, 4 a process could not be opened.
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

// The system's handle list (NtQuerySystemInformation, class 64: one entry per open handle).
struct HandleEntryEx {
  void* object;
  ULONG_PTR pid;
  ULONG_PTR handle;
  ULONG access;
  USHORT backTrace;
  USHORT typeIndex;
  ULONG attributes;
  ULONG reserved;
};
struct HandleListEx {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntryEx entries[1];
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

long long HandlesInSystemList(DWORD pid) {
  static auto query = reinterpret_cast<NtQuerySystemInformationFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  static std::vector<unsigned char> buffer(1 << 20);
  for (int tries = 0; tries < 6; ++tries) {
    ULONG needed = 0;
    const LONG status = query(64, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) {
      const auto* list = reinterpret_cast<const HandleListEx*>(buffer.data());
      long long n = 0;
      for (ULONG_PTR i = 0; i < list->count; ++i)
        if (list->entries[i].pid == pid) ++n;
      return n;
    }
    if (status != static_cast<LONG>(0xC0000004)) return -1;  // other than "length mismatch"
    buffer.resize(buffer.size() * 2 > needed ? buffer.size() * 2 : needed + 4096);
  }
  return -1;
}

struct WindowCount {
  DWORD pid;
  long long n;
};
BOOL CALLBACK CountChild(HWND h, LPARAM p) {
  auto* c = reinterpret_cast<WindowCount*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == c->pid) ++c->n;
  return TRUE;
}
BOOL CALLBACK CountTop(HWND h, LPARAM p) {
  CountChild(h, p);
  EnumChildWindows(h, CountChild, p);
  return TRUE;
}
long long WindowsOf(DWORD pid) {
  WindowCount c{pid, 0};
  EnumWindows(CountTop, reinterpret_cast<LPARAM>(&c));
  return c.n;
}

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
  long long handles = -1, privateBytes = -1, gdi = -1, user = -1, threads = -1, windows = -1;
  if (w.alive) {
    DWORD h = 0;
    if (GetProcessHandleCount(w.process, &h) && h != 0) handles = h;
    if (handles < 0) handles = HandlesInSystemList(w.pid);
    PROCESS_MEMORY_COUNTERS_EX m{};
    m.cb = sizeof m;
    if (GetProcessMemoryInfo(w.process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m) &&
        m.PrivateUsage != 0)
      privateBytes = static_cast<long long>(m.PrivateUsage);
    windows = WindowsOf(w.pid);
    gdi = GetGuiResources(w.process, GR_GDIOBJECTS);
    user = GetGuiResources(w.process, GR_USEROBJECTS);
    if (windows > 0 && user == 0) gdi = user = -1;  // a process with windows has USER objects
    threads = ThreadsOf(w.pid);
  }
  std::printf(
      "{\"t\":\"sample\",\"ms\":%.3f,\"label\":\"%s\",\"pid\":%lu,\"alive\":%s,\"handles\":%lld,"
      "\"privateBytes\":%lld,\"gdi\":%lld,\"user\":%lld,\"windows\":%lld,\"threads\":%lld}\n",
      NowMs(), w.label.c_str(), static_cast<unsigned long>(w.pid), w.alive ? "true" : "false", handles,
      privateBytes, gdi, user, windows, threads);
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
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      list = true;
      continue;
    }
    if (a == "--every-ms" || a == "--for-ms") {
      if (i + 1 >= argc ||
          !ToNumber(argv[++i], a == "--every-ms" ? 100 : 1, 86400000, a == "--every-ms" ? every : limit))
        return Usage("--every-ms takes 100 to 86400000, --for-ms 1 to 86400000");
      continue;
    }
    const size_t eq = a.find('=');
    unsigned long pid = 0;
    if (eq == std::string::npos || eq == 0 || eq > 32 || !ToNumber(a.c_str() + eq + 1, 1, 0xFFFFFFFFul, pid))
      return Usage("a process is LABEL=PID (label up to 32 characters)");
    for (size_t k = 0; k < eq; ++k)
      if (a[k] == '"' || a[k] == '\\' || static_cast<unsigned char>(a[k]) < 0x20)
        return Usage("a plain label");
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
  if (list) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
      Watched w;
      w.label = "list";
      w.pid = e.th32ProcessID;
      w.process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, w.pid);
      std::printf("%ls pid %lu threads %lu\n", e.szExeFile, static_cast<unsigned long>(e.th32ProcessID),
                  static_cast<unsigned long>(e.cntThreads));
      if (w.process) {
        Sample(w);
        CloseHandle(w.process);
      }
    }
    CloseHandle(snap);
    return 0;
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
