// The plug-in's messages as the user sees them, loaded from the real module's string table by the
// loader the message boxes use. Registered twice: once in English, once in Japanese.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "plugin/effect.h"
#include "plugin/startup_win32.h"
#include "plugin_host.h"

namespace q3t::plugin::test {
namespace {

struct Texts {
  std::wstring caption, text;
};

Texts Load(uint32_t id) {
  HMODULE module =
      LoadLibraryExW((ProgramFolder() + L"q3tVst.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(module, nullptr);
  wchar_t caption[kCaptionChars];
  wchar_t text[kMessageChars];
  EXPECT_TRUE(LoadPluginMessage(module, id, caption, text)) << id;
  FreeLibrary(module);
  return {caption, text};
}

TEST(PluginMessages, English) {
  const struct {
    uint32_t id;
    const wchar_t* text;
  } cases[] = {
      {kMsgHooksFailed, L"Failed to intervene in VOCALOID Editor."},
      {kMsgEditorTooOld,
       L"This version of VOCALOID Editor is not supported. Please update VOCALOID Editor to newer than "
       L"version "
       L"3.0.3.0."},
      // The virtual wave-out device's own result codes 32 and 37 to 40.
      {106,
       L"Audio format must be [16bit,Stereo]. Select [16bit,Stereo] at the audio setting page of the "
       L"VOCALOID "
       L"editor."},
      {108,
       L"The sampling frequency of the ReWire side is 44100Hz. Please change the sampling frequency at the "
       L"audio "
       L"setting page of the VOCALOID editor."},
      {111, L"The sampling frequency is different between VOCALOID and ReWire. Please use same frequency."},
      {kMsgOtherEditorLinked,
       L"Another VOCALOID Editor is already linked to the ReWire host. This editor plays through its own "
       L"audio device and is not synchronised. To link this editor, close the other one, then insert "
       L"Q3Tavo ReWire Synchronizer again."},
  };
  for (const auto& c : cases) {
    const Texts t = Load(c.id);
    EXPECT_EQ(t.caption, L"Q3Tavo ReWire Synchronizer");
    EXPECT_EQ(t.text, c.text);
  }
}

TEST(PluginMessages, Japanese) {
  const Texts hooks = Load(kMsgHooksFailed);
  EXPECT_EQ(hooks.caption, L"Q3Tavo ReWire Synchronizer");
  EXPECT_EQ(hooks.text,
            L"VOCALOID Editor \u3078\u306E\u4ECB\u5165\u306B\u5931\u6557\u3057\u307E\u3057\u305F\u3002");
  const Texts old = Load(kMsgEditorTooOld);
  // The Japanese warning names the version and adds that synchronised playback may not work.
  EXPECT_NE(old.text.find(L"3.0.3.0"), std::wstring::npos);
  EXPECT_NE(old.text.find(L"\u540C\u671F\u518D\u751F"), std::wstring::npos);  // "synchronised playback"
  EXPECT_EQ(old.text.find(L"This version"), std::wstring::npos);
  // Every id of the English table has a Japanese text of its own.
  for (uint32_t id : {106u, 108u, 109u, 110u, 111u, 112u, 114u, kMsgOtherEditorLinked}) {
    const Texts t = Load(id);
    bool japanese = false;
    for (wchar_t ch : t.text) japanese |= ch >= 0x3000;
    EXPECT_TRUE(japanese) << id;
  }
}

DWORD WINAPI EndAtOnce(void*) { return 0; }

// The first periodic GUI step reaps the finished GUI hop thread; later steps find nothing to do.
TEST(GuiSteps, PeriodicStepReapsTheHopThreadOnce) {
  PluginState& state = ThePluginState();
  HANDLE thread = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  HANDLE observer = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &observer, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  state.hGuiHopThread = thread;
  state.bReapPending = 1;
  FirstGuiStep();
  EXPECT_EQ(state.hGuiHopThread, thread);
  PeriodicGuiStep();
  EXPECT_EQ(state.bReapPending, 0);
  EXPECT_EQ(state.hGuiHopThread, nullptr);
  EXPECT_EQ(WaitForSingleObject(observer, 0), WAIT_OBJECT_0);  // waited for the thread to end
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(thread, &flags));  // and closed its handle
  PeriodicGuiStep();
  EXPECT_EQ(state.hGuiHopThread, nullptr);
  CloseHandle(observer);
}

}  // namespace
}  // namespace q3t::plugin::test
