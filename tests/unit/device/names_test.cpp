// Device names, bus names and the device-information record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/core/device_names.h"

namespace q3t::device {
namespace {

// The first digit found anywhere in the name decides, so in Q3Tavo64.dll the 3 wins over the 6 and
// the 4. A name without a digit, the empty one included, gives 3, while a digit 0 is taken as it
// stands and does not fall back to that default.
TEST(DeviceNames, GenerationIsTheFirstDigitOfTheFileName) {
  struct Case {
    const wchar_t* name;
    uint32_t generation;
  };
  const Case cases[] = {{L"Q3Tavo64.dll", 3}, {L"Q4Tavo32.dll", 4}, {L"Q0Tavo64.dll", 0},
                        {L"Tavo.dll", 3},     {L"q9x1.dll", 9},     {L"", 3}};
  for (const Case& c : cases) EXPECT_EQ(GenerationFromFileName(c.name), c.generation);
}

TEST(DeviceNames, AllBusAndBusDevicesAreNamedByGenerationAndBus) {
  struct Case {
    uint32_t generation;
    uint32_t index;
    const char* name;
  };
  // The number in parentheses is the index padded to two digits, the one after Bus- is not: index
  // 5 gives 05 and Bus-5. Index 17 has neither. The generation changes only the digit before the
  // parentheses.
  const Case cases[] = {{3, 17, "Vocaloid3 (Q3Tavo)"},          {3, 0, "Vocaloid3 (Q3Tavo00) Master Bus"},
                        {3, 5, "Vocaloid3 (Q3Tavo05) Bus-5"},   {3, 12, "Vocaloid3 (Q3Tavo12) Bus-12"},
                        {4, 16, "Vocaloid4 (Q3Tavo16) Bus-16"}, {4, 17, "Vocaloid4 (Q3Tavo)"}};
  for (const Case& c : cases) {
    DeviceNames names;
    BuildDeviceNames(c.generation, names);
    // The longest name here, that of index 0, has 31 characters and with its closing zero fills
    // this array exactly.
    char name[32];
    DeviceName(names, c.index, name);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(DeviceInfo, AllBusDeviceListsSeventeenStereoPairs) {
  DeviceNames names;
  BuildDeviceNames(3, names);
  rw::DeviceInfo info;
  BuildDeviceInfo(names, kAllBusDevice, info);
  EXPECT_EQ(info.size, 8288);
  EXPECT_STREQ(info.name, "Vocaloid3 (Q3Tavo)");
  EXPECT_EQ(info.channelCount, 34);
  EXPECT_STREQ(info.channelNames[0], "Master Bus-L");
  EXPECT_STREQ(info.channelNames[1], "Master Bus-R");
  EXPECT_STREQ(info.channelNames[2], "Bus-1-L");
  // Pair n sits at channels 2n and 2n + 1, so bus 16 has 32 and 33, and the name after it is
  // empty.
  EXPECT_STREQ(info.channelNames[33], "Bus-16-R");
  EXPECT_EQ(info.channelNames[34][0], 0);
  EXPECT_EQ(info.defaultChannels[0], 3u);
  // One bit for each stereo pair: 17 pairs set the low 17 bits, and nothing spills into the second
  // word.
  EXPECT_EQ(info.stereoPairs[0], 0x1FFFFu);
  EXPECT_EQ(info.stereoPairs[1], 0u);
  EXPECT_EQ(info.maxEventOutputBufferSize, 16);
  EXPECT_EQ(info.version, 1000000);
}

TEST(DeviceInfo, BusDeviceListsOnePair) {
  DeviceNames names;
  BuildDeviceNames(3, names);
  rw::DeviceInfo info;
  BuildDeviceInfo(names, 0, info);
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_STREQ(info.channelNames[0], "Master Bus-L");
  EXPECT_STREQ(info.channelNames[1], "Master Bus-R");
  EXPECT_EQ(info.channelNames[2][0], 0);
  EXPECT_EQ(info.stereoPairs[0], 1u);
  EXPECT_EQ(info.defaultChannels[0], 3u);
}

TEST(DeviceInfo, CopyIsLimitedByTheSizeTheCallerStates) {
  DeviceNames names;
  BuildDeviceNames(3, names);
  struct Case {
    int32_t stated;
    size_t written;
  };
  // The caller's size caps the copy, a negative one copies nothing, and one beyond the record
  // still copies only its 8288 bytes.
  const Case cases[] = {{100, 100}, {0, 0}, {-5, 0}, {8288, 8288}, {100000, 8288}};
  for (const Case& c : cases) {
    // Longer than the record, so that a copy running past its end would land inside the buffer and
    // be seen.
    std::vector<uint8_t> buffer(9000, 0xCC);
    std::memcpy(buffer.data(), &c.stated, 4);
    const std::vector<uint8_t> original = buffer;
    CopyDeviceInfo(names, kAllBusDevice, reinterpret_cast<rw::DeviceInfo*>(buffer.data()));
    EXPECT_TRUE(std::equal(buffer.begin() + static_cast<ptrdiff_t>(c.written), buffer.end(),
                           original.begin() + static_cast<ptrdiff_t>(c.written)))
        << c.stated;
    // Once four bytes are copied the size field itself is overwritten: a caller that stated 100
    // reads back 8288.
    if (c.written >= 4) {
      int32_t size;
      std::memcpy(&size, buffer.data(), 4);
      EXPECT_EQ(size, 8288) << c.stated;
      EXPECT_NE(buffer[c.written - 1], 0xCC) << c.stated;
    }
  }
}

}  // namespace
}  // namespace q3t::device
