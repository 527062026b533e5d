// One JSON object per line for the mixer's log: built field by field, no allocation beyond the
// string. Portable.
#pragma once

#include <cstdint>
#include <string>

namespace q3t::mixer {

class JsonLine {
 public:
  explicit JsonLine(const char* kind) { Text("t", kind); }
  JsonLine& Text(const char* key, const std::string& value);
  JsonLine& Number(const char* key, int64_t value);
  JsonLine& Bool(const char* key, bool value);
  JsonLine& Raw(const char* key, const std::string& json);  // value already JSON
  std::string Finish() const { return body_ + "}\n"; }

 private:
  void Key(const char* key);
  std::string body_ = "{";
};

// JSON string literal of arbitrary bytes (bytes above 0x7F are taken as Latin-1).
std::string JsonString(const std::string& s);

}  // namespace q3t::mixer
