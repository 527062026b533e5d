// The Wine harness itself: a private prefix, named objects shared within it, and no display unless
// a test asks for one.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/linkblock.h"

TEST(WineHarness, NamedSectionOfLinkBlockSizeIsZeroFilledAndShared) {
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                q3t::kLinkBlockSize, L"q3t-harness-section");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                q3t::kLinkBlockSize, L"q3t-harness-section");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  auto* va = static_cast<uint8_t*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, q3t::kLinkBlockSize));
  auto* vb = static_cast<uint8_t*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, q3t::kLinkBlockSize));
  ASSERT_NE(va, nullptr);
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(va[q3t::kLinkBlockSize - 1], 0);
  va[q3t::kLinkBlockSize - 1] = 0x5a;
  EXPECT_EQ(vb[q3t::kLinkBlockSize - 1], 0x5a);
  UnmapViewOfFile(va);
  UnmapViewOfFile(vb);
  CloseHandle(a);
  CloseHandle(b);
}

// A case that skips itself (here only when the harness check below asks it to) must show: ctest
// then reports the whole program as skipped instead of passed.
TEST(WineHarness, SkipsOnlyWhenAsked) {
  if (GetEnvironmentVariableW(L"Q3T_HARNESS_SKIP", nullptr, 0) != 0) GTEST_SKIP() << "asked to skip";
  SUCCEED();
}
