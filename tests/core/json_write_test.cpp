/*
 * Checks the JSON output code against golden files kept under the source tree. It covers
 * vault_to_json layouts, a compact result streamed through JsonWriter into both a plain string and
 * a SecretString, top-level scalars and the pretty layout, rejection of text that is not UTF-8,
 * and compact_sorted output for node requests built with nlohmann::json. Streaming tests call
 * begin, key, member and end in nesting order. They read the text only through finish() on an
 * rvalue writer, which gives either the text or an error with a rendered message.
 */
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "vault/vault_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "recovery_phrases.hpp"

namespace brisvane {
namespace {

// Reads in binary mode so line endings are compared byte for byte. A missing file records a
// failure naming it and yields an empty string, so the comparison that follows fails as well.
std::string golden(const std::string &name) {
    std::ifstream in(std::string(BRISVANE_SOURCE_DIR) + "/tests/core/golden/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The base vault that every layout case copies and then changes. The second account has an empty
// name so that empty strings are covered, and both accounts take their addresses from the shared
// recovery phrase vectors.
VaultFile sample_vault() {
    VaultFile v;
    v.version = 1;
    v.wallet_id = "3f8a2c9e1d7b4a6f0e5c2b8d9a1f3e7c";
    v.kdf = {"argon2id", 65536, 3, 4, "9f2c4e1a7b3d5f60a1b2c3d4e5f60718"};
    v.nonce = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071";
    v.ciphertext = "c0ffee00deadbeef0123456789abcdef";
    v.accounts = {
        {0, "Account 1", abandon_about().account(0).evm, abandon_about().account(0).sol},
        {1, "", abandon_about().account(1).evm, abandon_about().account(1).sol},
    };
    v.created_at = 1717171717;
    return v;
}

// Every control character, the two escaped printables, and characters that
// are written as they are: solidus, DEL and non-ASCII of 2, 3 and 4 bytes.
std::string every_escape() {
    std::string s;
    for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
    s += "\"\\/\x7F \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 end";
    return s;
}

TEST(JsonWrite, VaultLayoutMatchesGoldenFiles) {
    VaultFile with_accounts = sample_vault();
    EXPECT_EQ(vault_to_json(with_accounts), golden("vault_accounts.json"));

    VaultFile empty = sample_vault();
    // An empty account list must still produce the layout the golden file fixes.
    empty.accounts.clear();
    // These are the largest 32-bit and 64-bit unsigned values, so the golden file checks that the
    // widest numbers print in full digits, with no sign and no exponent.
    empty.version = 4294967295u;
    empty.created_at = 18446744073709551615u;
    EXPECT_EQ(vault_to_json(empty), golden("vault_no_accounts.json"));

    VaultFile escapes = sample_vault();
    // A tab in a field outside the accounts checks escaping there too. resize(1) keeps only the
    // first account, whose name is then replaced.
    escapes.kdf.alg = "tab\there";
    escapes.accounts.resize(1);
    escapes.accounts[0].name = every_escape();
    EXPECT_EQ(vault_to_json(escapes), golden("vault_escapes.json"));
}

// A template, so one call sequence drives both buffer types and both outputs can be held to one
// golden file. Between them the members cover a string literal, a string_view, empty and filled
// optionals, uint8_t, unsigned, bool, nullptr, a negative int, and empty containers inside a
// nested object.
template <class Buffer> void write_result(JsonWriter<Buffer> &out) {
    out.begin_object();
    out.member("network", "base");
    out.member("address", abandon_about().account(1).evm);
    out.key("assets");
    out.begin_array();
    out.begin_object();
    out.member("symbol", std::string_view("ETH"));
    out.member("address", std::optional<std::string>());
    // uint8_t is a character type in C++, so this member checks that the overload chosen for it
    // writes what the golden file expects.
    out.member("decimals", uint8_t{18});
    out.member("raw", "1");
    out.member("amount", "0.000000000000000001");
    out.member("error", nullptr);
    out.end_object();
    out.begin_object();
    out.member("symbol", "US\"D/C");
    out.member("address", std::optional<std::string>("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913"));
    out.member("decimals", 6u);
    out.member("raw", "0");
    out.member("amount", "0");
    // A value holding a newline, a raw 0x01 control byte and a two-byte UTF-8 character, so
    // escaping inside values is held to the golden file.
    out.member("error", std::optional<std::string>("rpc: line\nbreak\x01 \xC3\xA9"));
    out.end_object();
    out.end_array();
    out.key("flags");
    out.begin_object();
    out.member("ok", true);
    out.member("failed", false);
    // An empty array and an empty object directly inside an object check that separators and
    // closing brackets come out right when a container has no elements.
    out.key("empty_list");
    out.begin_array();
    out.end_array();
    out.key("empty_map");
    out.begin_object();
    out.end_object();
    out.end_object();
    out.member("delta", -42);
    out.end_object();
}

TEST(JsonWrite, CompactResultMatchesGoldenFile) {
    JsonWriter<std::string> plain;
    write_result(plain);
    // value() assumes the write succeeded. Any error reaching this point would end the test
    // instead of comparing text.
    EXPECT_EQ(std::move(plain).finish().value(), golden("compact_result.json"));

    // The same text into a wiped buffer, as for a key file or a phrase.
    JsonWriter<SecretString> secret;
    write_result(secret);
    // view() exposes the wiped buffer's text, so it can be compared with the same golden bytes as
    // the plain string.
    EXPECT_EQ(std::move(secret).finish().value().view(), golden("compact_result.json"));
}

TEST(JsonWrite, TopLevelScalarsAndPrettyScalarArrays) {
    struct Case {
        // A plain function pointer: each captureless generic lambda below converts to it once auto
        // is deduced as JsonWriter<std::string>&.
        void (*write)(JsonWriter<std::string> &);
        JsonLayout layout;
        std::string expected;
    };
    // Each case starts its own writer. Scalars stand alone at the top level, including the
    // extremes of uint64_t and int64_t. The minimum is written as -9223372036854775807 - 1 because
    // the literal 9223372036854775808 does not fit int64_t. The pretty cases show a two-space
    // indent per level, one element per line, and empty containers kept as {} and [].
    const Case cases[] = {
        {[](auto &w) { w.null(); }, JsonLayout::compact, "null"},
        {[](auto &w) { w.string("abandon ability"); }, JsonLayout::compact, "\"abandon ability\""},
        {[](auto &w) { w.number(uint64_t{18446744073709551615u}); }, JsonLayout::compact, "18446744073709551615"},
        {[](auto &w) { w.number(int64_t{-9223372036854775807 - 1}); }, JsonLayout::compact, "-9223372036854775808"},
        {[](auto &w) {
             w.begin_array();
             w.number(1);
             w.string("a");
             w.begin_object();
             w.end_object();
             w.end_array();
         },
         JsonLayout::pretty, "[\n  1,\n  \"a\",\n  {}\n]"},
        {[](auto &w) {
             w.begin_object();
             w.key("list");
             w.begin_array();
             w.begin_array();
             w.end_array();
             w.end_array();
             w.end_object();
         },
         JsonLayout::pretty, "{\n  \"list\": [\n    []\n  ]\n}"},
    };
    for (const auto &c : cases) {
        JsonWriter<std::string> out(c.layout);
        c.write(out);
        EXPECT_EQ(std::move(out).finish().value(), c.expected);
    }
}

TEST(JsonWrite, TextThatIsNotUtf8FailsTheWrite) {
    // Each entry breaks UTF-8 in a different way, as its note says.
    const std::string bad[] = {
        "\xFF",                    // never valid
        "\xC0\xAF",                // overlong '/'
        "\xE0\x80\xAF",            // overlong, three bytes
        "\xED\xA0\x80",            // a UTF-16 surrogate
        "\xE2\x82",                // cut short
        "\xF4\x90\x80\x80",        // above U+10FFFF
        "ok\x80",                  // stray continuation byte
    };
    for (const auto &text : bad) {
        // The bad string follows a good one inside an array, and the later calls still run.
        // finish() then reports the failure with this exact message.
        JsonWriter<std::string> as_value;
        as_value.begin_array();
        as_value.string("fine");
        as_value.string(text);
        as_value.end_array();
        auto written = std::move(as_value).finish();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().render(), "string is not valid UTF-8");

        // The same text used as a key, in the secret buffer, must fail the write as well.
        JsonWriter<SecretString> as_key;
        as_key.begin_object();
        as_key.member(text, 1);
        as_key.end_object();
        EXPECT_FALSE(std::move(as_key).finish());
    }
    // U+10FFFF is the last valid code point, and a lone NUL byte is valid UTF-8. The two-argument
    // std::string constructor is needed because a bare "\0" literal would give an empty string.
    EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF, the last one
    EXPECT_TRUE(is_valid_utf8(std::string("\0", 1)));
}

TEST(JsonWrite, NodeRequestHasSortedKeysAndMatchesGoldenFile) {
    // The key Zeta begins with an upper-case letter and its value holds control characters, a
    // solidus and a two-byte character. The golden file therefore fixes both the key order and the
    // escaping.
    nlohmann::json call = nlohmann::json::object();
    call["to"] = "0x833589fcd6edb6e08f4c7c32d4f71b54bda02913";
    call["data"] = "0x70a08231";
    call["from"] = "0x6fac";
    call["Zeta"] = "\t\x1F/\xC3\xA9";
    // params holds an empty array and an empty object, so compact empties inside an array are
    // covered too.
    nlohmann::json request = {
        {"jsonrpc", "2.0"},
        {"method", "eth_call"},
        {"id", 7},
        {"params", {call, "latest", nlohmann::json::array(), nlohmann::json::object()}},
    };
    EXPECT_EQ(compact_sorted(request), golden("node_request.json"));
    // Keys given out of order come back sorted, with no white space anywhere, as this inline
    // expectation shows.
    EXPECT_EQ(compact_sorted(nlohmann::json{{"params", nlohmann::json::array()}, {"method", "eth_chainId"}, {"jsonrpc", "2.0"}, {"id", 1}}),
              R"({"id":1,"jsonrpc":"2.0","method":"eth_chainId","params":[]})");
}

}  // namespace
}  // namespace brisvane
