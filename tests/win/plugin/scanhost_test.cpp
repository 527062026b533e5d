// q3tVst.dll in a process that is not the editor (a plug-in scanner): it attaches to the link
// block, rewrites nothing, shows nothing, and serves effects whose state the block reflects. The
// program is named vocaloid7scan.exe: generation 7 by its name, yet not the editor (whose name would
// be VOCALOID7.exe), so its link block is its own and no other test's effects touch it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <cstring>
#include <string>

#include "common/link_names.h"
#include "common/linkblock.h"
#include "interfaces/vst2/aeffect.h"
#include "plugin/base/effect.h"
#include "plugin_host.h"
#include "tests/win/leak_probe.h"

namespace q3t::plugin::test {
namespace {

using vst2::AEffect;

HMODULE g_plugin = nullptr;
vst2::EntryProc g_entry = nullptr;
LINKBLOCK* g_block = nullptr;

AEffect* NewEffect() {
  AEffect* e = g_entry(MinimalHost);
  EXPECT_NE(e, nullptr);
  if (e != nullptr) {
    e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
  }
  return e;
}

void CloseEffect(AEffect* e) { e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f); }

void SetPath(AEffect* e, const std::wstring& path) {
  for (int32_t i = 0; i < 260; ++i) {
    const uint16_t unit = i < static_cast<int32_t>(path.size()) ? path[i] : 0;
    e->setParameter(e, kParamPathFirst + i, unit / 65536.0f);
  }
}

std::wstring GetPath(AEffect* e) {
  std::wstring path;
  for (int32_t i = 0; i < 260; ++i) {
    const auto unit = static_cast<wchar_t>(std::lround(e->getParameter(e, kParamPathFirst + i) * 65536.0f));
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

// The first test loads the module; the module is pinned, so it stays for the rest of the run.
TEST(ScanHost, LoadsAttachesAndNeitherRewritesImportsNorShowsAMessage) {
  const std::wstring dscl = ProgramFolder() + L"plugin_hosts\\v3030\\DSCL3.dll";
  HMODULE audio = LoadLibraryW(dscl.c_str());
  ASSERT_NE(audio, nullptr) << GetLastError();
  auto slot = ProcAs<void* (*)()>(audio, "CurrentWaveOutOpen");
  ASSERT_NE(slot, nullptr);
  void* winmmOpen = ProcAs<void*>(GetModuleHandleW(L"winmm.dll"), "waveOutOpen");
  ASSERT_EQ(slot(), winmmOpen);

  {
    MessageBoxWatcher watcher;
    g_plugin = LoadLibraryW((ProgramFolder() + L"q3tVst.dll").c_str());
    ASSERT_NE(g_plugin, nullptr) << GetLastError();
    Sleep(100);
    EXPECT_TRUE(watcher.Seen().empty());
  }
  EXPECT_EQ(slot(), winmmOpen);

  const std::wstring blockName = std::wstring(kLinkBlockBaseName) + L"7";
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, blockName.c_str());
  ASSERT_NE(mapping, nullptr) << "no link block of generation 7";
  g_block = static_cast<LINKBLOCK*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kLinkBlockSize));
  ASSERT_NE(g_block, nullptr);
  EXPECT_EQ(g_block->bLayoutVersion, kLayoutVersion);
  EXPECT_EQ(g_block->dwPlugInPid, 0u);

  // Pinned: no FreeLibrary unloads it, however many (a reference taken at load would survive only
  // the first).
  for (int i = 0; i < 3; ++i) FreeLibrary(g_plugin);
  EXPECT_EQ(GetModuleHandleW(L"q3tVst.dll"), g_plugin);
}

TEST(ScanHost, EntryIsExportedTwiceAndRefusesHostsOlderThanVersionTwo) {
  ASSERT_NE(g_plugin, nullptr);
  g_entry = ProcAs<vst2::EntryProc>(g_plugin, "VSTPluginMain");
  ASSERT_NE(g_entry, nullptr);
  EXPECT_EQ(ProcAs<void*>(g_plugin, "main"), reinterpret_cast<void*>(g_entry));

  SetHostVersionAnswer(0);
  EXPECT_EQ(g_entry(MinimalHost), nullptr);
  SetHostVersionAnswer(2400);
  EXPECT_EQ(g_block->dwBusClaims & 0x1FFFFu, 0u);  // nothing was created
}

TEST(ScanHost, EffectRecordNamesAndVersionComeFromTheModule) {
  ASSERT_NE(g_entry, nullptr);
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->magic, vst2::kEffectMagic);
  EXPECT_EQ(e->numParams, 269);
  EXPECT_EQ(e->uniqueID, 0x77393033);
  EXPECT_EQ(e->flags, vst2::kFlagCanReplacing | vst2::kFlagCanDoubleReplacing | vst2::kFlagHasEditor);
  char name[80];
  std::memset(name, 0x5A, sizeof name);
  EXPECT_EQ(e->dispatcher(e, vst2::effGetEffectName, 0, 0, name, 0.0f), 1);
  EXPECT_STREQ(name, "Q3Tavo ReWire Synchronizer");
  EXPECT_EQ(name[31], 0);
  EXPECT_EQ(name[32], 0x5A);  // the interface's 32 bytes, not one more
  EXPECT_EQ(e->dispatcher(e, vst2::effGetVendorVersion, 0, 0, nullptr, 0.0f), 1000);  // product 1.0.0.0
  EXPECT_EQ(e->dispatcher(e, vst2::effGetPlugCategory, 0, 0, nullptr, 0.0f), 4);
  CloseEffect(e);
}

TEST(ScanHost, ParametersRoundTripAndClaimBusesInTheLinkBlock) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  e->setParameter(e, kParamBus, 5.0f / 65536);
  EXPECT_EQ(e->getParameter(e, kParamBus), 5.0f / 65536);
  EXPECT_EQ(g_block->dwBusClaims & 0x1FFFFu, 1u << 5);
  e->setParameter(e, kParamBus, 1.0f);
  EXPECT_EQ(e->getParameter(e, kParamBus), 0.0f);
  EXPECT_EQ(g_block->dwBusClaims & 0x1FFFFu, 1u);

  std::wstring longPath = L"C:\\scores\\";
  while (longPath.size() < 300) longPath += L"abcdefghij";
  SetPath(e, longPath);
  EXPECT_EQ(GetPath(e), longPath.substr(0, 259));
  EXPECT_EQ(e->getParameter(e, kParamPathCommit), 0.0f);
  for (int32_t index : {-1, 0, 266, 268, 269, 5000}) {
    e->setParameter(e, index, 0.5f);
    EXPECT_EQ(e->getParameter(e, index), 0.0f) << index;
  }
  CloseEffect(e);
}

TEST(ScanHost, LastInstanceClearsThePlugInsPresence) {
  AEffect* a = NewEffect();
  AEffect* b = NewEffect();
  ASSERT_TRUE(a != nullptr && b != nullptr);
  g_block->dwPlugInPid = GetCurrentProcessId();
  g_block->wRenderDetect = 0x0A05;
  g_block->nTempoCount = 3;
  g_block->sPlugInClock.dwFlags |= kClockRendering | kClockPlaying;
  CloseEffect(a);
  EXPECT_EQ(g_block->dwPlugInPid, GetCurrentProcessId());
  EXPECT_EQ(g_block->wRenderDetect, 0x0A05);
  CloseEffect(b);
  EXPECT_EQ(g_block->dwPlugInPid, 0u);
  EXPECT_EQ(g_block->wRenderDetect, 0);
  EXPECT_EQ(g_block->nTempoCount, 0u);
  EXPECT_EQ(g_block->sPlugInClock.dwFlags & kClockRendering, 0u);
  EXPECT_NE(g_block->sPlugInClock.dwFlags & kClockPlaying, 0u);
  g_block->sPlugInClock.dwFlags = 0;
}

// While a wave-out run gives the instance a song position, every processed block also lands in the
// link block's ring, at that position, on the instance's bus.
TEST(ScanHost, BlocksOfARunningStreamAreHandedToTheRing) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  e->setParameter(e, kParamBus, 3.0f / 65536);
  float left[64], right[64], outL[64], outR[64];
  for (int i = 0; i < 64; ++i) {
    left[i] = 0.25f * static_cast<float>(i);
    right[i] = -left[i];
  }
  float* in[2] = {left, right};
  float* out[2] = {outL, outR};
  const int32_t countBefore = g_block->nRingCount;
  e->processReplacing(e, in, out, 64);
  EXPECT_EQ(g_block->nRingCount, countBefore);  // no stream: pass-through only
  EXPECT_EQ(std::memcmp(outL, left, sizeof left), 0);

  // The instance as the wave-out device sets it up at a stream's start (the object is the
  // module's effect; the fields are plain words of the same layout).
  auto* fx = static_cast<Q3TVST*>(static_cast<vst2::AudioEffect*>(e->object));
  fx->runBase = 44100;
  fx->songPos = 44100;
  const uint32_t slot = g_block->nRingWrite % kRingSize;
  e->processReplacing(e, in, out, 64);
  fx->songPos = kNoSongPos;
  ASSERT_EQ(g_block->nRingCount, countBefore + 1);
  const RINGENTRY& entry = g_block->aRing[slot];
  EXPECT_EQ(entry.dwFlags, kRingValid | (3u << kRingBusShift) | kRingRunStart);
  EXPECT_EQ(entry.nPos, 44100u);
  EXPECT_EQ(entry.nRunBase, 44100u);
  EXPECT_EQ(entry.nFrames, 64u);
  ASSERT_TRUE(DataSpanValid(entry.nDataOffset, 128));
  const auto* data = reinterpret_cast<const float*>(ViewBytes(g_block) + entry.nDataOffset);
  EXPECT_EQ(std::memcmp(data, left, sizeof left), 0);
  EXPECT_EQ(std::memcmp(data + 64, right, sizeof right), 0);
  CloseEffect(e);
}

using q3t::test::HeapBytesInUse;
DWORD Handles() { return q3t::test::KernelHandles(); }

TEST(ScanHost, AThousandEffectsComeAndGoWithoutLeavingAnything) {
  ASSERT_NE(g_entry, nullptr);
  for (int i = 0; i < 20; ++i) CloseEffect(NewEffect());
  const DWORD handlesBefore = Handles();
  const SIZE_T bytesBefore = HeapBytesInUse();
  for (int i = 0; i < 1000; ++i) {
    AEffect* e = NewEffect();
    ASSERT_NE(e, nullptr);
    e->setParameter(e, kParamBus, static_cast<float>(i % 17) / 65536);
    e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
    e->dispatcher(e, vst2::effMainsChanged, 0, 0, nullptr, 0.0f);
    CloseEffect(e);
  }
  const DWORD handlesAfter = Handles();
  const SIZE_T bytesAfter = HeapBytesInUse();
  std::printf("1000 effects: handles %lu -> %lu, heap bytes in use %lu -> %lu\n",
              static_cast<unsigned long>(handlesBefore), static_cast<unsigned long>(handlesAfter),
              static_cast<unsigned long>(bytesBefore), static_cast<unsigned long>(bytesAfter));
  EXPECT_LE(handlesAfter, handlesBefore);
  // One leaked effect object a cycle would be several hundred kilobytes.
  EXPECT_LT(bytesAfter, bytesBefore + 64 * 1024) << bytesBefore << " -> " << bytesAfter;

  // No instance is left in the list: nothing is claimed, and a new instance is the head again
  // (it starts with an empty path instead of copying one from a stale head).
  EXPECT_EQ(g_block->dwBusClaims & 0x1FFFFu, 0u);
  AEffect* first = NewEffect();
  SetPath(first, L"C:\\a.vsqx");
  CloseEffect(first);
  AEffect* next = NewEffect();
  EXPECT_EQ(GetPath(next), L"");
  EXPECT_EQ(g_block->dwBusClaims & 0x1FFFFu, 1u);
  CloseEffect(next);
}

}  // namespace
}  // namespace q3t::plugin::test
