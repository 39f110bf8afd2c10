// The window's bridge takes a page message's text from real JavaScriptCore
// values: a string longer than any request is refused by its length before a
// copy of it is made, a string within the bound is copied whole in UTF-8,
// anything else is no text.
#include "bridge_text.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "service/front_door.hpp"

namespace brisvane {

void PrintTo(BridgeRefusal refusal, std::ostream *out) {
    *out << (refusal == BridgeRefusal::none ? "none" : refusal == BridgeRefusal::not_text ? "not_text" : "too_long");
}

namespace {

class BridgeTextTest : public ::testing::Test {
protected:
    void TearDown() override { g_object_unref(context_); }

    // A script string holding `utf8` exactly, NUL bytes included.
    JSCValue *string(const std::string &utf8) {
        GBytes *bytes = g_bytes_new(utf8.data(), utf8.size());
        JSCValue *value = jsc_value_new_string_from_bytes(context_, bytes);
        g_bytes_unref(bytes);
        return value;
    }

    // The value of a script expression.
    JSCValue *evaluate(const char *code) { return jsc_context_evaluate(context_, code, -1); }

    JSCContext *context_ = jsc_context_new();
};

std::string repeat(std::string_view unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST_F(BridgeTextTest, StringsAreReadWithinTheBoundAndRefusedUnreadPastIt) {
    const size_t bound = kMaxRequestBytes;
    struct Case {
        const char *name;
        std::string utf8;
        BridgeRefusal want;
    };
    const Case cases[] = {
        {"a request", R"({"id":1,"cmd":"get_status"})", BridgeRefusal::none},
        {"empty", "", BridgeRefusal::none},
        {"a NUL byte inside is part of the text", std::string("{\"cmd\":\"x\"}\0junk", 15), BridgeRefusal::none},
        {"as many ASCII characters as the bound", repeat("x", bound), BridgeRefusal::none},
        {"one ASCII character past the bound", repeat("x", bound + 1), BridgeRefusal::too_long},
        {"a long way past the bound", repeat("x", 4 * bound), BridgeRefusal::too_long},
        // Two UTF-8 bytes but one UTF-16 unit each: within the bound in units,
        // so read (the front door then refuses it by its bytes).
        {"two-byte characters, as many as the bound", repeat("\xc3\xa9", bound), BridgeRefusal::none},
        {"two-byte characters, one past the bound", repeat("\xc3\xa9", bound + 1), BridgeRefusal::too_long},
        // Four UTF-8 bytes and two UTF-16 units each.
        {"astral characters, half the bound in units", repeat("\xf0\x9f\x94\x91", bound / 2), BridgeRefusal::none},
        {"astral characters, one unit pair past it", repeat("\xf0\x9f\x94\x91", bound / 2 + 1), BridgeRefusal::too_long},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JSCValue *value = string(c.utf8);
        ASSERT_TRUE(jsc_value_is_string(value));
        const BridgeText taken = take_bridge_text(value);
        EXPECT_EQ(taken.refusal(), c.want);
        if (c.want == BridgeRefusal::none) {
            EXPECT_EQ(taken.text().size(), c.utf8.size());
            EXPECT_TRUE(taken.text() == c.utf8);
        } else {
            // Refused: nothing of it was copied.
            EXPECT_TRUE(taken.text().empty());
        }
        g_object_unref(value);
    }
}

TEST_F(BridgeTextTest, AnythingButAStringIsNoText) {
    for (const char *code : {"42", "null", "undefined", "({cmd: 'get_status'})", "[1, 2]", "true",
                             "({length: 1})", "new String('{\"cmd\":\"get_status\"}')"}) {
        SCOPED_TRACE(code);
        JSCValue *value = evaluate(code);
        const BridgeText taken = take_bridge_text(value);
        EXPECT_EQ(taken.refusal(), BridgeRefusal::not_text);
        EXPECT_TRUE(taken.text().empty());
        g_object_unref(value);
    }
}

TEST_F(BridgeTextTest, TheTextMovesWithItsOwner) {
    JSCValue *value = string(R"({"cmd":"unlock","args":{"password":"hunter22"}})");
    BridgeText first = take_bridge_text(value);
    const std::string want(first.text());
    BridgeText second(std::move(first));
    EXPECT_TRUE(first.text().empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    EXPECT_EQ(second.text(), want);
    BridgeText third(BridgeRefusal::too_long);
    third = std::move(second);
    EXPECT_EQ(third.refusal(), BridgeRefusal::none);
    EXPECT_EQ(third.text(), want);
    g_object_unref(value);
}

}  // namespace
}  // namespace brisvane
