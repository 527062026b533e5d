// Reads a fuzz input as little-endian 32-bit words; past its end the missing bytes read as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace q3t::fuzz {

struct InputReader {
  const uint8_t* p;
  size_t n;
  uint32_t U32() {
    uint32_t v = 0;
    const size_t k = n < 4 ? n : 4;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

}  // namespace q3t::fuzz
