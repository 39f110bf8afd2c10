#include "base/error.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace brisvane {
namespace {

TEST(Error, RendersOuterFirstJoinedByColon) {
    Error e = Error("inner").with_context("middle").with_context("outer");
    EXPECT_EQ(e.render(), "outer: middle: inner");
    EXPECT_EQ(e.outer(), "outer");
    EXPECT_EQ(Error("alone").render(), "alone");
}

TEST(Error, IoContextCarriesSystemText) {
    Error e = io_error_context(std::error_code(ENOENT, std::generic_category()),
                               "no wallet found at /x/vault.json");
    EXPECT_EQ(e.render(), "no wallet found at /x/vault.json: No such file or directory");
    EXPECT_EQ(e.io_code().value(), ENOENT);
}

TEST(DisplayText, ReplacesInvalidUtf8) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain/path", "plain/path"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                 // truncated sequence: one replacement
        {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong lead: two replacements
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) EXPECT_EQ(display_text(c.in), c.out) << c.in;
}

TEST(IsValidUtf8, AgreesWithDisplayText) {
    const std::string cases[] = {"", "plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "a\xFF",
                                 "\xE2\x82", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    const bool valid[] = {true, true, true, true, false, false, false, false, false};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(is_valid_utf8(cases[i]), valid[i]) << i;
        EXPECT_EQ(is_valid_utf8(cases[i]), display_text(cases[i]) == cases[i]) << i;
    }
}

TEST(SecretString, WipesInlineBufferOfMovedFromString) {
    SecretString a("short");
    SecretString b(std::move(a));
    EXPECT_EQ(b.view(), "short");
    for (size_t i = 0; i <= a.capacity(); ++i) EXPECT_EQ(a.data()[i], '\0');
}

TEST(WipeString, ClearsWholeBuffer) {
    std::string s(100, 'x');
    s.resize(10);
    const char *p = s.data();
    wipe_string(s);
    EXPECT_TRUE(s.empty());
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(p[i], '\0');
}

}  // namespace
}  // namespace brisvane
