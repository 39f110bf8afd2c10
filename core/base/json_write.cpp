/*
 * Builds JSON text into a buffer through a stream of calls, where every value first passes through
 * before_value, which uses counts_ (one element count per open container) to add the comma and, in
 * the pretty layout, the new line and indent. key sets after_key_ so that the value after it skips
 * that separator. quoted escapes each byte with escaped_byte and only records invalid UTF-8, and
 * finish turns that record into the failure. json_string_into reuses escaped_byte to fill a fixed
 * span, and compact_sorted dumps nlohmann values.
 */
#include "base/json_write.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/secret_json.hpp"
#include "base/text.hpp"

namespace brisvane {

template <class Buffer> void JsonWriter<Buffer>::key(std::string_view name) {
    before_value();
    quoted(name);
    append(layout_ == JsonLayout::pretty ? ": " : ":");
    // Makes the next before_value return at once, so no comma or new line goes between the key and
    // its value.
    after_key_ = true;
}

template <class Buffer> void JsonWriter<Buffer>::string(std::string_view text) {
    before_value();
    quoted(text);
}

template <class Buffer> void JsonWriter<Buffer>::boolean(bool value) {
    before_value();
    append(value ? "true" : "false");
}

template <class Buffer> void JsonWriter<Buffer>::null() {
    before_value();
    append("null");
}

template <class Buffer> void JsonWriter<Buffer>::number(uint64_t value) {
    before_value();
    // Twenty-four bytes hold the longest result (20 digits for UINT64_MAX, a sign and 19 digits
    // for INT64_MIN), so to_chars cannot fail and ptr is the end.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    append({digits, static_cast<size_t>(end - digits)});
}

template <class Buffer> void JsonWriter<Buffer>::number(int64_t value) {
    before_value();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    append({digits, static_cast<size_t>(end - digits)});
}

template <class Buffer> Result<Buffer> JsonWriter<Buffer>::finish() && {
    // The text was built in full, but it is dropped here.
    if (invalid_utf8_) return fail("string is not valid UTF-8");
    return std::move(out_);
}

template <class Buffer> void JsonWriter<Buffer>::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    // A new container starts at zero, so its first element gets no comma.
    counts_.push_back(0);
}

template <class Buffer> void JsonWriter<Buffer>::close(char bracket) {
    // An empty container closes on its own line as "[]" or "{}". Otherwise the indent is taken
    // after the pop, at the parent's depth: one member in a top-level object gives "{\n  \"a\":
    // 1\n}".
    const bool had_content = !counts_.empty() && counts_.back() > 0;
    if (!counts_.empty()) counts_.pop_back();
    if (layout_ == JsonLayout::pretty && had_content) {
        out_.push_back('\n');
        out_.append(2 * counts_.size(), ' ');
    }
    out_.push_back(bracket);
}

// Separates a value (or a key) from what came before: a comma after an
// earlier element, and in the pretty layout a new line at the current depth.
// The value that follows a key goes straight after the ": ".
template <class Buffer> void JsonWriter<Buffer>::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    // Post-increment: the first element reads 0 and gets no comma, and each later one gets one.
    if (counts_.back()++ > 0) out_.push_back(',');
    if (layout_ == JsonLayout::pretty) {
        out_.push_back('\n');
        out_.append(2 * counts_.size(), ' ');
    }
}

namespace {

// How JSON text writes one byte of a string: a short escape, \u00xx for the
// other control characters, or the byte itself. Returns the bytes written
// to `out`, which has room for six.
size_t escaped_byte(char c, char *out) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto put = [out](std::string_view s) {
        for (size_t i = 0; i < s.size(); ++i) out[i] = s[i];
        return s.size();
    };
    switch (c) {
    case '"': return put("\\\"");
    case '\\': return put("\\\\");
    case '\b': return put("\\b");
    case '\t': return put("\\t");
    case '\n': return put("\\n");
    case '\f': return put("\\f");
    case '\r': return put("\\r");
    default: break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
        const char escape[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0x0F]};
        return put({escape, sizeof escape});
    }
    out[0] = c;
    return 1;
}

}  // namespace

template <class Buffer> void JsonWriter<Buffer>::quoted(std::string_view s) {
    // Escaping still runs over invalid text, so the buffer stays well formed, and only the flag
    // remembers the problem.
    if (!is_valid_utf8(s)) invalid_utf8_ = true;
    out_.push_back('"');
    char escape[6];
    for (char c : s) {
        const size_t n = escaped_byte(c, escape);
        if (n == 1)
            out_.push_back(c);
        else
            append({escape, n});
    }
    out_.push_back('"');
}

std::optional<size_t> json_string_into(std::string_view text, std::span<char> out) noexcept {
    if (!is_valid_utf8(text)) return std::nullopt;
    size_t length = 0;
    char escape[6];
    const auto put = [&](std::string_view part) {
        // Cannot underflow, because length never passes out.size().
        if (part.size() > out.size() - length) return false;
        for (char c : part) out[length++] = c;
        return true;
    };
    if (!put("\"")) return std::nullopt;
    for (char c : text)
        if (!put({escape, escaped_byte(c, escape)})) return std::nullopt;
    if (!put("\"")) return std::nullopt;
    return length;
}

template class JsonWriter<std::string>;
template class JsonWriter<SecretString>;

namespace {

template <class Json> typename Json::string_t dump_compact_sorted(const Json &value) {
    // An indent of -1 gives no white space, and ensure_ascii false writes non-ASCII as it is.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string compact_sorted(const nlohmann::json &value) { return dump_compact_sorted(value); }

SecretString compact_sorted(const SecretJson &value) { return dump_compact_sorted(value); }

}  // namespace brisvane
