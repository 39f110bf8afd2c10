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
    if (invalid_utf8_) return fail("string is not valid UTF-8");
    return std::move(out_);
}

template <class Buffer> void JsonWriter<Buffer>::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    counts_.push_back(0);
}

template <class Buffer> void JsonWriter<Buffer>::close(char bracket) {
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
    if (counts_.back()++ > 0) out_.push_back(',');
    if (layout_ == JsonLayout::pretty) {
        out_.push_back('\n');
        out_.append(2 * counts_.size(), ' ');
    }
}

template <class Buffer> void JsonWriter<Buffer>::quoted(std::string_view s) {
    if (!is_valid_utf8(s)) invalid_utf8_ = true;
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': append("\\\""); break;
        case '\\': append("\\\\"); break;
        case '\b': append("\\b"); break;
        case '\t': append("\\t"); break;
        case '\n': append("\\n"); break;
        case '\f': append("\\f"); break;
        case '\r': append("\\r"); break;
        default:
            if (u < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0x0F]};
                append({escape, sizeof escape});
            } else {
                out_.push_back(c);
            }
        }
    }
    out_.push_back('"');
}

template class JsonWriter<std::string>;
template class JsonWriter<SecretString>;

namespace {

template <class Json> typename Json::string_t dump_compact_sorted(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string compact_sorted(const nlohmann::json &value) { return dump_compact_sorted(value); }

SecretString compact_sorted(const SecretJson &value) { return dump_compact_sorted(value); }

}  // namespace brisvane
