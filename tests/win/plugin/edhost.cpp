// A stand-in for the editor's executable, built under the editor's names with chosen product
// versions: it loads its audio module (unless told not to), then the plug-in, closing and recording
// any message box the plug-in shows, and writes what it saw to a result file (UTF-8 lines).
//   edhost <plug-in path> <audio module name or -> <result file>
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/link_names.h"
#include "interfaces/vst2/aeffect.h"
#include "plugin_host.h"

namespace {

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

bool SectionExists(const std::wstring& name) {
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace q3t::plugin::test;
  if (argc != 4) return 2;
  HMODULE audio = nullptr;
  if (std::wstring(argv[2]) != L"-") {
    audio = LoadLibraryW((ProgramFolder() + argv[2]).c_str());
    if (audio == nullptr) return 3;
  }
  HMODULE plugin = nullptr;
  std::vector<SeenBox> boxes;
  {
    MessageBoxWatcher watcher;
    plugin = LoadLibraryW(argv[1]);
    Sleep(50);
    boxes = watcher.Seen();
  }
  bool hooked = false;
  if (audio != nullptr) {
    auto slot = ProcAs<void* (*)()>(audio, "CurrentWaveOutOpen");
    hooked = slot != nullptr && slot() != ProcAs<void*>(GetModuleHandleW(L"winmm.dll"), "waveOutOpen");
  }
  const bool block3 = SectionExists(q3t::kLinkBlockBaseName);
  const bool block4 = SectionExists(std::wstring(q3t::kLinkBlockBaseName) + L"4");
  const bool block5 = SectionExists(std::wstring(q3t::kLinkBlockBaseName) + L"5");
  bool effect = false;
  char name[64] = {};
  if (plugin != nullptr) {
    auto entry = ProcAs<q3t::vst2::EntryProc>(plugin, "VSTPluginMain");
    if (q3t::vst2::AEffect* e = entry != nullptr ? entry(MinimalHost) : nullptr) {
      effect = true;
      e->dispatcher(e, q3t::vst2::effGetEffectName, 0, 0, name, 0.0f);
      e->dispatcher(e, q3t::vst2::effClose, 0, 0, nullptr, 0.0f);
    }
  }

  FILE* out = _wfopen(argv[3], L"wb");
  if (out == nullptr) return 4;
  std::fprintf(out, "loaded=%d\nhooked=%d\neffect=%d\nblock3=%d\nblock4=%d\nblock5=%d\nboxes=%u\n",
               plugin != nullptr, hooked, effect, block3, block4, block5,
               static_cast<unsigned>(boxes.size()));
  std::fprintf(out, "name=%s\n", name);
  for (const SeenBox& box : boxes) {
    std::fprintf(out, "caption=%s\ntext=%s\n", Utf8(box.caption).c_str(), Utf8(box.text).c_str());
  }
  std::fclose(out);
  return 0;
}
