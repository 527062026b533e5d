// A whole file's bytes as text, for tests that read what a module wrote (its debug log); empty when
// the file cannot be opened.
#pragma once

#include <cstdio>
#include <string>

inline std::string ReadWholeFile(const std::wstring& path) {
  std::fflush(nullptr);  // the C runtime's buffers are shared with the module under test
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return {};
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}
