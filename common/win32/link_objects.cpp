/*
 * Sets up the link's mutex, events and shared block by name, and runs the link's system calls over
 * their handles. The mutex is taken first and stays held while the events, section and view are
 * made, so two joining sides cannot set up the block at the same time. On success it is still
 * held, and the thread that joined must release it. The mutex and event methods of the LinkSys
 * work on borrowed handles and do nothing with a null one.
 */
#include "common/win32/link_objects.h"

#include "common/link_protocol.h"

namespace q3t {

// The names stay filled in. A thread that holds the mutex must release it before this call,
// because the handle it needs for that is gone afterwards. A second call changes nothing, since
// Reset leaves each owner empty.
void LinkObjects::Close() noexcept {
  view.Reset();
  hSection.Reset();
  hPlugInEvent.Reset();
  hDeviceEvent.Reset();
  hMutex.Reset();
  bCreated = false;
}

namespace {

UniqueHandle CreateLinkEvent(const wchar_t* name, const LinkLog& log) noexcept {
  // If the name already exists, CreateEventW opens that event and ignores both FALSE arguments, so
  // either side may come first and a signal already set is kept.
  HANDLE h = ::CreateEventW(nullptr, FALSE, FALSE, name);
  if (h == nullptr) log.Failed("CreateEventW", name, ::GetLastError());
  return UniqueHandle(h);
}

}  // namespace

LinkJoinResult CreateOrJoinLink(const LinkJoinOptions& options, LinkObjects& out,
                                const LinkLog& log) noexcept {
  out.Close();
  BuildLinkNames(options.generation, out.names);
  const LinkNames& names = out.names;

  // Initial ownership is not requested, since the request would be ignored for an existing mutex;
  // creator and joiner both take it by the wait below.
  out.hMutex.Reset(::CreateMutexW(nullptr, FALSE, names.szMutex));
  if (!out.hMutex) {
    log.Failed("CreateMutexW", names.szMutex, ::GetLastError());
    out.Close();
    return LinkJoinResult::kMutexFailed;
  }
  const DWORD wait = ::WaitForSingleObject(out.hMutex.Get(), options.mutexWaitMs);
  if (wait == WAIT_TIMEOUT) {
    // A timeout is a return value and sets no last error, so the code itself is logged.
    log.Failed("WaitForSingleObject", names.szMutex, WAIT_TIMEOUT);
    out.Close();
    return LinkJoinResult::kMutexTimeout;
  }
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {  // abandoned: its owner died, we own it now
    log.Failed("WaitForSingleObject", names.szMutex, ::GetLastError());
    out.Close();
    return LinkJoinResult::kWaitFailed;
  }

  // From here on the mutex is held: every failure releases it before closing.
  auto fail = [&](LinkJoinResult result) noexcept {
    // The block is unmapped while the mutex is still held, so this side has no view of it once the
    // other side can enter.
    out.view.Reset();
    ::ReleaseMutex(out.hMutex.Get());
    out.Close();
    return result;
  };

  if (options.side == LinkSide::kDevice) {
    out.hDeviceEvent = CreateLinkEvent(names.szDeviceEvent, log);
    if (!out.hDeviceEvent) return fail(LinkJoinResult::kEventFailed);
  }
  out.hPlugInEvent = CreateLinkEvent(names.szPlugInEvent, log);
  if (!out.hPlugInEvent) return fail(LinkJoinResult::kEventFailed);

  ::SetLastError(ERROR_SUCCESS);
  out.hSection.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                          kLinkBlockSize, names.szBlock));
  // Read before any other call can overwrite it: a section that already existed still yields a
  // valid handle, and only this value tells the two cases apart.
  const DWORD sectionError = ::GetLastError();
  if (!out.hSection) {
    log.Failed("CreateFileMappingW", names.szBlock, sectionError);
    return fail(LinkJoinResult::kSectionFailed);
  }
  const bool existed = sectionError == ERROR_ALREADY_EXISTS;
  out.view.Reset(::MapViewOfFile(out.hSection.Get(), FILE_MAP_WRITE, 0, 0, kLinkBlockSize));
  if (!out.view) {
    log.Failed("MapViewOfFile", names.szBlock, ::GetLastError());
    return fail(LinkJoinResult::kMapFailed);
  }

  LINKBLOCK& block = *out.Block();
  // Only the creator initialises; doing so on an existing block would wipe the state the other
  // side is using.
  if (!existed) {
    InitNewLinkBlock(block, ::GetTickCount());
  } else if (!LayoutAccepted(block)) {
    // The error argument carries the block's layout version here, not a Win32 code.
    log.Failed("layout version", names.szBlock, block.bLayoutVersion);
    return fail(LinkJoinResult::kLayoutRefused);
  }
  out.bCreated = !existed;
  return LinkJoinResult::kOk;
}

UniqueHandle OpenDeviceEvent(const LinkNames& names, const LinkLog& log) noexcept {
  return CreateLinkEvent(names.szDeviceEvent, log);
}

// ---------------------------------------------------------------- Win32LinkSys
Win32LinkSys::Win32LinkSys(HANDLE hMutex, HANDLE hDeviceEvent, HANDLE hPlugInEvent) noexcept
    : hMutex_(hMutex), hDeviceEvent_(hDeviceEvent), hPlugInEvent_(hPlugInEvent), frequency_(1) {
  LARGE_INTEGER f;
  // If the query fails the frequency stays 1, so a division by it remains defined.
  if (::QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency_ = f.QuadPart;
}

uint32_t Win32LinkSys::TickCount() { return ::GetTickCount(); }

int64_t Win32LinkSys::PerfCounter() {
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  return c.QuadPart;
}

int64_t Win32LinkSys::PerfFrequency() { return frequency_; }

void Win32LinkSys::LockMutex() {
  // WAIT_ABANDONED also hands the mutex over.
  if (hMutex_ != nullptr) ::WaitForSingleObject(hMutex_, INFINITE);
}

// With ms of 0 this only polls. Each true result needs one UnlockMutex, which is a no-op for the
// null mutex.
bool Win32LinkSys::TryLockMutex(uint32_t ms) {
  if (hMutex_ == nullptr) return true;  // a closed link: nothing to exclude
  const DWORD rc = ::WaitForSingleObject(hMutex_, ms);
  return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
}

void Win32LinkSys::UnlockMutex() {
  if (hMutex_ != nullptr) ::ReleaseMutex(hMutex_);
}

void Win32LinkSys::SetDeviceEvent() {
  if (hDeviceEvent_ != nullptr) ::SetEvent(hDeviceEvent_);
}
void Win32LinkSys::ResetDeviceEvent() {
  if (hDeviceEvent_ != nullptr) ::ResetEvent(hDeviceEvent_);
}
void Win32LinkSys::SetPlugInEvent() {
  if (hPlugInEvent_ != nullptr) ::SetEvent(hPlugInEvent_);
}
void Win32LinkSys::ResetPlugInEvent() {
  if (hPlugInEvent_ != nullptr) ::ResetEvent(hPlugInEvent_);
}

// The thread drops to idle priority around the switch so that lower-priority threads can run too;
// its own priority is read first so it can be put back.
void Win32LinkSys::YieldIdle() {
  HANDLE thread = ::GetCurrentThread();
  const int priority = ::GetThreadPriority(thread);
  ::SetThreadPriority(thread, THREAD_PRIORITY_IDLE);
  ::SwitchToThread();
  if (priority != THREAD_PRIORITY_ERROR_RETURN) ::SetThreadPriority(thread, priority);
}

ProcessState Win32LinkSys::QueryProcess(uint32_t pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) {
    switch (::GetLastError()) {
      case ERROR_ACCESS_DENIED:
        return ProcessState::kAccessDenied;
      case ERROR_INVALID_PARAMETER:
        return ProcessState::kNoSuchProcess;
      default:
        return ProcessState::kOtherError;
    }
  }
  // A process handle is signalled once the process has ended, so a wait of 0 asks without
  // blocking.
  const DWORD wait = ::WaitForSingleObject(h, 0);
  ::CloseHandle(h);
  return wait == WAIT_OBJECT_0 ? ProcessState::kEnded : ProcessState::kRunning;
}

}  // namespace q3t
