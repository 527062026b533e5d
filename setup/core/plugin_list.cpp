/*
 * Updates the plug-in list inside its own buffer in a single forward pass. A line is a key, '='
 * and records ended by ';', each made of fields ended by '~'. Field edits are made as they are
 * met, while a removal is only noted and carried out once the record's end is known. Each
 * insertion or cut moves the tail together with its terminator and then corrects len and the scan
 * position, on which the rest of the pass relies.
 */
#include "setup/core/plugin_list.h"

#include <cstring>

#include "setup/core/setup_rules.h"

namespace q3t::setup {

namespace {

constexpr char16_t Lower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Whether the n characters at text[at] equal pattern, case-insensitively, all before `end`.
template <size_t N>
bool Matches(const char16_t* text, size_t at, size_t end, const char16_t (&pattern)[N]) {
  constexpr size_t n = N - 1;
  if (at + n > end) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(text[at + i]) != Lower(pattern[i])) return false;
  return true;
}

template <size_t N>
constexpr size_t Len(const char16_t (&)[N]) {
  return N - 1;
}

constexpr char16_t kPluginInfo[] = u"PLUGIN_INFO=";
constexpr char16_t kUnusedInfo[] = u"UNUSED_INFO=";
constexpr char16_t kAvailable[] = u"PluginAvailable=";
// The closing '~' is part of the pattern, so a longer file name does not match. Patterns of this
// kind are compared up to len, since a field's end stops before its '~'.
constexpr char16_t kFileName[] = u"FileName=q3tVst.dll~";
constexpr char16_t kVersion[] = u"PluginVersion=";
constexpr char16_t kOldName[] = u"PluginName=Q3Tavo (Vocaloid Synchronizer)~";
constexpr char16_t kGenerationName[] = u"Q3Tavo (Vocaloid3 Synchronizer)";
constexpr char16_t kNumberedName[] = u"PluginName=Q3Tavo (Vocaloid3 Synchronizer)~";
constexpr char16_t kSiblingName[] = u"PluginName=Q3Tavo ReWire Synchronizer~";
constexpr size_t kNameKey = 11;  // "PluginName="

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The decimal number at text[at..end): leading blanks and a sign, digits up to the first other
// character; saturates instead of overflowing.
long long ReadNumber(const char16_t* text, size_t at, size_t end) {
  while (at < end && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < end && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  long long value = 0;
  // Once the value reaches 1,000,000,000 further digits are skipped, so a long non-zero number
  // cannot wrap round to 0, the one value the caller tests for.
  for (; at < end && IsDigit(text[at]); ++at)
    if (value < 1000000000LL) value = value * 10 + (text[at] - u'0');
  return negative ? -value : value;
}

enum class Line { Other, Listed, Unused };

}  // namespace

bool EditPluginListText(char16_t* t, size_t& len, size_t capacity, const PluginListEdit& edit) {
  if (t == nullptr || capacity == 0) return false;
  // One unit is kept for the terminator, so a length at or above capacity shortens the text; this
  // alone is not reported as a change.
  if (len >= capacity) len = capacity - 1;
  t[len] = 0;
  bool changed = false;
  const unsigned digits = PluginListVersion(edit.fileVersion);
  size_t pos = 0;
  for (;;) {
    while (pos < len && (IsBlank(t[pos]) || IsLineEnd(t[pos]))) ++pos;
    if (pos >= len) break;
    const size_t keyStart = pos;
    // The key runs to the next '=' across line ends: a line without '=' joins the next line's key.
    while (pos < len && t[pos] != u'=') ++pos;
    if (pos >= len) break;
    ++pos;
    Line line = Line::Other;
    if (Matches(t, keyStart, len, kPluginInfo))
      line = Line::Listed;
    else if (Matches(t, keyStart, len, kUnusedInfo))
      line = Line::Unused;
    // Starts at 0, so a matching FileName field met before any PluginAvailable field of the line
    // marks its record for removal.
    long long available = 0;
    while (pos < len && IsBlank(t[pos])) ++pos;
    if (pos >= len) break;

    while (pos < len && !IsLineEnd(t[pos])) {
      const size_t recordStart = pos;
      bool fileNameSeen = false;
      bool remove = false;
      while (pos < len && !IsLineEnd(t[pos]) && t[pos] != u';') {
        while (pos < len && IsBlank(t[pos])) ++pos;
        if (pos >= len) break;
        if (line == Line::Other) {
          while (pos < len && !IsLineEnd(t[pos]) && t[pos] != u';') ++pos;
          continue;
        }
        const size_t field = pos;
        size_t end = pos;
        while (end < len && t[end] != u'~' && t[end] != u';' && !IsLineEnd(t[end])) ++end;
        if (end >= len) {  // a field that runs to the end of the text is not examined
          pos = end;
          break;
        }
        if (Matches(t, field, end, kAvailable)) available = ReadNumber(t, field + Len(kAvailable), end);
        if (Matches(t, field, len, kFileName)) {
          if (line == Line::Unused) {
            remove = true;
          } else {
            fileNameSeen = true;
            if (available == 0) remove = true;
          }
        } else if (Matches(t, field, end, kVersion)) {
          const size_t d = field + Len(kVersion);
          // The version is replaced only after the plug-in's FileName field in the same record,
          // and only when exactly four digits stand there, so the text keeps its length.
          if (fileNameSeen && d + 4 <= end && IsDigit(t[d]) && IsDigit(t[d + 1]) && IsDigit(t[d + 2]) &&
              IsDigit(t[d + 3]) && (d + 4 == end || !IsDigit(t[d + 4]))) {
            // Only a different version counts as a change: a list already up to date is not rewritten,
            // so its backup keeps the list as it was before the first update.
            unsigned v = digits;
            // Fills the digits from the right: for 1234, place 3 gets '4' and v becomes 123, and
            // so on down to '1' in place 0. Smaller numbers get leading zeros.
            for (int i = 3; i >= 0; --i, v /= 10) {
              const auto digit = static_cast<char16_t>(u'0' + v % 10);
              if (t[d + static_cast<size_t>(i)] != digit) changed = true;
              t[d + static_cast<size_t>(i)] = digit;
            }
          }
        } else if (Matches(t, field, len, kOldName)) {
          // The new name is one unit longer, so text and terminator together need len + 2 units;
          // without that room the old name stays.
          if (len + 2 <= capacity) {
            // Everything from the field's '~' on, terminator included, moves one place right.
            const size_t tilde = field + Len(kOldName) - 1;
            std::memmove(t + tilde + 1, t + tilde, (len + 1 - tilde) * sizeof(char16_t));
            std::memcpy(t + field + kNameKey, kGenerationName, Len(kGenerationName) * sizeof(char16_t));
            ++len;
            end = tilde + 1;
            changed = true;
          }
        }
        // Tested after the step above, so an old name that has just gained its digit is replaced
        // in the same pass. The field shrinks from 43 units to 38, counting the '~'.
        if (edit.siblingName && Matches(t, field, len, kNumberedName)) {
          const size_t from = field + Len(kNumberedName);
          const size_t to = field + Len(kSiblingName);
          std::memmove(t + to, t + from, (len + 1 - from) * sizeof(char16_t));
          std::memcpy(t + field, kSiblingName, Len(kSiblingName) * sizeof(char16_t));
          len -= from - to;
          end = to - 1;
          changed = true;
        }
        pos = end;
        if (pos < len && t[pos] == u'~') ++pos;
      }
      if (pos < len && t[pos] == u';') ++pos;
      if (remove) {
        // The record goes together with its ';'. The next record then begins at recordStart, so
        // the scan returns there to examine it.
        std::memmove(t + recordStart, t + pos, (len + 1 - pos) * sizeof(char16_t));
        len -= pos - recordStart;
        pos = recordStart;
        changed = true;
      }
    }
    while (pos < len && IsLineEnd(t[pos])) ++pos;
  }
  return changed;
}

}  // namespace q3t::setup
