/*
 * Checks the error and text helpers. Error chains render the outermost context first, and text
 * shown to the user is repaired or escaped so it cannot mislead a terminal. Symbol names lose
 * hidden characters and are cut to sixteen characters. Secret strings must leave no secret bytes
 * behind after a move, after growing out of the inline buffer, or after a wipe.
 */
#include "base/error.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

namespace brisvane {
namespace {

TEST(Error, RendersOuterFirstJoinedByColon) {
    // with_context wraps the existing error, so the last context added is rendered first and is
    // the one outer() returns.
    Error e = Error("inner").with_context("middle").with_context("outer");
    EXPECT_EQ(e.render(), "outer: middle: inner");
    EXPECT_EQ(e.outer(), "outer");
    EXPECT_EQ(Error("alone").render(), "alone");
}

TEST(Error, IoContextCarriesSystemText) {
    // The system's message for the code is appended after the context, and the code stays readable
    // through io_code().
    Error e = io_error_context(std::error_code(ENOENT, std::generic_category()),
                               "no wallet found at /x/vault.json");
    EXPECT_EQ(e.render(), "no wallet found at /x/vault.json: No such file or directory");
    EXPECT_EQ(e.io_code().value(), ENOENT);
}

TEST(DisplayText, ReplacesInvalidUtf8) {
    struct Case { std::string in, out; };
    // Each byte that cannot start or continue a valid sequence gets its own U+FFFD, while a valid
    // but cut-short prefix shares one. That is why E2 82 gives one replacement and E0 80 gives
    // two.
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

// A path named in a message stays on its line and cannot steer a terminal.
TEST(DisplayLine, WritesControlCharactersAsEscapes) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain/path caf\xC3\xA9", "plain/path caf\xC3\xA9"},
        {"line\nfeed", "line\\nfeed"},
        {"\r\t", "\\r\\t"},
        {"\x1b[2Jgone", "\\x1b[2Jgone"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"\x7f", "\\x7f"},
        {"\xC2\x9B" "31m", "\\u009b31m"},              // C1: a terminal's escape too
        {"\xC2\x85", "\\u0085"},                       // C1 next line
        {"\xC2\xA0", "\xC2\xA0"},                      // no control: kept
        {"back\\slash\\n", "back\\\\slash\\\\n"},      // no name reads as an escape
        {"bad\xFF\n", "bad\xEF\xBF\xBD\\n"},           // display_text first
    };
    for (const auto &c : cases) EXPECT_EQ(display_line(c.in), c.out) << display_line(c.in);
}

TEST(IsValidUtf8, AgreesWithDisplayText) {
    const std::string cases[] = {"", "plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "a\xFF",
                                 "\xE2\x82", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    // The two arrays run in parallel, index for index.
    const bool valid[] = {true, true, true, true, false, false, false, false, false};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(is_valid_utf8(cases[i]), valid[i]) << i;
        // A string is valid exactly when display_text leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(cases[i]), display_text(cases[i]) == cases[i]) << i;
    }
}

// Each UTF-8 sequence is one character; an ill-formed one too, as the one
// U+FFFD that shows it.
TEST(CountCharacters, CountsSequencesAndEachIllFormedOneOnce) {
    struct Case { std::string in; size_t count; };
    // Counts follow display_text's replacements: a cut-short prefix counts once, and each byte of
    // a surrogate counts separately.
    const Case cases[] = {
        {"", 0},
        {"password", 8},
        {"\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4", 8},  // two bytes each
        {"12\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
        {"a\xFF" "b", 3},
        {"\x80\x80", 2},          // lone continuation bytes
        {"\xE2\x82" "a", 2},      // cut short: the two bytes as one
        {"\xED\xA0\x80", 3},     // a surrogate, each byte
    };
    for (const auto &c : cases) EXPECT_EQ(count_characters(c.in), c.count) << c.in;
}

// A symbol that hides, reorders or breaks the text around it loses what does
// it (categories Cc and Cf); everything else stays, up to 16 characters.
TEST(CleanSymbol, DropsControlAndFormatCharactersThenKeepsSixteen) {
    const std::string rlo = "\xE2\x80\xAE", zwsp = "\xE2\x80\x8B", fffd = "\xEF\xBF\xBD";
    // Four hidden characters (an override, a zero-width space, a NUL and a newline) plus 996
    // letters make a thousand. Once the hidden ones are gone, the sixteen letters A to P remain.
    std::string thousand = rlo + zwsp + std::string(1, '\0') + "\n";
    for (int i = 0; i < 996; ++i) thousand += static_cast<char>('A' + i % 26);
    struct Case { std::string name, in, out; };
    // The limit counts characters after removal, not bytes, so two three-byte euro signs plus
    // fourteen letters fill the sixteen.
    const Case cases[] = {
        {"plain", "USDC", "USDC"},
        {"right-to-left override", rlo + "CDSU", "CDSU"},
        {"zero-width space", "US" + zwsp + "DC", "USDC"},
        {"NUL", std::string("US\0DC", 5), "USDC"},
        {"line break", "US\nDC\r", "USDC"},
        {"C1 control U+0085", "US\xC2\x85" "DC", "USDC"},
        {"isolates, marks, joiners, BOM, soft hyphen",
         "\xE2\x81\xA6U\xE2\x81\xA9S\xE2\x80\x8E" "D\xE2\x80\x8D\xEF\xBB\xBF" "C\xC2\xAD", "USDC"},
        {"a thousand characters, the first four hidden", thousand, "ABCDEFGHIJKLMNOP"},
        {"invalid UTF-8 becomes U+FFFD and stays", "\xFF" "A\xE2\x82", fffd + "A" + fffd},
        {"no-break space and line separator are not Cc or Cf", "A\xC2\xA0" "B\xE2\x80\xA8" "C",
         "A\xC2\xA0" "B\xE2\x80\xA8" "C"},
        {"multi-byte characters count once", "\xE2\x82\xAC\xE2\x82\xAC" "ABCDEFGHIJKLMNOPQ",
         "\xE2\x82\xAC\xE2\x82\xAC" "ABCDEFGHIJKLMN"},
        {"nothing but hidden characters", rlo + zwsp + "\t", ""},
        {"empty", "", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(clean_symbol(c.in), c.out) << c.name;
}

TEST(SecretString, WipesInlineBufferOfMovedFromString) {
    SecretString a("short");
    SecretString b(std::move(a));
    EXPECT_EQ(b.view(), "short");
    // The loop includes index capacity(), the terminator slot, so the whole inline buffer of the
    // moved-from string must read as zeros.
    for (size_t i = 0; i <= a.capacity(); ++i) EXPECT_EQ(a.data()[i], '\0');
}

TEST(SecretString, LeavesNothingInItsObjectAfterGrowingOutOfTheInlineBuffer) {
    // Placing the string in raw storage lets the test read the object's own bytes after the
    // destructor has run.
    alignas(SecretString) unsigned char place[sizeof(SecretString)];
    auto *s = new (place) SecretString("pass-word-1234");  // fits inline
    s->append(" and then more than the inline buffer holds");
    ASSERT_EQ(s->view(), "pass-word-1234 and then more than the inline buffer holds");
    s->~SecretString();
    const std::string_view object(reinterpret_cast<const char *>(place), sizeof place);
    // The short secret first lives in the object's inline buffer. None of its pieces may remain
    // there after the string has grown to the heap and been destroyed.
    for (std::string_view piece : {"pass", "word", "1234"}) EXPECT_EQ(object.find(piece), std::string_view::npos) << piece;
}

TEST(WipeString, ClearsWholeBuffer) {
    std::string s(100, 'x');
    // resize keeps the 100-byte allocation, so the check below also covers bytes past the current
    // size that still held the old content.
    s.resize(10);
    const char *p = s.data();
    wipe_string(s);
    EXPECT_TRUE(s.empty());
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(p[i], '\0');
}

}  // namespace
}  // namespace brisvane
