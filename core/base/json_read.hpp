// The strict JSON reader that every JSON file of the wallet goes through,
// the bounded reading of a node's answers (parse_json_value) and the reader
// of a request (parse_request_json). All three run the same reading, in
// json_read.cpp: a lexer that counts the bytes it takes and a builder that
// refuses nesting (and values) beyond its bounds.
//
// The text must hold exactly one JSON value with only JSON white space
// around it (no byte-order mark). A record may be written as an object or as
// an array of its fields in declared order, chosen afresh at every level.
// Unknown keys are skipped; a known key twice, a missing key without a
// default, a short array, a number out of its field's range or written with
// a sign, fraction or exponent are faults. Every fault reads like
//   missing field `created_at` at line 12 column 1
// with the line and column (bytes, from 1) where it was found.
//
// A record declares its name and fields once:
//
//   template <> struct JsonRecord<TokenEntry> {
//       static constexpr std::string_view name = "TokenEntry";
//       static constexpr auto fields = std::make_tuple(
//           json_field("network", &TokenEntry::network),
//           json_field("address", &TokenEntry::address),
//           json_field("symbol", &TokenEntry::symbol),
//           json_field("decimals", &TokenEntry::decimals));   // uint8_t: 0..255
//   };
//   template <> struct JsonRecord<Settings> {
//       static constexpr std::string_view name = "Settings";
//       static constexpr auto fields = std::make_tuple(
//           json_field_with_default("tokens", &Settings::tokens));
//   };
//   Result<Settings> settings = read_json<Settings>(text);
//
// Field types: uint8_t, uint32_t, uint64_t, std::string, SecretString (text
// that is a secret: it is held in wiped buffers all the way), std::vector of
// any field type, and other declared records. A field with a default keeps
// the value it has in a default-constructed record when it is absent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/secret.hpp"
#include "base/secret_json.hpp"

namespace brisvane {

// How far a reading goes before it refuses the text.
struct JsonBounds {
    size_t max_depth = 0;                                    // open containers, the outermost counted
    size_t max_values = std::numeric_limits<size_t>::max();  // values, containers included
};

// Reads a text from outside (a node's answer) as one JSON value with only
// JSON white space after it, into a plain value. Nesting deeper than the
// bounds allow or more values than they allow are refused where they are
// read. Errors: "<what> at line L column C" (what the parser found, "number
// out of range", "recursion limit exceeded", "too many values"), "EOF while
// parsing a value", "out of memory".
[[nodiscard]] Result<nlohmann::json> parse_json_value(std::string_view text, JsonBounds bounds);

// One parsed JSON value and where it stands in the text.
struct JsonNode {
    enum class Kind : uint8_t { null, boolean, number, string, array, object };
    struct Key {
        std::string name;
        size_t end = 0;  // offset of the key's closing quote
    };

    Kind kind = Kind::null;
    size_t start = 0;  // offset of the value's first byte
    size_t end = 0;    // offset of its last byte (a container's closing bracket)
    SecretString text;            // a string's decoded value
    std::vector<JsonNode> items;  // array elements, or object member values
    std::vector<Key> keys;        // object member keys, one per item, in order
};

// Parses the text into a tree by the syntax rules above (no schema).
[[nodiscard]] Result<JsonNode> parse_json_tree(std::string_view text);

// A request as the reader gives it.
struct RequestJson {
    RequestTree value;
    // The top-level "id" member's exact text when it is an integer too wide
    // for 64 bits, which `value` can hold only as the nearest double (so
    // 18446744073709551616 and 18446744073709551617 would read alike);
    // empty for any other id, and when there is none.
    SecretString wide_id;
};

// Parses a request that came from outside (a command with its arguments,
// which may carry a password or a phrase) into a SecretJson, which wipes
// every block it releases. The parser's own buffers are wiped, and so is
// every copy of a string on its way into the value; of a key given twice the
// last value counts, and the earlier one is wiped, released without
// allocating (release_tree) before the later one is read. An integer that
// fits 64 bits is read as an integer, any other number as a double. Text
// that is not one JSON value, that holds a number a double cannot (magnitude
// 2^1024 - 2^970 or more: every integer of 310 digits or more, those of 309
// from 2^1024 - 2^970 on, 1e309; a fraction of 311 digits below that is
// read), or that nests deeper than the reader allows (128 levels, the
// outermost value counted), gives none; a container that would go deeper
// ends the reading where it opens, so nothing deeper is ever built. Throws
// std::bad_alloc when memory runs out on the way.
[[nodiscard]] std::optional<RequestJson> parse_request_json(std::string_view text);

template <class Record, class Member> struct JsonField {
    std::string_view name;
    Member Record::*member;
    bool has_default;
};

template <class Record, class Member>
constexpr JsonField<Record, Member> json_field(std::string_view name, Member Record::*member) {
    return {name, member, false};
}

template <class Record, class Member>
constexpr JsonField<Record, Member> json_field_with_default(std::string_view name, Member Record::*member) {
    return {name, member, true};
}

// Specialised for every record that is read (see the example above).
template <class T> struct JsonRecord;

namespace json_detail {

// The text under reading, to turn offsets into lines and columns.
class Source {
public:
    explicit Source(std::string_view text) : text_(text) {}
    // "<what> at line L column C" for the byte at `offset`.
    [[nodiscard]] Error fault(std::string_view what, size_t offset) const;
    std::string_view raw(const JsonNode &node) const { return text_.substr(node.start, node.end - node.start + 1); }

private:
    std::string_view text_;
};

[[nodiscard]] Error invalid_type(const Source &src, const JsonNode &node, std::string_view expected);
[[nodiscard]] Result<uint64_t> read_unsigned(const Source &src, const JsonNode &node, uint64_t max,
                                           std::string_view type);

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T> constexpr size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(JsonRecord<T>::fields)>>;

template <class T, class F> void for_each_field(F &&f) {
    std::apply([&](const auto &...field) {
        size_t i = 0;
        (f(i++, field), ...);
    }, JsonRecord<T>::fields);
}

template <class T> std::array<std::string_view, field_count<T>> field_names() {
    std::array<std::string_view, field_count<T>> names{};
    for_each_field<T>([&](size_t i, const auto &field) { names[i] = field.name; });
    return names;
}

template <class T> [[nodiscard]] Result<> decode(const Source &src, JsonNode &node, T &out);

template <class T> [[nodiscard]] Result<> decode_field(const Source &src, size_t index, JsonNode &node, T &out) {
    Result<> result;
    for_each_field<T>([&](size_t i, const auto &field) {
        if (i == index) result = decode(src, node, out.*field.member);
    });
    return result;
}

template <class T> bool field_has_default(size_t index) {
    bool has = false;
    for_each_field<T>([&](size_t i, const auto &field) {
        if (i == index) has = field.has_default;
    });
    return has;
}

template <class T> std::string struct_name() { return "struct " + std::string(JsonRecord<T>::name); }

template <class T> [[nodiscard]] Result<> decode_object(const Source &src, JsonNode &node, T &out) {
    constexpr size_t n = field_count<T>;
    const auto names = field_names<T>();
    std::array<bool, n> seen{};
    for (size_t m = 0; m < node.keys.size(); ++m) {
        size_t i = 0;
        while (i < n && names[i] != node.keys[m].name) ++i;
        if (i == n) continue;  // not ours: skipped with its value
        if (seen[i]) return std::unexpected(src.fault("duplicate field `" + std::string(names[i]) + "`", node.keys[m].end));
        seen[i] = true;
        if (auto ok = decode_field(src, i, node.items[m], out); !ok) return ok;
    }
    for (size_t i = 0; i < n; ++i)
        if (!seen[i] && !field_has_default<T>(i))
            return std::unexpected(src.fault("missing field `" + std::string(names[i]) + "`", node.end));
    return {};
}

template <class T> [[nodiscard]] Result<> decode_array_form(const Source &src, JsonNode &node, T &out) {
    constexpr size_t n = field_count<T>;
    const size_t count = node.items.size();
    for (size_t i = 0; i < count && i < n; ++i)
        if (auto ok = decode_field(src, i, node.items[i], out); !ok) return ok;
    for (size_t i = count; i < n; ++i)
        if (!field_has_default<T>(i))
            return std::unexpected(src.fault("invalid length " + std::to_string(count) + ", expected " +
                                                 struct_name<T>() + " with " + std::to_string(n) +
                                                 (n == 1 ? " element" : " elements"),
                                             node.end));
    if (count > n) return std::unexpected(src.fault("trailing characters", node.items[n].start));
    return {};
}

template <class T> [[nodiscard]] Result<> decode(const Source &src, JsonNode &node, T &out) {
    using Kind = JsonNode::Kind;
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) {
        constexpr std::string_view type = sizeof(T) == 1 ? "u8" : sizeof(T) == 4 ? "u32" : "u64";
        auto value = read_unsigned(src, node, static_cast<uint64_t>(T(~T(0))), type);
        if (!value) return pass(value);
        out = static_cast<T>(*value);
        return {};
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SecretString>) {
        if (node.kind != Kind::string) return std::unexpected(invalid_type(src, node, "a string"));
        if constexpr (std::is_same_v<T, SecretString>)
            out = std::move(node.text);
        else
            out.assign(node.text.data(), node.text.size());
        return {};
    } else if constexpr (IsVector<T>::value) {
        if (node.kind != Kind::array) return std::unexpected(invalid_type(src, node, "a sequence"));
        out.clear();
        out.reserve(node.items.size());
        for (auto &item : node.items) {
            typename T::value_type element{};
            if (auto ok = decode(src, item, element); !ok) return ok;
            out.push_back(std::move(element));
        }
        return {};
    } else {
        if (node.kind == Kind::object) return decode_object(src, node, out);
        if (node.kind == Kind::array) return decode_array_form(src, node, out);
        return std::unexpected(invalid_type(src, node, struct_name<T>()));
    }
}

}  // namespace json_detail

// Reads the text as a T by the rules above; the error is the reader's
// message. Nothing of a record survives a fault.
template <class T> [[nodiscard]] Result<T> read_json(std::string_view text) {
    auto tree = parse_json_tree(text);
    if (!tree) return pass(tree);
    T out{};
    if (auto ok = json_detail::decode(json_detail::Source(text), *tree, out); !ok) return pass(ok);
    return out;
}

}  // namespace brisvane
