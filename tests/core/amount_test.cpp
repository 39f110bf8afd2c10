/*
 * Checks the fixed-point amount helpers against 128-bit edge values. pow10 gives the scale for a
 * count of decimals, parse_amount turns trimmed decimal text into an integer count of smallest
 * units, and format_amount writes such an integer back as the shortest decimal text. Rejections
 * are checked for their message and for the order of the checks, since the first failing check
 * decides. A final round trip ties parsing and formatting together over every scale that parsing
 * accepts.
 */
#include "base/amount.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisvane {
namespace {

constexpr u128 kE18 = 1000000000000000000ULL;
constexpr u128 kE19 = 10000000000000000000ULL;
// 10^38 is the largest power of ten below 2^128 - 1, which has 39 digits, so it is the highest
// value pow10 can return.
constexpr u128 kE38 = kE19 * kE19;
const std::string kMaxText = "340282366920938463463374607431768211455";    // 2^128 - 1
const std::string kTooBigText = "340282366920938463463374607431768211456"; // 2^128

TEST(Amount, MaxConstantMatchesItsDecimalWriting) {
    EXPECT_EQ(decimal_text(kU128Max), kMaxText);
    EXPECT_EQ(decimal_text(0), "0");
    EXPECT_EQ(decimal_text(kE38), "1" + std::string(38, '0'));
    EXPECT_EQ(decimal_text(kE19 - 1), std::string(19, '9'));
}

TEST(Amount, Pow10) {
    struct Case { uint8_t decimals; u128 value; };
    const Case good[] = {{0, 1}, {1, 10}, {6, 1000000}, {18, kE18}, {19, kE19}, {38, kE38}};
    for (const auto &c : good) {
        auto value = pow10(c.decimals);
        ASSERT_TRUE(value) << int(c.decimals);
        EXPECT_EQ(*value, c.value) << int(c.decimals);
    }
    // 10^39 already exceeds the 39-digit maximum, so every count from 39 up fails with the same
    // message.
    for (uint8_t decimals : {39, 40, 77, 255}) {
        auto value = pow10(decimals);
        ASSERT_FALSE(value) << int(decimals);
        EXPECT_EQ(value.error().render(), "too many decimals");
    }
}

TEST(Amount, ParsesValidText) {
    struct Case { std::string text; uint8_t decimals; u128 value; };
    // Trimming covers Unicode white space beyond ASCII. Either side of the dot may be empty, but
    // not both. A fraction shorter than the decimals is padded out, so ".5" at 18 decimals is 5 *
    // 10^17. Trailing zeros count as places, so "12.340" at 3 decimals is 12340.
    const Case cases[] = {
        {" 1.5 ", 18, 15 * kE18 / 10},
        {"\t1.5\r\n", 18, 15 * kE18 / 10},
        {"\u00a01.5\u3000", 18, 15 * kE18 / 10},  // no-break and ideographic space
        {"\u20281\u2029", 0, 1},                  // line and paragraph separators
        {"0.000000000000000001", 18, 1},
        {"1.", 18, kE18},
        {".5", 18, 5 * kE18 / 10},
        {"007", 18, 7 * kE18},
        {"0", 18, 0},
        {"0.0", 18, 0},
        {".0", 18, 0},
        {"0", 0, 0},
        {"5.", 0, 5},
        {"1000000", 6, 1000000 * u128{1000000}},
        {"1.000000000000000000000001", 24, kE19 * 100000 + 1},
        {"1", 38, kE38},
        {"0." + std::string(37, '0') + "1", 38, 1},
        {"3.40282366920938463463374607431768211455", 38, kU128Max},
        {kMaxText, 0, kU128Max},
        {kMaxText.substr(0, 38) + "." + kMaxText.substr(38), 1, kU128Max},
        // Leading zeros do not count towards the width of the number.
        {std::string(60, '0') + "1", 0, 1},
        {std::string(60, '0') + kMaxText, 0, kU128Max},
        {"12.340", 3, 12340},
    };
    for (const auto &c : cases) {
        auto value = parse_amount(c.text, c.decimals);
        ASSERT_TRUE(value) << '"' << c.text << "\" d=" << int(c.decimals) << ": " << value.error().render();
        EXPECT_EQ(*value, c.value) << '"' << c.text << "\" d=" << int(c.decimals);
    }
}

TEST(Amount, RejectsWithTheFirstFailingCheck) {
    struct Case { std::string text; uint8_t decimals; std::string message; };
    const std::string too_big_plus_one_tenth = kMaxText.substr(0, 38) + ".6";
    // The checks run in this order: empty after trimming, then characters, then a fraction longer
    // than the decimals, then decimals past 38, then an integer part past u128, then the scaled
    // value past u128. So "0." with forty 1s at 39 decimals fails on places, while thirty-nine 1s
    // pass that check and fail on the scale. "4" at 38 decimals fits as an integer, but 4 * 10^38
    // does not.
    const Case cases[] = {
        {"", 6, "amount is empty"},
        {"   ", 6, "amount is empty"},
        {"\t\n\u00a0\u3000", 6, "amount is empty"},
        {"1,000", 6, "invalid amount: 1,000"},
        {"-1", 6, "invalid amount: -1"},
        {" +1 ", 6, "invalid amount: +1"},  // quoted after trimming
        {"1e6", 6, "invalid amount: 1e6"},
        {"1.2.3", 6, "invalid amount: 1.2.3"},
        {"1 000", 6, "invalid amount: 1 000"},
        {".", 6, "invalid amount: ."},
        {" . ", 6, "invalid amount: ."},
        {"0x10", 6, "invalid amount: 0x10"},
        {"\u0661", 6, "invalid amount: \u0661"},          // ARABIC-INDIC DIGIT ONE
        {"\u200b1", 6, "invalid amount: \u200b1"},        // zero-width space is not white space
        {"\xff" "1", 6, "invalid amount: \xff" "1"},      // not UTF-8
        {"1.5x", 6, "invalid amount: 1.5x"},
        // The character check comes before the decimals checks.
        {"1.2.3", 39, "invalid amount: 1.2.3"},
        {"0.1234567890123456789", 18, "too many decimal places (max 18)"},
        {"0.0000000000000000000", 18, "too many decimal places (max 18)"},  // nothing is cut
        {".5", 0, "too many decimal places (max 0)"},
        {"1.0000000", 6, "too many decimal places (max 6)"},
        {"0." + std::string(40, '1'), 39, "too many decimal places (max 39)"},
        {kTooBigText + ".5", 0, "too many decimal places (max 0)"},
        {"1", 39, "too many decimals"},
        {"0", 255, "too many decimals"},
        {kTooBigText, 39, "too many decimals"},
        {"0." + std::string(39, '1'), 39, "too many decimals"},
        {kTooBigText, 0, "number too large to fit in target type"},
        {kTooBigText, 18, "number too large to fit in target type"},
        {kMaxText + "0", 0, "number too large to fit in target type"},
        {std::string(60, '9'), 0, "number too large to fit in target type"},
        {too_big_plus_one_tenth, 1, "amount too large"},
        {"1" + std::string(21, '0'), 18, "amount too large"},
        {"4", 38, "amount too large"},
        {"3.40282366920938463463374607431768211456", 38, "amount too large"},
        {kMaxText + ".0", 1, "amount too large"},
    };
    for (const auto &c : cases) {
        auto value = parse_amount(c.text, c.decimals);
        ASSERT_FALSE(value) << '"' << c.text << "\" d=" << int(c.decimals);
        EXPECT_EQ(value.error().render(), c.message) << '"' << c.text << "\" d=" << int(c.decimals);
        // Each rejection is a single error with no context wrapped around it.
        EXPECT_EQ(value.error().chain().size(), 1u);
    }
}

TEST(Amount, Formats) {
    struct Case { u128 amount; uint8_t decimals; std::string text; };
    // Fraction digits are padded to the full width and trailing zeros are dropped, with no dot for
    // a whole amount, so 1050 at 3 decimals is "1.05" and 100 is "0.1". Decimals past 38, for
    // which pow10 fails, give the raw integer unscaled, so 5 at 39 gives "5".
    const Case cases[] = {
        {15 * kE18 / 10, 18, "1.5"},
        {1, 18, "0.000000000000000001"},
        {0, 18, "0"},
        {0, 0, "0"},
        {1000000, 6, "1"},
        {123, 0, "123"},
        {5, 39, "5"},
        {kU128Max, 255, kMaxText},
        {kE19 * 100, 18, "1000"},
        {100, 3, "0.1"},
        {1050, 3, "1.05"},
        {1001, 3, "1.001"},
        {890880, 9, "0.00089088"},
        {kE19 * 100000 + 1, 24, "1.000000000000000000000001"},
        {kE38, 38, "1"},
        {1, 38, "0." + std::string(37, '0') + "1"},
        {kU128Max, 38, "3.40282366920938463463374607431768211455"},
        {kU128Max, 0, kMaxText},
        {kU128Max, 1, kMaxText.substr(0, 38) + "." + kMaxText.substr(38)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_amount(c.amount, c.decimals), c.text) << decimal_text(c.amount) << " d=" << int(c.decimals);
}

TEST(Amount, FormattedTextParsesBackToTheSameAmount) {
    const u128 amounts[] = {0, 1, 9, 10, 1234567, kE18, kE18 + 1, kE38 - 1, kE38, kU128Max - 1, kU128Max};
    // Decimals stop at 38 because parse_amount refuses larger scales. The amounts sit on both
    // sides of 10^38 and at the maximum, so the widest fraction parts and integer parts are both
    // exercised.
    for (uint8_t decimals : {0, 1, 6, 9, 18, 24, 37, 38})
        for (u128 amount : amounts) {
            const std::string text = format_amount(amount, decimals);
            auto back = parse_amount(text, decimals);
            ASSERT_TRUE(back) << text << " d=" << int(decimals) << ": " << back.error().render();
            EXPECT_EQ(*back, amount) << text << " d=" << int(decimals);
        }
}

}  // namespace
}  // namespace brisvane
