/*
 * Tests read_json, which fills a C++ struct from JSON using a JsonRecord specialization that names
 * the struct and lists its fields in declared order. The cases show that every record can be given
 * either as an object, matched by key, or as an array, matched by position, and that this choice
 * is made separately at each nesting level. Faults render as messages that end with a line and
 * byte column. The four structs below are registered for these reads. The last tests cover
 * parse_request_json, the nesting limit, and parse_json_tree on a small thread stack.
 */
#include "base/json_read.hpp"

#include <gtest/gtest.h>

#include "stack_thread.hpp"

namespace brisvane {

// Each integer width (u8, u32, u64) has its own field, so NumberFaults can hit the top of each
// range. In array form the order is [small, mid, big, text], taken from the fields tuple below.
struct Limits {
    uint8_t small = 0;
    uint32_t mid = 0;
    uint64_t big = 0;
    std::string text;
};

// Doc holds Limits both directly and in a vector, so the record rules are tested at two depths.
// The declared order sets the array positions. It also sets which missing field is reported first:
// with only name and list given, `version` is named.
struct Doc {
    uint32_t version = 0;
    Limits limits;
    std::vector<Limits> list;
    std::string name;
};

// Its only field is registered with json_field_with_default. So `{}`, `[]` and an object with only
// unknown keys all read, leaving items empty.
struct WithDefault {
    std::vector<Limits> items;
};

// The secret field is a SecretString, which shows that string decoding, escapes included, fills
// secret-holding text the same way as plain text.
struct Sealed {
    std::string id;
    SecretString secret;
};

// The position of each entry in this tuple is its array position: [1,2,3,"t"] gives small=1,
// mid=2, big=3, text="t". The name appears in messages such as "expected struct Limits with 4
// elements".
template <> struct JsonRecord<Limits> {
    static constexpr std::string_view name = "Limits";
    static constexpr auto fields = std::make_tuple(json_field("small", &Limits::small), json_field("mid", &Limits::mid),
                                                   json_field("big", &Limits::big), json_field("text", &Limits::text));
};

// The count of entries here is the "4 elements" that the array form of Doc must match exactly.
// Both shorter and longer arrays are faults.
template <> struct JsonRecord<Doc> {
    static constexpr std::string_view name = "Doc";
    static constexpr auto fields = std::make_tuple(json_field("version", &Doc::version), json_field("limits", &Doc::limits),
                                                   json_field("list", &Doc::list), json_field("name", &Doc::name));
};

template <> struct JsonRecord<WithDefault> {
    static constexpr std::string_view name = "WithDefault";
    static constexpr auto fields = std::make_tuple(json_field_with_default("items", &WithDefault::items));
};

template <> struct JsonRecord<Sealed> {
    static constexpr std::string_view name = "Sealed";
    static constexpr auto fields = std::make_tuple(json_field("id", &Sealed::id), json_field("secret", &Sealed::secret));
};

namespace {

// A successful read is mapped to a fixed marker text, and a failure to its rendered message. Every
// expectation can then compare one string, whichever way the read ends.
std::string error_of(std::string_view text) {
    auto doc = read_json<Doc>(text);
    return doc ? std::string("(read fine)") : doc.error().render();
}

// There are three spellings of one document: all objects, all arrays, and a mix with keys out of
// order and white space around the value. In the first two, list holds an object and an array side
// by side, so each element picks its own form.
TEST(JsonRead, ObjectAndArrayFormsAtEveryLevel) {
    const char *forms[] = {
        R"({"version":7,"limits":{"small":255,"mid":4294967295,"big":18446744073709551615,"text":"a"},)"
        R"("list":[{"small":1,"mid":2,"big":3,"text":"x"},[4,5,6,"y"]],"name":"n"})",
        R"([7,[255,4294967295,18446744073709551615,"a"],[[1,2,3,"x"],{"text":"y","big":6,"mid":5,"small":4}],"n"])",
        " \t\r\n{\"limits\":[255,4294967295,18446744073709551615,\"a\"],\"name\":\"n\",\"version\":7,"
        "\"list\":[[1,2,3,\"x\"],[4,5,6,\"y\"]]}\r\n\t ",
    };
    for (const char *text : forms) {
        auto doc = read_json<Doc>(text);
        ASSERT_TRUE(doc) << text << "\n" << doc.error().render();
        EXPECT_EQ(doc->version, 7u);
        EXPECT_EQ(doc->limits.small, 255);
        EXPECT_EQ(doc->limits.mid, 4294967295u);
        // This is 2^64-1, the largest u64, so a read at the very top of the range must not fail.
        EXPECT_EQ(doc->limits.big, 18446744073709551615u);
        EXPECT_EQ(doc->limits.text, "a");
        ASSERT_EQ(doc->list.size(), 2u);
        EXPECT_EQ(doc->list[0].text, "x");
        EXPECT_EQ(doc->list[1].small, 4);
        EXPECT_EQ(doc->list[1].big, 6u);
        EXPECT_EQ(doc->name, "n");
    }
}

// "Version" differs only in case and is treated as an unknown key. The "version" nested inside
// "more" sits at a deeper level and is not counted as a duplicate.
TEST(JsonRead, UnknownKeysAreSkippedWithTheirValues) {
    auto doc = read_json<Doc>(
        R"({"extra":{"a":[1,{"b":null}],"c":"\u00e9","d":-1.5e10},"version":1,"Version":"x","limits":[1,2,3,"t"],)"
        R"("zz":[[],{},true,false],"list":[],"name":"\"q\"\n\/\u20AC\ud83d\ude00","more":{"version":"nested"}})");
    ASSERT_TRUE(doc) << doc.error().render();
    EXPECT_EQ(doc->version, 1u);
    EXPECT_EQ(doc->name, "\"q\"\n/\xE2\x82\xAC\xF0\x9F\x98\x80");  // escapes decoded
    // Keys are matched after their escapes are decoded.
    auto escaped_key = read_json<Doc>(R"({"vers\u0069on":2,"limits":[1,2,3,""],"list":[],"name":""})");
    ASSERT_TRUE(escaped_key) << escaped_key.error().render();
    EXPECT_EQ(escaped_key->version, 2u);
}

TEST(JsonRead, RecordFaults) {
    struct Case {
        std::string text, message;
    };
    // The positions point at the byte where the fault is found. For a duplicate, column 22 is the
    // closing quote of the second "version". For a missing field, column 44 is the closing brace
    // of the object.
    const Case cases[] = {
        {R"({"version":1,"version":2,"limits":[1,2,3,""],"list":[],"name":""})",
         "duplicate field `version` at line 1 column 22"},
        {R"({"version":1,"limits":[1,2,3,"t"],"list":[]})", "missing field `name` at line 1 column 44"},
        {R"({"name":"n","list":[]})", "missing field `version` at line 1 column 22"},  // first in declared order
        {R"({"Version":1,"limits":[1,2,3,""],"list":[],"name":""})", "missing field `version` at line 1 column 53"},
        {"{\n  \"version\": 1\n}", "missing field `limits` at line 3 column 1"},
        {R"([1,[1,2,3,"t"]])", "invalid length 2, expected struct Doc with 4 elements at line 1 column 15"},
        {R"([])", "invalid length 0, expected struct Doc with 4 elements at line 1 column 2"},
        {R"([1,[1,2],[],""])", "invalid length 2, expected struct Limits with 4 elements at line 1 column 8"},
        {R"([1,[1,2,3,"t"],[],"n",5])", "trailing characters at line 1 column 23"},
        {R"([1,[1,2,3,"t",{}],[],"n"])", "trailing characters at line 1 column 15"},
        {R"({"version":1,"limits":"x","list":[],"name":""})", "invalid type: string, expected struct Limits at line 1 column 25"},
        {R"({"version":1,"limits":5,"list":[],"name":""})", "invalid type: integer `5`, expected struct Limits at line 1 column 23"},
        {R"({"version":1,"limits":null,"list":[],"name":""})", "invalid type: null, expected struct Limits at line 1 column 26"},
        {R"({"version":1,"limits":[1,2,3,""],"list":{},"name":""})", "invalid type: map, expected a sequence at line 1 column 41"},
        {R"({"version":1,"limits":[1,2,3,""],"list":[5],"name":""})", "invalid type: integer `5`, expected struct Limits at line 1 column 42"},
        {R"({"version":1,"limits":[1,2,3,""],"list":[],"name":5})", "invalid type: integer `5`, expected a string at line 1 column 51"},
        {R"({"version":1,"limits":[1,2,3,""],"list":[],"name":["n"]})", "invalid type: sequence, expected a string at line 1 column 51"},
        {R"("just text")", "invalid type: string, expected struct Doc at line 1 column 11"},
    };
    for (const auto &c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(JsonRead, NumberFaults) {
    struct Case {
        std::string version, message;
    };
    const Case cases[] = {
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u32"},
        {"3.0", "invalid type: floating point `3.0`, expected u32"},
        {"1e3", "invalid type: floating point `1e3`, expected u32"},
        {"1E+2", "invalid type: floating point `1E+2`, expected u32"},
        {"0.5", "invalid type: floating point `0.5`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"-0", "invalid value: integer `-0`, expected u32"},
        {"-2.5", "invalid type: floating point `-2.5`, expected u32"},
        {"\"5\"", "invalid type: string, expected u32"},
        {"null", "invalid type: null, expected u32"},
        {"true", "invalid type: boolean `true`, expected u32"},
        {"{}", "invalid type: map, expected u32"},
        {"[]", "invalid type: sequence, expected u32"},
    };
    for (const auto &c : cases) {
        const std::string text = R"({"version":)" + c.version + R"(,"limits":[1,2,3,""],"list":[],"name":""})";
        // For a scalar, the column is its last byte, since `{"version":` takes 11 bytes; for
        // example "3.0" gives column 14. For `{` or `[` the column is 12, the opening byte itself.
        const size_t column = c.version.front() == '{' || c.version.front() == '[' ? 12 : 11 + c.version.size();
        EXPECT_EQ(error_of(text), c.message + " at line 1 column " + std::to_string(column)) << text;
    }
    // The edges of each width: the largest value fits, one more does not.
    struct Edge {
        std::string limits, message;
    };
    // In `{"version":0,"limits":[256`, the 256 ends at byte 26, which is the column in the u8
    // message.
    const Edge edges[] = {
        {"[255,4294967295,18446744073709551615,\"\"]", "(read fine)"},
        {"[256,0,0,\"\"]", "invalid value: integer `256`, expected u8 at line 1 column 26"},
        {"[0,4294967296,0,\"\"]", "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
        {"[0,0,18446744073709551616,\"\"]", "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 47"},
        {"[0,0,99999999999999999999999,\"\"]", "invalid value: integer `99999999999999999999999`, expected u64 at line 1 column 50"},
    };
    for (const auto &e : edges) {
        const std::string text = R"({"version":0,"limits":)" + e.limits + R"(,"list":[],"name":""})";
        EXPECT_EQ(error_of(text), e.message) << text;
    }
}

TEST(JsonRead, SyntaxFaults) {
    // The document is 54 bytes, so anything after it is first found at column 55. With " x", the
    // space is skipped and the x is at 56.
    const std::string good = R"({"version":1,"limits":[1,2,3,""],"list":[],"name":"n"})";  // 54 bytes
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
        {" \n\t", "unexpected end of input; expected '[', '{', or a literal at line 2 column 1"},
        {"\xEF\xBB\xBF" + good, "byte order mark before the value at line 1 column 1"},
        {good + " x", "trailing characters at line 1 column 56"},
        {good + "\n{}", "trailing characters at line 2 column 1"},
        {good + good, "trailing characters at line 1 column 55"},
        {good + ",", "trailing characters at line 1 column 55"},
        {good + "\xFF", "trailing characters at line 1 column 55"},
        {good + "\f", "trailing characters at line 1 column 55"},
        {R"({"version":1)", "unexpected end of input; expected '}' at line 1 column 12"},
        {R"({'version':1})", "invalid literal at line 1 column 2"},
        {R"({"version":+1})", "invalid literal at line 1 column 12"},
        {R"({"version":NaN})", "invalid literal at line 1 column 12"},
        {R"({"version":01})", "unexpected number literal; expected '}' at line 1 column 13"},
        {R"(/* c */{"version":1})", "invalid literal at line 1 column 1"},
        {"\f" + good, "invalid literal at line 1 column 1"},
        {"{\"version\":1,}", "unexpected '}'; expected string literal at line 1 column 14"},
    };
    for (const auto &c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// Where a raw NUL falls decides the message. After a complete value it is a trailing character.
// Before or inside a token it is an unexpected NUL byte. Inside a string it is an unescaped
// control character. A fault found earlier is reported instead of the NUL.
TEST(JsonRead, NulBytesOutsideStringsAreFaults) {
    const std::string good = R"({"version":1,"limits":[1,2,3,""],"list":[],"name":"n"})";  // 54 bytes
    const std::string nul(1, '\0');
    struct Case {
        std::string what, text, message;
    };
    const Case cases[] = {
        {"after the value", good + nul, "trailing characters at line 1 column 55"},
        {"after the value, junk behind", good + nul + R"({"version":2} junk)", "trailing characters at line 1 column 55"},
        {"in white space after", good + " \n " + nul + " ", "trailing characters at line 2 column 2"},
        {"before the value", nul + good, "unexpected NUL byte at line 1 column 1"},
        {"in white space before", " \r\n\t" + nul + "\n" + good, "unexpected NUL byte at line 2 column 2"},
        {"alone", nul, "unexpected NUL byte at line 1 column 1"},
        {"between tokens", R"({"version":1)" + nul + R"(,"limits":[1,2,3,""],"list":[],"name":"n"})",
         "unexpected NUL byte at line 1 column 13"},
        {"in a literal", R"({"x":tr)" + nul + R"(ue,"version":1,"limits":[1,2,3,""],"list":[],"name":"n"})",
         "unexpected NUL byte at line 1 column 8"},
        {"after an escaped quote, still in the string", R"({"name":"a\")" + nul + R"("})",
         "invalid string: control character U+0000 (NUL) must be escaped to \\u0000 at line 1 column 13"},
        {"after an earlier fault", R"({"version":x)" + nul + "}", "invalid literal at line 1 column 12"},
    };
    for (const auto &c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.what;
}

// parse_request_json gives no value for any text holding a raw NUL, whether it is before, inside
// or after the request. White space after the request is still accepted.
TEST(JsonRead, RequestsWithANulByteAreNotJson) {
    const std::string nul(1, '\0');
    const std::string request = R"({"cmd":"get_status","args":{}})";
    for (const std::string &text : {request + nul, request + nul + "junk", request + " " + nul + "\n", nul + request,
                                    R"({"cmd":"get_status")" + nul + "}", R"({"cmd":"get)" + nul + R"(_status"})"})
        EXPECT_FALSE(parse_request_json(text).has_value()) << text.size();
    // The escaped form is text like any other.
    auto escaped = parse_request_json(R"({"cmd":"a\u0000b"})");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ((*escaped->value)["cmd"], std::string("a\0b", 3));
    EXPECT_TRUE(parse_request_json(request + " \r\n").has_value());
}

TEST(JsonRead, StringFaults) {
    struct Case {
        std::string name, message;
    };
    // Each text stands in "name" at column 51; a fault inside names the byte.
    const Case cases[] = {
        {"\xFF", "invalid string: ill-formed UTF-8 byte at line 1 column 52"},
        {"ok\xC0\xAF", "invalid string: ill-formed UTF-8 byte at line 1 column 54"},  // overlong '/'
        {"\xE0\x80\xAF", "invalid string: ill-formed UTF-8 byte at line 1 column 53"},  // overlong, 3 bytes
        {"\xED\xA0\x80", "invalid string: ill-formed UTF-8 byte at line 1 column 53"},  // a surrogate as UTF-8
        {"\xF4\x90\x80\x80", "invalid string: ill-formed UTF-8 byte at line 1 column 53"},  // above U+10FFFF
        {"\xE2\x82", "invalid string: ill-formed UTF-8 byte at line 1 column 54"},  // cut short by the quote
        {"\\ud800", "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 58"},
        {"\\ud800\\u0041", "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 63"},
        {"\\udc00", "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 57"},
        {"\\u12", "invalid string: '\\u' must be followed by 4 hex digits at line 1 column 56"},
        {"\\x", "invalid string: forbidden character after backslash at line 1 column 53"},
        {"a\x01" "b", "invalid string: control character U+0001 (SOH) must be escaped to \\u0001 at line 1 column 53"},
        {"a\tb", "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t at line 1 column 53"},
        {std::string("a\0b", 3), "invalid string: control character U+0000 (NUL) must be escaped to \\u0000 at line 1 column 53"},
    };
    // A fault names its first bad byte. In "ok\xC0\xAF", o and k take 52 and 53, so \xC0 is 54. In
    // \xE0\x80\xAF the lead byte is allowed, but \x80 cannot follow it, so 53 is reported.
    for (const auto &c : cases) {
        const std::string text = R"({"version":1,"limits":[1,2,3,""],"list":[],"name":")" + c.name + "\"}";
        EXPECT_EQ(error_of(text), c.message) << text;
        // An unknown key's value must be well-formed too.
        EXPECT_NE(error_of(R"({"other":")" + c.name + R"(","version":1,"limits":[1,2,3,""],"list":[],"name":""})"),
                  "(read fine)");
    }
    // Escaped control characters and U+0000 are text like any other.
    auto doc = read_json<Doc>(R"({"version":1,"limits":[1,2,3,"\u0000\u001f\t"],"list":[],"name":""})");
    ASSERT_TRUE(doc) << doc.error().render();
    EXPECT_EQ(doc->limits.text, std::string("\0\x1F\t", 3));
}

TEST(JsonRead, PositionsCountLinesAndBytes) {
    const std::string text =
        "{\n"
        "  \"version\": 1,\n"
        "  \"limits\": {\n"
        "    \"small\": 1,\n"
        "    \"mid\": 3.0,\n"
        "    \"big\": 0,\n"
        "    \"text\": \"\"\n"
        "  }\n"
        "}";
    EXPECT_EQ(error_of(text), "invalid type: floating point `3.0`, expected u32 at line 5 column 14");
    // Columns count bytes: "é" takes two.
    EXPECT_EQ(error_of("{\"name\":\"\xC3\xA9\",\"version\":-3}"), "invalid value: integer `-3`, expected u32 at line 1 column 25");
}

TEST(JsonRead, DeepNestingIsRefused) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string text = R"({"skip":)" + deep + R"(,"version":1,"limits":[1,2,3,""],"list":[],"name":""})";
    // `{"skip":` is 8 bytes, so column 136 is the 128th bracket. With the outer object, that
    // bracket is the 129th level, and it is refused before the rest of the 100000 are read.
    EXPECT_EQ(error_of(text), "recursion limit exceeded at line 1 column 136");
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(error_of(R"({"skip":)" + fine + R"(,"version":1,"limits":[1,2,3,""],"list":[],"name":""})"), "(read fine)");
}

// The deepest tree the reader gives (128 levels) is read, decoded and freed
// on the smallest stack of a thread that reads the wallet's files; one level
// more is refused.
TEST(JsonRead, TheDeepestTreeIsWalkedOnTheSmallestThreadStack) {
    run_with_stack(kSmallestThreadStack, [] {
        const std::string rest = R"(,"version":1,"limits":[1,2,3,""],"list":[],"name":""})";
        // 127 brackets plus the outer object make 128 levels, the most that is accepted. The extra
        // bracket in the next line makes 129 levels and fails at the same column 136 as above.
        const std::string deepest = std::string(127, '[') + "\"x\"" + std::string(127, ']');
        EXPECT_EQ(error_of(R"({"skip":)" + deepest + rest), "(read fine)");
        EXPECT_EQ(error_of(R"({"skip":[)" + deepest + "]" + rest), "recursion limit exceeded at line 1 column 136");
        // Without an outer object, 128 arrays are exactly the limit. The top array holds one child
        // array, hence the size of 1.
        auto tree = parse_json_tree(std::string(128, '[') + std::string(128, ']'));
        ASSERT_TRUE(tree) << tree.error().render();
        EXPECT_EQ(tree->items.size(), 1u);
    });
}

TEST(JsonRead, FieldsWithDefaults) {
    struct Case {
        std::string text;
        size_t items;
    };
    // "[]" is the array form with no elements, so the default applies. "[[]]" gives items in
    // position one as an empty list. The last case nests a Limits object inside the array forms.
    const Case fine[] = {{"{}", 0}, {"[]", 0}, {"[[]]", 0}, {R"({"x":1})", 0}, {R"({"items":[[1,2,3,"a"],[4,5,6,"b"]]})", 2},
                         {R"([[{"small":1,"mid":2,"big":3,"text":"c"}]])", 1}};
    for (const auto &c : fine) {
        auto read = read_json<WithDefault>(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().render();
        EXPECT_EQ(read->items.size(), c.items) << c.text;
    }
    struct Bad {
        std::string text, message;
    };
    const Bad bad[] = {
        {"[[],1]", "trailing characters at line 1 column 5"},
        {R"({"items":null})", "invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"items":[],"items":[]})", "duplicate field `items` at line 1 column 19"},
        {R"({"items":[[1,2,3]]})", "invalid length 3, expected struct Limits with 4 elements at line 1 column 17"},
        {"7", "invalid type: integer `7`, expected struct WithDefault at line 1 column 1"},
    };
    for (const auto &b : bad) {
        auto read = read_json<WithDefault>(b.text);
        ASSERT_FALSE(read) << b.text;
        EXPECT_EQ(read.error().render(), b.message);
    }
}

TEST(JsonRead, SecretTextFieldsAreFilled) {
    auto sealed = read_json<Sealed>(R"(["wallet", "00ff\u0041"])");
    ASSERT_TRUE(sealed) << sealed.error().render();
    EXPECT_EQ(sealed->id, "wallet");
    EXPECT_EQ(sealed->secret.view(), "00ffA");
}

}  // namespace
}  // namespace brisvane
