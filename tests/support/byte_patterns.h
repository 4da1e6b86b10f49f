// Recognisable bytes for memory tests: a pattern that encodes a tag and
// each byte's offset, and checks of a store against it or against one value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

// The bytes of a file (or store) tagged tag encode the tag and their own offset.
inline uint8_t pattern(int tag, uint32_t offset) {
  return static_cast<uint8_t>(tag * 0x3B + (offset >> 8) * 0x11 + offset);
}

inline testing::AssertionResult holds_pattern(const uint8_t* at, int tag, uint32_t size, uint32_t from = 0) {
  for (uint32_t i = from; i < size; ++i)
    if (at[i] != pattern(tag, i))
      return testing::AssertionFailure() << "offset 0x" << std::hex << i << ": 0x" << int(at[i]) << " is not file "
                                         << std::dec << tag;
  return testing::AssertionSuccess();
}

inline testing::AssertionResult filled_with(const uint8_t* at, uint8_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i)
    if (at[i] != value)
      return testing::AssertionFailure() << "offset 0x" << std::hex << i << ": 0x" << int(at[i]) << " is not 0x"
                                         << int(value);
  return testing::AssertionSuccess();
}
