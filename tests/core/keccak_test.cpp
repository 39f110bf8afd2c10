/*
 * Tests keccak256 against published digests and checks that it uses the pre-standard Keccak
 * padding rather than SHA-3's. Two helpers turn hex input or plain text into bytes and return the
 * digest as lower-case hex for comparison.
 */
#include "keys/keccak.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace brisvane {
namespace {

// Inputs are written as hex so that the vectors can hold any byte values. A decode failure is
// reported together with the input that caused it.
std::string keccak_hex(std::string_view input_hex) {
    const auto input = hex_decode(input_hex);
    EXPECT_TRUE(input) << input_hex;
    return hex_encode(keccak256(*input));
}

std::string keccak_of_text(std::string_view text) {
    // Hashes the text's bytes in place through a uint8_t view. Only size() bytes are hashed, so no
    // terminating NUL is included.
    return hex_encode(keccak256({reinterpret_cast<const uint8_t *>(text.data()), text.size()}));
}

// The rate is 136 bytes: messages of 135, 136 and 148 bytes put the padding
// in the same byte, into a block of its own, and into a second block.
TEST(Keccak256, PublishedVectors) {
    struct Case { std::string_view input_hex, digest; };
    const Case cases[] = {
        {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"6b", "f3d0adcb6a1c70832365e9da0a6b2f5199422f6a53c67cfad171114e3442aa0f"},
        {"0a565975e5044d92", "4b9466bcec67148295a0f49b387341e9c1d4880d6007d8cb0a5a981276135333"},
        {"2f3fb9e6321405869ff0e6271369357ee08c9c27837fe300adf3766a61979591d64e7809627e8f026e762982df5f00bfeb9ce76f1c"
         "cb70c9bee6331f7dc8b15417295d7aa7ec7c1662a69842059901f136e96052b4d01b72b64f92331744872f6de4a915d0262b33ccc3"
         "75d25d77c3936023e514f30187a9501adc685e6497cc4841e119670d4d",
         "0484f02cc16415e7e9f28f95b6bb77209e1b25ec35015de84facbc8f9605b39e"},
        {"33d0c3052e3ac8c19beca6b0dfa73888f753655fb2c9f77e1238602c9f6d7ad33e3dd96c78a22e148ed4c46d7cfdf674505bd40325"
         "cb813804e264a450de778f1c50fc94f32aa881fe6def7b6ae6efbb42c3be678f40a09322053773e3af020000fe94f3283c7527aa64"
         "a2144b92cf8d568df4e6cd957af09ab1637e61667e616412558d4fcab4f9",
         "b30ad6fc320c0d70309dc39953895cb7cf3fbedec7d86a5f7aa9f2bb760f6dba"},
        {"cb41c192ecc53fa42c2b1f77d937bb63a7fc01bc33c179ad3b2ce7fe2d99b9f8db7a8bc740ca6c6cf68be4cfc39f336b9c3528d0f7"
         "a17d32cd6530fafee9f2d9647ea1a5480e123f99f60f5d9642c83278f0026f9280a15fe5d25ae4bc4dbe21cb5fc6146dd85307cf62"
         "6565a52d981d1e9a8db11b2e1101016be5bdb8a3de8403a598707deb784d4eddb2f30b4a102ae59ddb00",
         "d983cbb453c6f2e6c4578a47b5ffe0fcd5ab2dd0f7ec444a7ba47aac0d97d038"},
    };
    // The failure message gives the input length in bytes (half the hex length), so a failing case
    // at a block boundary is easy to pick out.
    for (const auto &c : cases) EXPECT_EQ(keccak_hex(c.input_hex), c.digest) << c.input_hex.size() / 2 << " bytes";
}

TEST(Keccak256, IsNotSha3) {
    // SHA3-256("abc") is 3a985da7...; the pre-standard padding gives this.
    EXPECT_EQ(keccak_of_text("abc"), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    // A second plain-text vector, which also crosses no block boundary, to pin the padding down
    // beyond a three-byte input.
    EXPECT_EQ(keccak_of_text("The quick brown fox jumps over the lazy dog"),
              "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15");
}

}  // namespace
}  // namespace brisvane
