#include "plugin/base/settings.h"

#include <cstring>

namespace q3t::plugin {

void SettingValueName(uint32_t item, wchar_t (&name)[5]) noexcept {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    name[i] = kHex[item & 0xFu];
    item >>= 4;
  }
  name[4] = L'\0';
}

uint32_t PrecursorMs(uint32_t precursorItem) noexcept {
  return precursorItem >= 1 && precursorItem <= kMaxPrecursorMs ? precursorItem : kDefaultPrecursorMs;
}

uint16_t RenderDetectWord(const PluginSettings& settings) noexcept {
  if (settings.bRenderDetect == 0) return kRenderDetectOff;
  if (settings.nRenderWindowMs == 0 || settings.nRenderAmountMs == 0) return kRenderDetectAutomatic;
  const uint32_t window = ((settings.nRenderWindowMs + 9u) / 10u) & 0xFFu;
  const uint32_t amount = ((settings.nRenderAmountMs + 9u) / 10u) & 0xFFu;
  return static_cast<uint16_t>(window | (amount << 8));
}

namespace {
uint8_t Flag(SettingsStore& store, uint32_t item, uint32_t defaultValue) noexcept {
  return store.Read(item, defaultValue) != 0 ? 1 : 0;
}
}  // namespace

void LoadSettings(SettingsStore& store, PluginSettings& out) noexcept {
  out = PluginSettings{};
  out.bFollowMixer = Flag(store, kItemFollowMixer, 1);
  out.bStartMixer = Flag(store, kItemStartMixer, 1);
  out.bStopMixer = Flag(store, kItemStopMixer, 1);
  out.bLocateOnJump = Flag(store, kItemLocateOnJump, 1);
  out.bLocateWhileStopped = Flag(store, kItemLocateWhileStopped, 1);
  out.bDebugLog = Flag(store, kItemDebugLog, 0);
  out.nPrecursorItem = store.Read(kItemPrecursorMs, 0);
  out.nPrecursorMs = PrecursorMs(out.nPrecursorItem);
  out.bRenderDetect = Flag(store, kItemRenderDetect, 0);
  out.nRenderWindowMs = store.Read(kItemRenderWindowMs, 0);
  out.nRenderAmountMs = store.Read(kItemRenderAmountMs, 0);
}

void SaveSettings(SettingsStore& store, const PluginSettings& settings) noexcept {
  store.Write(kItemFollowMixer, settings.bFollowMixer != 0);
  store.Write(kItemStartMixer, settings.bStartMixer != 0);
  store.Write(kItemStopMixer, settings.bStopMixer != 0);
  store.Write(kItemLocateOnJump, settings.bLocateOnJump != 0);
  store.Write(kItemLocateWhileStopped, settings.bLocateWhileStopped != 0);
  store.Write(kItemDebugLog, settings.bDebugLog != 0);
  store.Write(kItemRenderDetect, settings.bRenderDetect != 0);
  store.Write(kItemPrecursorMs, settings.nPrecursorItem);
  store.Write(kItemRenderWindowMs, settings.nRenderWindowMs);
  store.Write(kItemRenderAmountMs, settings.nRenderAmountMs);
}

int64_t ParseEditorDecimal(const char16_t* text) noexcept {
  const char16_t* p = text;
  while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f') ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') {
    negative = *p == u'-';
    ++p;
  }
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{1} << 40;  // far beyond every range; saturate there
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    if (value < kLimit) value = value * 10 + (*p - u'0');
  }
  return negative ? -value : value;
}

uint32_t EditorDecimalValue(bool queried, const void* buffer, uint32_t returnedBytes, uint32_t lo,
                            uint32_t hi, uint32_t fallback) noexcept {
  if (!queried || buffer == nullptr || returnedBytes < kEditorValueMinBytes) return fallback;
  if (returnedBytes > kEditorValueBufferBytes) returnedBytes = kEditorValueBufferBytes;
  char16_t text[kEditorValueBufferBytes / sizeof(char16_t) + 1];
  const size_t units = returnedBytes / sizeof(char16_t);
  std::memcpy(text, buffer, units * sizeof(char16_t));
  text[units] = u'\0';
  const int64_t value = ParseEditorDecimal(text);
  if (value < static_cast<int64_t>(lo) || value > static_cast<int64_t>(hi)) return fallback;
  return static_cast<uint32_t>(value);
}

}  // namespace q3t::plugin
