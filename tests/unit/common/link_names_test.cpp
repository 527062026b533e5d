/*
 * Checks that the names of the shared block, the mutex and both events take the generation as a
 * decimal suffix from 4 on, and none at 0 or 3.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/link_names.h"

namespace q3t {
namespace {

struct NameCase {
  uint32_t generation;
  const wchar_t* suffix;
};

TEST(LinkNames, GenerationSelectsSuffix) {
  // 3 and 4 sit on either side of the change. The last case is the largest uint32_t, whose ten
  // digits make the longest suffix.
  const NameCase cases[] = {{0, L""},  {3, L""},    {4, L"4"},
                            {9, L"9"}, {12, L"12"}, {4294967295u, L"4294967295"}};
  for (const NameCase& c : cases) {
    LinkNames names;
    BuildLinkNames(c.generation, names);
    const std::wstring suffix = c.suffix;
    EXPECT_EQ(std::wstring(names.szBlock), L"$SHM.Q3Tavo1.00@KeStRiN$" + suffix) << c.generation;
    EXPECT_EQ(std::wstring(names.szMutex), L"$MTX.Q3Tavo1.00@KeStRiN$" + suffix) << c.generation;
    EXPECT_EQ(std::wstring(names.szDeviceEvent), L"$EVT.Q3Tavo1.00@KeStRiN$" + suffix) << c.generation;
    EXPECT_EQ(std::wstring(names.szPlugInEvent), L"$EVT.Q3tVst1.00@KeStRiN$" + suffix) << c.generation;
  }
}

}  // namespace
}  // namespace q3t
