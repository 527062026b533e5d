// The real q3tVst.dll's virtual wave-out device under Wine, reached through a stand-in audio
// module's rewritten imports while this program owns the link block as the device: the open checks
// and their texts, every callback kind, the completion thread pacing buffers by the device's
// batches, the frozen-GUI rescue, the hand-off of effect blocks into the ring, and the device
// module vanishing mid-stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "capture_host.h"
// After windows.h (through the host).
#include <tlhelp32.h>
#include "tests/win/control/editor_windows_fixture.h"
#include "tests/win/leak_probe.h"

namespace q3t::capture::test {
namespace {

Host& TheHost() {
  static Host host;
  static const bool started = host.Start(44100);
  EXPECT_TRUE(started);
  return host;
}

// What a CALLBACK_FUNCTION client receives.
struct Received {
  std::atomic<int> opens{0}, closes{0};
  std::atomic<int> done{0};
  std::atomic<HWAVEOUT> handle{nullptr};
  CRITICAL_SECTION lock;
  std::vector<WAVEHDR*> doneOrder;
  Received() { InitializeCriticalSection(&lock); }
  ~Received() { DeleteCriticalSection(&lock); }
};

void CALLBACK OnWave(HWAVEOUT hwo, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* r = reinterpret_cast<Received*>(instance);
  r->handle = hwo;
  if (message == WOM_OPEN) ++r->opens;
  if (message == WOM_CLOSE) ++r->closes;
  if (message == WOM_DONE) {
    EnterCriticalSection(&r->lock);
    r->doneOrder.push_back(reinterpret_cast<WAVEHDR*>(p1));
    LeaveCriticalSection(&r->lock);
    ++r->done;
  }
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.ready);
    host.block->nSampleRate = 44100;
    host.block->dwDevicePid = GetCurrentProcessId();
    host.Beat();
  }
  void TearDown() override {
    if (hwo != nullptr) {
      EXPECT_EQ(host.wave.Close(hwo), MMSYSERR_NOERROR);
    }
  }

  MMRESULT OpenFunction(uint32_t rate = 44100) {
    const WAVEFORMATEX f = Pcm(rate);
    return host.wave.Open(&hwo, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&OnWave),
                          reinterpret_cast<DWORD_PTR>(&received), CALLBACK_FUNCTION);
  }
  WAVEHDR* Buffer(uint32_t frames) {
    data.emplace_back(frames * 2, 0);
    headers.push_back(WAVEHDR{});
    WAVEHDR* h = &headers.back();
    h->lpData = reinterpret_cast<LPSTR>(data.back().data());
    h->dwBufferLength = frames * 4;
    EXPECT_EQ(host.wave.Prepare(hwo, h, sizeof *h), MMSYSERR_NOERROR);
    return h;
  }
  // Waits a bounded time for `n` buffers to have come back.
  bool WaitDone(int n, DWORD ms = 2000) {
    for (DWORD waited = 0; received.done < n; waited += 5) {
      if (waited >= ms) return false;
      Sleep(5);
    }
    return true;
  }

  Host& host = TheHost();
  HWAVEOUT hwo = nullptr;
  Received received;
  std::deque<std::vector<int16_t>> data;
  std::deque<WAVEHDR> headers;
};

std::wstring ErrorText(Host& host, MMRESULT code) {
  wchar_t text[512] = {};
  EXPECT_EQ(host.wave.ErrorTextW(code, text, 512), MMSYSERR_NOERROR);
  return text;
}

TEST_F(Capture, OpenChecksAnswerWithThePrivateCodesAndTheirEnglishTexts) {
  const WAVEFORMATEX mono8 = Pcm(22050, 1, 8);
  EXPECT_EQ(host.wave.Open(&hwo, WAVE_MAPPER, &mono8, 0, 0, 0), 32u);
  EXPECT_EQ(hwo, nullptr);
  EXPECT_EQ(ErrorText(host, 32),
            L"Audio format must be [16bit,Stereo]. Select [16bit,Stereo] at the audio setting page of the "
            L"VOCALOID editor.");
  const WAVEFORMATEX query = Pcm(22050);
  EXPECT_EQ(host.wave.Open(nullptr, WAVE_MAPPER, &query, 0, 0, WAVE_FORMAT_QUERY), 0u);
  const struct {
    uint32_t mixerRate;
    MMRESULT result;
    const wchar_t* text;
  } cases[] = {
      {48000, 38,
       L"The sampling frequency of the ReWire side is 48000Hz. Please change the sampling frequency at the "
       L"audio setting page of the VOCALOID editor."},
      {96000, 39,
       L"The sampling frequency of the ReWire side is 96000Hz. Please change the sampling frequency at the "
       L"audio setting page of the VOCALOID editor."},
      {32000, 40,
       L"The sampling frequency is different between VOCALOID and ReWire. Please use same frequency."},
  };
  for (const auto& c : cases) {
    host.block->nSampleRate = c.mixerRate;
    EXPECT_EQ(OpenFunction(44100), c.result);
    EXPECT_EQ(hwo, nullptr);
    EXPECT_EQ(ErrorText(host, c.result), c.text);
  }
  host.block->nSampleRate = 48000;
  EXPECT_EQ(OpenFunction(48000), MMSYSERR_NOERROR);
  EXPECT_NE(hwo, nullptr);
  EXPECT_EQ(received.opens, 1);
  char narrow[512] = {};
  EXPECT_EQ(host.wave.ErrorTextA(37, narrow, 512), MMSYSERR_NOERROR);
  EXPECT_STREQ(
      narrow,
      "The sampling frequency of the ReWire side is 44100Hz. Please change the sampling frequency at "
      "the audio setting page of the VOCALOID editor.");
}

TEST_F(Capture, JapaneseTextsForTheSameCodes) {
  for (const MMRESULT code : {32u, 37u, 38u, 39u, 40u}) {
    const std::wstring text = ErrorText(host, code);
    EXPECT_FALSE(text.empty()) << code;
    bool japanese = false;
    for (wchar_t c : text) japanese |= c >= 0x3000;
    EXPECT_TRUE(japanese) << code;
  }
}

TEST_F(Capture, StreamOnTheVirtualDeviceIsPacedByTheDevicesBatches) {
  ASSERT_EQ(OpenFunction(), MMSYSERR_NOERROR);
  EXPECT_EQ(received.opens, 1);
  EXPECT_EQ(received.handle.load(), hwo);
  EXPECT_EQ(host.block->bWaveState, kWaveOpened);
  EXPECT_NE(host.block->sPlugInClock.dwFlags & kClockPlaying, 0u);
  UINT id = 99;
  EXPECT_EQ(host.wave.GetID(hwo, &id), MMSYSERR_NOERROR);
  EXPECT_EQ(id, WAVE_MAPPER);
  MMTIME time{};
  EXPECT_EQ(host.wave.GetPosition(hwo, &time, sizeof time), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(host.wave.SetVolume(hwo, 0), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(host.wave.BreakLoop(hwo), MMSYSERR_NOTSUPPORTED);
  WAVEHDR small{};
  EXPECT_EQ(host.wave.Prepare(hwo, &small, 31), MMSYSERR_INVALPARAM);

  // The first two come back before their writes return (this process's first write also finds the
  // GUI heartbeat, which no follower runs here, silent since ever: its rescue restarts the
  // heartbeat's clock, so the pacing below runs for the next 10 s).
  WAVEHDR* first = Buffer(4410);
  WAVEHDR* second = Buffer(4410);
  EXPECT_EQ(host.wave.Write(hwo, first, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(host.wave.Write(hwo, second, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(received.done, 2);
  EXPECT_EQ(first->dwFlags & (WHDR_DONE | WHDR_INQUEUE), static_cast<DWORD>(WHDR_DONE));
  // The third starts the editor's own run (no follower has it playing in step) and waits for credit.
  WAVEHDR* paced = Buffer(4410);
  EXPECT_EQ(host.wave.Write(hwo, paced, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(host.block->bWaveState, kWaveRealtime);
  EXPECT_EQ(host.wave.Write(hwo, paced, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  // Its end, 13230 frames written, comes back once credit + 512 + 4410 passes it: after 17 batches.
  for (int i = 0; i < 16; ++i) host.Batch(512, false, 0);
  Sleep(50);
  EXPECT_EQ(received.done, 2);
  host.Batch(512, false, 0);
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(received.doneOrder.back(), paced);

  // Paused, nothing comes back; reset returns it anyway.
  EXPECT_EQ(host.wave.Pause(hwo), MMSYSERR_NOERROR);
  WAVEHDR* held = Buffer(64);
  host.wave.Write(hwo, held, sizeof(WAVEHDR));
  for (int i = 0; i < 40; ++i) host.Batch(4096, false, 0);
  Sleep(20);
  EXPECT_EQ(received.done, 3);
  EXPECT_EQ(host.wave.Reset(hwo), MMSYSERR_NOERROR);
  EXPECT_EQ(received.done, 4);
  EXPECT_EQ(host.wave.Restart(hwo), MMSYSERR_NOERROR);

  WAVEHDR* queued = Buffer(100000);
  host.wave.Write(hwo, queued, sizeof(WAVEHDR));
  // The completion thread has just begun a fresh 1 s wait: close wakes it rather than outwaiting it.
  host.Batch(512, false, 0);
  Sleep(50);
  const DWORD before = GetTickCount();
  EXPECT_EQ(host.wave.Close(hwo), MMSYSERR_NOERROR);
  EXPECT_LT(GetTickCount() - before, 500u);
  const HWAVEOUT closed = hwo;
  hwo = nullptr;
  EXPECT_EQ(received.done, 5);
  EXPECT_EQ(received.closes, 1);
  EXPECT_EQ(host.block->bWaveState, kWaveClosedAfterRealtime);
  EXPECT_EQ(host.block->sPlugInClock.dwFlags & (kClockPlaying | kClockJump), kClockJump);
  // The closed handle is no longer the device's: the call reaches winmm, which does not know it.
  EXPECT_EQ(host.wave.Write(closed, queued, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

// Window, thread and event clients get the open, each buffer and the close.
TEST_F(Capture, EveryCallbackKindIsDelivered) {
  const WAVEFORMATEX f = Pcm(44100);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const struct {
    const char* name;
    DWORD kind;
    DWORD_PTR callback;
  } cases[] = {
      {"window", CALLBACK_WINDOW, reinterpret_cast<DWORD_PTR>(window)},
      {"thread", CALLBACK_THREAD, GetCurrentThreadId()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(host.wave.Open(&hwo, WAVE_MAPPER, &f, c.callback, 0, c.kind), MMSYSERR_NOERROR);
    WAVEHDR* hdr = Buffer(100);
    host.wave.Write(hwo, hdr, sizeof(WAVEHDR));
    host.wave.Close(hwo);
    std::vector<std::pair<UINT, LPARAM>> seen;
    while (PeekMessageW(&msg, nullptr, MM_WOM_OPEN, MM_WOM_DONE, PM_REMOVE)) {
      EXPECT_EQ(reinterpret_cast<HWAVEOUT>(msg.wParam), hwo);
      seen.push_back({msg.message, msg.lParam});
    }
    hwo = nullptr;
    const std::vector<std::pair<UINT, LPARAM>> expected = {
        {MM_WOM_OPEN, 0}, {MM_WOM_DONE, reinterpret_cast<LPARAM>(hdr)}, {MM_WOM_CLOSE, 0}};
    EXPECT_EQ(seen, expected);
  }
  ASSERT_EQ(host.wave.Open(&hwo, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
            MMSYSERR_NOERROR);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  host.wave.Write(hwo, Buffer(100), sizeof(WAVEHDR));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  host.wave.Close(hwo);
  hwo = nullptr;
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
  DestroyWindow(window);
}

// Following a standing mixer nothing comes back, until the GUI thread has been silent for 2.5 s:
// then the completion thread, woken by the device, gives everything back.
TEST_F(Capture, FrozenGuiThreadIsRescuedByTheCompletionThread) {
  // The process's first write is rescued (the heartbeat never ran): the rescue's clock starts there.
  ASSERT_EQ(OpenFunction(), MMSYSERR_NOERROR);
  for (int i = 0; i < 3; ++i) host.wave.Write(hwo, Buffer(4410), sizeof(WAVEHDR));
  host.block->bWaveState = kWaveFollowing;  // as a position change with the mixer playing sets it
  host.wave.Write(hwo, Buffer(4410), sizeof(WAVEHDR));
  const int settled = received.done;
  EXPECT_EQ(settled, 2);
  WAVEHDR* held = Buffer(4410);
  host.wave.Write(hwo, held, sizeof(WAVEHDR));
  const DWORD start = GetTickCount();
  int doneAt = -1;
  while (GetTickCount() - start < 4000) {
    host.Batch(512, false, 0);
    if (received.done > settled) {
      doneAt = static_cast<int>(GetTickCount() - start);
      break;
    }
    Sleep(10);
  }
  ASSERT_GE(doneAt, 0) << "never rescued";
  EXPECT_GE(doneAt, 2300);
  EXPECT_EQ(received.doneOrder.back(), held);
}

TEST_F(Capture, EffectBlocksReachTheRingOnTheirBusOnlyWhileTheStreamRuns) {
  vst2::AEffect* fx = host.NewEffect();
  ASSERT_NE(fx, nullptr);
  fx->setParameter(fx, 262, 2.0f / 65536.0f);
  std::vector<float> left(512), right(512), outL(512), outR(512);
  for (int i = 0; i < 512; ++i) {
    left[i] = static_cast<float>(i);
    right[i] = -static_cast<float>(i);
  }
  float* in[2] = {left.data(), right.data()};
  float* out[2] = {outL.data(), outR.data()};
  auto ringCount = [&] { return host.block->nRingCount; };
  const int32_t before = ringCount();
  fx->processReplacing(fx, in, out, 512);
  EXPECT_EQ(ringCount(), before);  // no stream: nothing handed off

  host.block->nGeneration = 40;
  ASSERT_EQ(OpenFunction(), MMSYSERR_NOERROR);
  const uint32_t slot = host.block->nRingWrite;
  fx->processReplacing(fx, in, out, 512);
  ASSERT_EQ(ringCount(), before + 1);
  const RINGENTRY& e = host.block->aRing[slot];
  EXPECT_EQ(e.dwFlags, kRingValid | kRingRunStart | (2u << kRingBusShift));
  EXPECT_EQ(e.nPos, 0u);
  EXPECT_EQ(e.nFrames, 512u);
  EXPECT_EQ(e.nGeneration, 41u);
  const float* samples = reinterpret_cast<const float*>(ViewBytes(host.block) + e.nDataOffset);
  EXPECT_EQ(std::memcmp(samples, left.data(), 2048), 0);
  EXPECT_EQ(std::memcmp(samples + 512, right.data(), 2048), 0);
  EXPECT_EQ(outR, right);

  // A bus no device has is refused by the parameter: the effect stays on bus 2, its audio passes
  // through and goes on bus 2, and no entry names a bus outside 0..16.
  for (const float bus : {17.0f, 37.0f}) {
    fx->setParameter(fx, 262, bus / 65536.0f);
    EXPECT_EQ(fx->getParameter(fx, 262), 2.0f / 65536.0f);
    std::fill(outL.begin(), outL.end(), 0.0f);
    const uint32_t at = host.block->nRingWrite;
    fx->processReplacing(fx, in, out, 512);
    EXPECT_EQ(outL, left);
    EXPECT_EQ((host.block->aRing[at].dwFlags >> kRingBusShift) & 0x1Fu, 2u);
  }
  ASSERT_EQ(ringCount(), before + 3);
  fx->setParameter(fx, 262, 0.0f);
  host.wave.Write(hwo, Buffer(300), sizeof(WAVEHDR));
  fx->processReplacing(fx, in, out, 512);
  EXPECT_EQ(host.block->aRing[(slot + 3) % kRingSize].nPos, 300u);
  EXPECT_EQ(host.block->aRing[(slot + 3) % kRingSize].dwFlags & kRingRunStart, 0u);

  EXPECT_EQ(host.wave.Close(hwo), MMSYSERR_NOERROR);
  hwo = nullptr;
  fx->processReplacing(fx, in, out, 512);
  EXPECT_EQ(ringCount(), before + 4);
  fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
  host.block->nRingCount = 0;
}

// Effects inserted and removed on the GUI thread while the stream plays on the editor's audio
// thread. The first effect after all were removed hooks the transport displays, and the position
// the playing editor shows by then is a change the wave-out device hears of: neither thread may
// hold a lock the other waits for while waiting for one the other holds, so no write and no
// insertion waits long.
TEST_F(Capture, EffectsInsertedAndRemovedWhileAStreamPlaysStallNeitherThread) {
  plugin::test::EditorWindows windows;
  ASSERT_EQ(OpenFunction(), MMSYSERR_NOERROR);
  constexpr int kBuffers = 2000;
  std::vector<std::vector<int16_t>> pool(kBuffers, std::vector<int16_t>(128));
  std::vector<WAVEHDR> headers(kBuffers);
  for (int i = 0; i < kBuffers; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(pool[i].data());
    headers[i].dwBufferLength = 256;  // 64 frames
    ASSERT_EQ(host.wave.Prepare(hwo, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  std::atomic<bool> stop{false};
  std::atomic<DWORD> longestWrite{0};
  std::thread audio([&] {
    for (int i = 0; i < kBuffers && !stop; ++i) {
      const DWORD start = GetTickCount();
      host.wave.Write(hwo, &headers[i], sizeof(WAVEHDR));
      const DWORD took = GetTickCount() - start;
      if (took > longestWrite) longestWrite = took;
      Sleep(1);
    }
  });
  std::thread device([&] {
    while (!stop) {
      host.Batch(512, false, 0);
      Sleep(5);
    }
  });
  DWORD longestInsert = 0;
  vst2::AEffect* fx = nullptr;
  for (int round = 0; round < 30; ++round) {
    if (fx != nullptr) fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
    wchar_t shown[16];
    swprintf(shown, 16, L"%d:1:0", round + 2);  // the editor plays on while no effect is there
    SetWindowTextW(windows.position, shown);
    const DWORD start = GetTickCount();
    fx = host.NewEffect();
    const DWORD took = GetTickCount() - start;
    if (took > longestInsert) longestInsert = took;
    ASSERT_NE(fx, nullptr);
    windows.PumpUntil([] { return false; }, 15);
  }
  stop = true;
  audio.join();
  device.join();
  fx->dispatcher(fx, vst2::effClose, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(host.wave.Reset(hwo), MMSYSERR_NOERROR);
  EXPECT_LT(longestWrite.load(), 50u) << "a waveOutWrite waited for the inserting GUI thread";
  EXPECT_LT(longestInsert, 50u) << "an insertion waited for the writing audio thread";
}

// The ids of this process's threads.
std::set<DWORD> ThreadIds() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return ids;
}

// Two closes that time out because the completion thread does not end (held off the processor
// here): the close goes on without it, and the thread's two handles are closed once it ends.
TEST_F(Capture, ClosesThatTimeOutLeaveNoHandlesOnceTheirThreadsEnd) {
  // One stream first, so that whatever the first open makes for good is in the baseline.
  ASSERT_EQ(OpenFunction(), MMSYSERR_NOERROR);
  ASSERT_EQ(host.wave.Close(hwo), MMSYSERR_NOERROR);
  hwo = nullptr;
  const DWORD baseline = q3t::test::KernelHandles();

  constexpr int kCloses = 2;
  for (int round = 0; round < kCloses; ++round) {
    const std::set<DWORD> before = ThreadIds();
    ASSERT_EQ(OpenFunction(), MMSYSERR_NOERROR);
    std::vector<DWORD> started;
    for (DWORD id : ThreadIds()) {
      if (before.count(id) == 0) started.push_back(id);
    }
    ASSERT_EQ(started.size(), 1u) << "the stream's completion thread";
    HANDLE completion = OpenThread(THREAD_SUSPEND_RESUME | SYNCHRONIZE, FALSE, started[0]);
    ASSERT_NE(completion, nullptr);
    ASSERT_NE(SuspendThread(completion), static_cast<DWORD>(-1));
    const DWORD start = GetTickCount();
    EXPECT_EQ(host.wave.Close(hwo), MMSYSERR_NOERROR);
    EXPECT_GE(GetTickCount() - start, 4000u) << "the close did not wait for the thread";
    hwo = nullptr;
    ResumeThread(completion);
    EXPECT_EQ(WaitForSingleObject(completion, 5000), WAIT_OBJECT_0) << "the thread ends once it runs";
    CloseHandle(completion);
  }
  const DWORD handles = q3t::test::KernelHandles();
  std::printf("kernel handles: %lu before, %lu after %d timed-out closes\n",
              static_cast<unsigned long>(baseline), static_cast<unsigned long>(handles), kCloses);
  // The count through Wine's handle table may read one above a baseline; two closes that leave
  // their thread's handles open leave four.
  EXPECT_LE(handles, baseline + 1) << "handles of the timed-out closes are still open";
}

// The device module's process ends mid-stream: the stream goes on and closes without waiting for
// it, and the next open goes to the real device.
TEST_F(Capture, DeviceVanishingMidStreamFallsBackToTheRealDeviceAtTheNextOpen) {
  ASSERT_EQ(OpenFunction(), MMSYSERR_NOERROR);
  for (int i = 0; i < 3; ++i) host.wave.Write(hwo, Buffer(4410), sizeof(WAVEHDR));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION gone{};
  wchar_t command[] = L"cmd.exe /c exit";
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &gone));
  WaitForSingleObject(gone.hProcess, 10000);
  CloseHandle(gone.hThread);
  CloseHandle(gone.hProcess);
  host.block->dwDevicePid = gone.dwProcessId;
  host.block->dwDeviceTick = GetTickCount() - 5000;

  const DWORD before = GetTickCount();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(host.wave.Write(hwo, Buffer(4410), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(host.wave.Close(hwo), MMSYSERR_NOERROR);
  hwo = nullptr;
  EXPECT_EQ(received.done, 7);
  EXPECT_LT(GetTickCount() - before, 1000u);

  const WAVEFORMATEX f = Pcm(44100);
  HWAVEOUT real = nullptr, direct = nullptr;
  const MMRESULT viaPlugin = host.wave.Open(&real, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
  const MMRESULT viaWinmm = waveOutOpen(&direct, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
  EXPECT_EQ(viaPlugin, viaWinmm);
  EXPECT_NE(real, received.handle.load());  // never the virtual device's handle
  if (viaPlugin == MMSYSERR_NOERROR) {
    // A real stream: its calls reach winmm unchanged.
    EXPECT_EQ(host.wave.Close(real), MMSYSERR_NOERROR);
  }
  if (viaWinmm == MMSYSERR_NOERROR) waveOutClose(direct);
}

}  // namespace
}  // namespace q3t::capture::test
