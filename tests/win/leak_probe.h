// What a process still holds, as Wine lets a test see it: the bytes in use in every heap (Wine reports
// no private-bytes figure, PrivateUsage reads 0, but its heaps can be walked as on Windows) and the
// kernel handles (Windows counts them; Wine's count reads 0, but its handle table hands out the lowest
// free slot first, so the highest of a run of fresh handles moves up one slot for every handle still
// held below it).
#pragma once

#include <windows.h>

#include <cstdint>

namespace q3t::test {

inline SIZE_T HeapBytesInUse() {
  HANDLE heaps[64];
  const DWORD n = GetProcessHeaps(64, heaps);
  SIZE_T total = 0;
  for (DWORD h = 0; h < n && h < 64; ++h) {
    if (!HeapLock(heaps[h])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[h], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
    }
    HeapUnlock(heaps[h]);
  }
  return total;
}

inline DWORD KernelHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  constexpr int kProbe = 1024;
  static HANDLE probe[kProbe];
  uintptr_t highest = 0;
  for (HANDLE& h : probe) {
    h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (reinterpret_cast<uintptr_t>(h) > highest) highest = reinterpret_cast<uintptr_t>(h);
  }
  for (HANDLE h : probe) CloseHandle(h);
  return static_cast<DWORD>(highest / 4);
}

}  // namespace q3t::test
