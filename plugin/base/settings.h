// The plug-in's options: numbered items stored per user as REG_DWORD values named by the item
// number in four upper-case hex digits, their defaults, the values derived from them, and the rules
// for reading the editor's own decimal-text values. Portable: the registry is reached through
// SettingsStore (plugin/base/win32/settings_registry.h holds the registry shell).
#pragma once

#include <cstdint>

namespace q3t::plugin {

// The one place of the plug-in's own registry key (under HKEY_CURRENT_USER).
inline constexpr wchar_t kSettingsKey[] = L"Software\\Q3TavoReWireSynchronizer";

enum SettingItem : uint32_t {
  kItemFollowMixer = 0,         // the editor follows the mixer's transport
  kItemStartMixer = 1,          // start the mixer when the editor starts playing
  kItemStopMixer = 2,           // stop the mixer when the editor stops
  kItemLocateOnJump = 3,        // locate the mixer when the editor jumps during play
  kItemLocateWhileStopped = 4,  // locate the mixer when the editor moves while stopped
  kItemDebugLog = 6,            // write the debug log
  kItemRenderDetect = 7,        // automatic rendering detection in the device
  kItemPrecursorMs = 8,         // precursor time; 0 = default
  kItemRenderWindowMs = 12,     // rendering detection window; 0 = automatic
  kItemRenderAmountMs = 16,     // mixer audio within the window; 0 = automatic
};

inline constexpr uint32_t kDefaultPrecursorMs = 100;
inline constexpr uint32_t kMaxPrecursorMs = 1000;
inline constexpr uint16_t kRenderDetectOff = 0;
inline constexpr uint16_t kRenderDetectAutomatic = 0xFFFF;

// The value name of an item: "%04X" (item 12 gives "000C").
void SettingValueName(uint32_t item, wchar_t (&name)[5]) noexcept;

// The process-wide record: items exactly as stored (flags as 0/1 bytes, numbers unranged) plus the
// derived precursor.
struct PluginSettings {
  uint8_t bFollowMixer;
  uint8_t bStartMixer;
  uint8_t bStopMixer;
  uint8_t bLocateOnJump;
  uint8_t bLocateWhileStopped;
  uint8_t bDebugLog;
  uint8_t bRenderDetect;
  uint32_t nPrecursorItem;   // item 8 as stored
  uint32_t nRenderWindowMs;  // item 12 as stored
  uint32_t nRenderAmountMs;  // item 16 as stored
  uint32_t nPrecursorMs;     // derived from item 8
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored number, or `defaultValue` when the key or value is missing or not 4 bytes long.
  virtual uint32_t Read(uint32_t item, uint32_t defaultValue) noexcept = 0;
  virtual bool Write(uint32_t item, uint32_t value) noexcept = 0;
};

// Reads every item with its default and derives nPrecursorMs (does not start the debug log).
void LoadSettings(SettingsStore& store, PluginSettings& out) noexcept;
// Writes every item (flags as 0/1); results are ignored, as the dialog ignores them.
void SaveSettings(SettingsStore& store, const PluginSettings& settings) noexcept;

// Item 8 when it lies in 1..1000, else 100.
uint32_t PrecursorMs(uint32_t precursorItem) noexcept;
// 0 when detection is off; with both times non-zero low byte = ceil(window/10), high byte =
// ceil(amount/10), each cut to 8 bits; otherwise 0xFFFF (automatic).
uint16_t RenderDetectWord(const PluginSettings& settings) noexcept;

// ---------------------------------------------------------------- the editor's decimal values
inline constexpr uint32_t kEditorValueBufferBytes = 30;
inline constexpr uint32_t kEditorValueMinBytes = 6;

inline constexpr uint32_t kPlayWaitMin = 10, kPlayWaitMax = 2000, kPlayWaitDefault = 200;
inline constexpr uint32_t kSampleRateMin = 1000, kSampleRateMax = 192000, kSampleRateDefault = 44100;

// Decimal integer as the C runtime's wide atoi reads it: leading blanks, an optional sign, digits
// up to the first non-digit; no digits give 0. Saturates instead of overflowing.
int64_t ParseEditorDecimal(const char16_t* text) noexcept;

// The rule for one editor value. `buffer` holds the UTF-16 text the registry query returned (`returnedBytes`
// of it, at most kEditorValueBufferBytes); `queried` says the query succeeded. The value is taken
// only when at least 6 bytes came back; the text is cut at the last whole character; a number
// outside lo..hi, or a value not taken, gives `fallback`.
uint32_t EditorDecimalValue(bool queried, const void* buffer, uint32_t returnedBytes, uint32_t lo,
                            uint32_t hi, uint32_t fallback) noexcept;

}  // namespace q3t::plugin
