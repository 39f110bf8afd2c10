// JSON text as the wallet writes it.
//
// JsonWriter builds one JSON value into a buffer, in one of two layouts:
//   compact  no white space at all (command results);
//   pretty   two-space indent, ": " after keys, "[]" for an empty array, no
//            final line feed (vault.json, settings.json, the key file).
// Strings escape only '"' and '\' with a backslash, \b \t \n \f \r as short
// escapes and the other U+0000..U+001F as \u00xx; everything else, '/' and
// non-ASCII included, is written as it is. A string or key that is not valid
// UTF-8 makes finish() fail, so a caller can turn it into a command failure.
//
// A command result, keys in the record's order, an absent optional as null:
//
//   JsonWriter<std::string> out;            // compact by default
//   out.begin_object();
//   out.member("symbol", row.symbol);       // std::string / string_view / const char*
//   out.member("address", row.address);     // std::optional<std::string>: null when empty
//   out.member("decimals", row.decimals);   // any integer type
//   out.key("assets");
//   out.begin_array();
//   for (const auto &a : assets) write_asset(out, a);
//   out.end_array();
//   out.end_object();
//   Result<std::string> text = std::move(out).finish();
//   if (!text) return pass(text);   // "string is not valid UTF-8"
//
// Text that is a secret (the key file, a recovery phrase) is written into a
// SecretString instead: JsonWriter<SecretString> out(JsonLayout::pretty).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace brisvane {

enum class JsonLayout { compact, pretty };

template <class Buffer> class JsonWriter {
public:
    explicit JsonWriter(JsonLayout layout = JsonLayout::compact) : layout_(layout) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The next member's key; its value follows with one of the calls below.
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void null();
    void number(uint64_t value);
    void number(int64_t value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void number(T value) {
        if constexpr (std::is_signed_v<T>)
            number(static_cast<int64_t>(value));
        else
            number(static_cast<uint64_t>(value));
    }

    // Scalar values by their C++ type: text, bool, integers, null, optional.
    void value(std::string_view text) { string(text); }
    void value(const char *text) { string(text); }
    void value(bool b) { boolean(b); }
    void value(std::nullptr_t) { null(); }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void value(T n) {
        number(n);
    }
    template <class T> void value(const std::optional<T> &maybe) {
        if (maybe)
            value(*maybe);
        else
            null();
    }

    // key(name) then value(v).
    template <class T> void member(std::string_view name, const T &v) {
        key(name);
        value(v);
    }

    // The finished text, or the writer's error when a string was not UTF-8.
    [[nodiscard]] Result<Buffer> finish() &&;

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();
    void append(std::string_view s) { out_.append(s.data(), s.size()); }
    void quoted(std::string_view s);

    JsonLayout layout_;
    Buffer out_;
    std::vector<size_t> counts_;  // elements written so far, per open container
    bool after_key_ = false;
    bool invalid_utf8_ = false;
};

extern template class JsonWriter<std::string>;
extern template class JsonWriter<SecretString>;

// The JSON string of `text` as JsonWriter writes it (quoted, escaped), put
// into `out`: its length, or nothing when the text is not valid UTF-8 or its
// string does not fit. Allocates nothing, for an answer that must go out when
// memory has run short.
[[nodiscard]] std::optional<size_t> json_string_into(std::string_view text, std::span<char> out) noexcept;

// Compact JSON with every object's keys in ascending byte order (requests to
// nodes). nlohmann::json keeps objects sorted; strings that are not UTF-8 are
// written with U+FFFD in place of the bad bytes.
std::string compact_sorted(const nlohmann::json &value);

}  // namespace brisvane
