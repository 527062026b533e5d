// The import rewrite on a real module that imports winmm, and on hand-made images for the cases a
// linker does not produce on request.
#include "plugin/capture/hook_table.h"

#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/capture/wave_out_replacements.h"

namespace q3t::plugin {
namespace {

constexpr wchar_t kProbe[] = L"plugcore_waveprobe.dll";

using ProbeSlotsFn = void (*)(void**);
using ProbeNumDevsFn = UINT (*)();

class ProbeModule : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(kProbe);
    ASSERT_NE(module_, nullptr) << GetLastError();
    slots_ = reinterpret_cast<ProbeSlotsFn>(reinterpret_cast<void*>(GetProcAddress(module_, "ProbeSlots")));
    numDevs_ =
        reinterpret_cast<ProbeNumDevsFn>(reinterpret_cast<void*>(GetProcAddress(module_, "ProbeGetNumDevs")));
    ASSERT_NE(slots_, nullptr);
    ASSERT_NE(numDevs_, nullptr);
  }
  void TearDown() override {
    RemoveHooks(kProbe);
    FreeLibrary(module_);
  }
  void Slots(void* (&out)[kHookCount]) { slots_(out); }

  HMODULE module_ = nullptr;
  ProbeSlotsFn slots_ = nullptr;
  ProbeNumDevsFn numDevs_ = nullptr;
};

TEST_F(ProbeModule, TableResolvesTheLoadedWinmmAndItsSlotsHoldExactlyThoseAddresses) {
  HMODULE winmm = GetModuleHandleA("WINMM.DLL");
  ASSERT_NE(winmm, nullptr);
  void* slots[kHookCount];
  Slots(slots);
  for (size_t i = 0; i < kHookCount; ++i) {
    const HOOKDESC& row = HookTable()[i];
    EXPECT_STREQ(row.szModule, "WINMM.DLL");
    EXPECT_EQ(row.pWinmm, reinterpret_cast<void*>(GetProcAddress(winmm, row.szFunction))) << row.szFunction;
    EXPECT_EQ(slots[i], row.pWinmm) << row.szFunction;
  }
  EXPECT_STREQ(HookRowOf(kHookOpen).szFunction, "waveOutOpen");
  EXPECT_STREQ(HookRowOf(kHookGetErrorTextA).szFunction, "waveOutGetErrorTextA");
}

TEST_F(ProbeModule, InstallRedirectsEverySlotAndRemovePutsWinmmBack) {
  const UINT realCount = waveOutGetNumDevs();
  ASSERT_TRUE(InstallHooks(kProbe));
  void* slots[kHookCount];
  Slots(slots);
  for (size_t i = 0; i < kHookCount; ++i)
    EXPECT_EQ(slots[i], HookTable()[i].pReplacement) << HookTable()[i].szFunction;
  // The module's own calls now reach the plug-in; the plug-in's own calls still reach winmm.
  EXPECT_EQ(numDevs_(), realCount != 0 ? realCount : 1u);
  EXPECT_EQ(waveOutGetNumDevs(), realCount);

  RemoveHooks(kProbe);
  Slots(slots);
  for (size_t i = 0; i < kHookCount; ++i)
    EXPECT_EQ(slots[i], HookTable()[i].pWinmm) << HookTable()[i].szFunction;
  EXPECT_EQ(numDevs_(), realCount);
}

TEST_F(ProbeModule, InstallingTwiceFindsNothingToPatchAndFails) {
  ASSERT_TRUE(InstallHooks(kProbe));
  EXPECT_EQ(PatchImports(HookRowOf(kHookOpen), module_, false), 0);
  EXPECT_FALSE(InstallHooks(kProbe));
  void* slots[kHookCount];
  Slots(slots);
  for (size_t i = 0; i < kHookCount; ++i) EXPECT_EQ(slots[i], HookTable()[i].pReplacement);
}

TEST(InstallHooks, FailsWhenTheAudioModuleIsNotLoaded) {
  EXPECT_FALSE(InstallHooks(L"DSCL97.dll"));
  RemoveHooks(L"DSCL97.dll");  // nothing to do, nothing happens
  EXPECT_EQ(GetModuleHandleW(L"DSCL97.dll"), nullptr);
}

// The audio module lacks one of waveOutOpen, waveOutClose and waveOutWrite: the install fails, having
// patched the others, and the removal that start-up then makes leaves no slot pointing into the
// plug-in (which the loader is about to unload).
TEST(InstallHooks, EachRequiredImportIsNeededAndAFailedInstallIsUndoneCompletely) {
  for (const wchar_t* name : {L"plugcore_waveprobe_noopen.dll", L"plugcore_waveprobe_noclose.dll",
                              L"plugcore_waveprobe_nowrite.dll"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr) << GetLastError();
    auto slotsOf =
        reinterpret_cast<ProbeSlotsFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProbeSlots")));
    ASSERT_NE(slotsOf, nullptr);
    EXPECT_FALSE(InstallHooks(name));
    void* slots[kHookCount];
    slotsOf(slots);
    EXPECT_EQ(slots[kHookGetNumDevs], HookRowOf(kHookGetNumDevs).pReplacement);  // the rest was patched
    RemoveHooks(name);
    slotsOf(slots);
    for (size_t i = 0; i < kHookCount; ++i) {
      if (slots[i] != nullptr) {
        EXPECT_EQ(slots[i], HookTable()[i].pWinmm) << HookTable()[i].szFunction;
      }
    }
    FreeLibrary(module);
  }
}

// A hand-made image: headers, an import directory with descriptors for another module and for a
// lower-case "winmm.dll" whose slots hold waveOutOpen, waveOutWrite twice and a foreign address.
class HandMadeImage : public testing::Test {
 protected:
  static constexpr DWORD kImportRva = 0x1000, kNamesRva = 0x1200, kOtherSlotsRva = 0x1400,
                         kWinmmSlotsRva = 0x1500;

  void SetUp() override {
    base_ = static_cast<BYTE*>(VirtualAlloc(nullptr, 0x2000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base_, nullptr);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base_);
    dos->e_magic = IMAGE_DOS_SIGNATURE;
    dos->e_lfanew = 0x80;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base_ + 0x80);
    nt->Signature = IMAGE_NT_SIGNATURE;
    nt->OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {kImportRva,
                                                                      3 * sizeof(IMAGE_IMPORT_DESCRIPTOR)};
    std::strcpy(reinterpret_cast<char*>(base_ + kNamesRva), "KERNEL32.dll");
    std::strcpy(reinterpret_cast<char*>(base_ + kNamesRva + 0x20), "winmm.dll");
    auto* descriptors = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base_ + kImportRva);
    descriptors[0].Name = kNamesRva;
    descriptors[0].FirstThunk = kOtherSlotsRva;
    descriptors[1].Name = kNamesRva + 0x20;
    descriptors[1].FirstThunk = kWinmmSlotsRva;
    Other()[0] = Address(HookRowOf(kHookOpen).pWinmm);  // same address, other module: not ours
    Winmm()[0] = Address(HookRowOf(kHookOpen).pWinmm);
    Winmm()[1] = Address(HookRowOf(kHookWrite).pWinmm);
    Winmm()[2] = 0x12345678;  // redirected by someone else
    Winmm()[3] = Address(HookRowOf(kHookWrite).pWinmm);
  }
  void TearDown() override { VirtualFree(base_, 0, MEM_RELEASE); }

  static ULONG_PTR Address(void* p) { return reinterpret_cast<ULONG_PTR>(p); }
  ULONG_PTR* Other() { return reinterpret_cast<ULONG_PTR*>(base_ + kOtherSlotsRva); }
  ULONG_PTR* Winmm() { return reinterpret_cast<ULONG_PTR*>(base_ + kWinmmSlotsRva); }

  BYTE* base_ = nullptr;
};

TEST_F(HandMadeImage, LowerCaseModuleNameAndASlotListedTwice) {
  const HOOKDESC& open = HookRowOf(kHookOpen);
  const HOOKDESC& write = HookRowOf(kHookWrite);
  EXPECT_NE(PatchImports(open, base_, false), 0);
  EXPECT_NE(PatchImports(write, base_, false), 0);
  EXPECT_EQ(Winmm()[0], Address(open.pReplacement));
  EXPECT_EQ(Winmm()[1], Address(write.pReplacement));
  EXPECT_EQ(Winmm()[2], 0x12345678u);
  EXPECT_EQ(Winmm()[3], Address(write.pReplacement));
  EXPECT_EQ(Other()[0], Address(open.pWinmm));
  EXPECT_EQ(PatchImports(HookRowOf(kHookGetPitch), base_, false), 0);  // not imported

  EXPECT_NE(PatchImports(write, base_, true), 0);
  EXPECT_EQ(Winmm()[1], Address(write.pWinmm));
  EXPECT_EQ(Winmm()[3], Address(write.pWinmm));
  EXPECT_EQ(Winmm()[0], Address(open.pReplacement));  // only the row asked for
  EXPECT_EQ(PatchImports(write, base_, true), 0);     // nothing left to restore
}

TEST_F(HandMadeImage, NoImportDirectoryPatchesNothing) {
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base_ + 0x80);
  nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {0, 0};
  for (size_t i = 0; i < kHookCount; ++i) {
    EXPECT_EQ(PatchImports(HookTable()[i], base_, false), 0);
    EXPECT_EQ(PatchImports(HookTable()[i], base_, true), 0);
  }
  EXPECT_EQ(Winmm()[0], Address(HookRowOf(kHookOpen).pWinmm));
}

// What the replacements answer while the virtual device does not exist.
TEST(Replacements, DeviceCountCapabilitiesAndErrorTexts) {
  ASSERT_EQ(waveOutGetNumDevs(), 0u) << "these tests expect Wine without a sound device";
  EXPECT_EQ(HookedWaveOutGetNumDevs(), 1u);

  WAVEOUTCAPSW w;
  std::memset(&w, 0xEE, sizeof w);
  ASSERT_EQ(HookedWaveOutGetDevCapsW(0, &w, sizeof w), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_STREQ(w.szPname, L"ReWire Master Track");
  EXPECT_EQ(w.dwFormats, 0x88800u);
  EXPECT_EQ(w.wChannels, 2);
  EXPECT_EQ(w.dwSupport, 0x20u);
  EXPECT_EQ(w.wMid, 0);
  EXPECT_EQ(w.vDriverVersion, 0u);
  EXPECT_EQ(sizeof w, 84u);

  WAVEOUTCAPSA a;
  std::memset(&a, 0xEE, sizeof a);
  ASSERT_EQ(HookedWaveOutGetDevCapsA(0, &a, 12), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(std::string(a.szPname, 4), "ReWi");  // only 12 bytes copied
  EXPECT_EQ(static_cast<unsigned char>(a.szPname[4]), 0xEE);
  ASSERT_EQ(HookedWaveOutGetDevCapsA(0, &a, sizeof a), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_STREQ(a.szPname, "ReWire Master Track");
  EXPECT_EQ(a.dwFormats, 0x88800u);
  EXPECT_EQ(sizeof a, 52u);
  // Another id than 0 asks the real device and its failure comes back unchanged.
  EXPECT_EQ(HookedWaveOutGetDevCapsW(1, &w, sizeof w), waveOutGetDevCapsW(1, &w, sizeof w));
  EXPECT_NE(HookedWaveOutGetDevCapsW(1, &w, sizeof w), static_cast<MMRESULT>(MMSYSERR_NOERROR));

  // Code 32's text comes from this module's string table; 37 has no text here, so winmm answers.
  wchar_t text[128];
  ASSERT_EQ(HookedWaveOutGetErrorTextW(32, text, 128), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_STREQ(text, L"probe text for code 32");
  char narrow[128];
  ASSERT_EQ(HookedWaveOutGetErrorTextA(32, narrow, 128), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_STREQ(narrow, "probe text for code 32");
  wchar_t real[128];
  EXPECT_EQ(HookedWaveOutGetErrorTextW(37, text, 128), waveOutGetErrorTextW(37, real, 128));
  EXPECT_EQ(HookedWaveOutGetErrorTextW(MMSYSERR_NOMEM, text, 128),
            waveOutGetErrorTextW(MMSYSERR_NOMEM, real, 128));
  EXPECT_STREQ(text, real);
}

TEST(Replacements, CallsOnHandlesGoToWinmm) {
  // No handle is the virtual device's: an invalid handle gets winmm's own answer.
  HWAVEOUT bogus = reinterpret_cast<HWAVEOUT>(static_cast<ULONG_PTR>(0x4321));
  EXPECT_EQ(HookedWaveOutClose(bogus), waveOutClose(bogus));
  EXPECT_EQ(HookedWaveOutReset(bogus), waveOutReset(bogus));
  DWORD volume = 0;
  EXPECT_EQ(HookedWaveOutGetVolume(bogus, &volume), waveOutGetVolume(bogus, &volume));
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0};
  HWAVEOUT h = nullptr;
  EXPECT_EQ(HookedWaveOutOpen(&h, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL),
            waveOutOpen(&h, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL));
}

}  // namespace
}  // namespace q3t::plugin
