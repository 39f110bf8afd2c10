// Bytes written into a test as hex text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.hpp"

namespace brisvane {

// The bytes of `text`; a text that is not hex fails the test and gives none.
inline std::vector<uint8_t> unhex(std::string_view text) {
    const auto decoded = hex_decode(text);
    EXPECT_TRUE(decoded) << text;
    return decoded ? std::vector<uint8_t>(decoded->begin(), decoded->end()) : std::vector<uint8_t>{};
}

}  // namespace brisvane
