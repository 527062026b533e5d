// Stands in for an editor that hangs while it holds the link mutex: opens the mutex named by its
// argument, takes it, sets the event named by its second argument and never lets go.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, argv[1]);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (mutex == nullptr || ready == nullptr) return 1;
  if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 1;
  SetEvent(ready);
  Sleep(INFINITE);
  return 0;
}
