#include "base/error.hpp"

#include <cstring>

namespace brisvane {

Error Error::io(std::error_code code) {
    Error e(code.message());
    e.code_ = code;
    return e;
}

Error Error::from_errno(int errno_value) {
    return io(std::error_code(errno_value, std::generic_category()));
}

Error Error::with_context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

Error Error::with_context(std::string message) const & {
    Error copy = *this;
    return std::move(copy).with_context(std::move(message));
}

std::string Error::render() const {
    std::string out;
    for (const auto &part : chain_) {
        if (!out.empty() || &part != &chain_.front()) out += ": ";
        out += part;
    }
    return out;
}

Error io_error_context(std::error_code code, std::string message) {
    return Error::io(code).with_context(std::move(message));
}

Utf8Sequence utf8_sequence(std::string_view s, size_t i) {
    using Kind = Utf8Sequence::Kind;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {Kind::valid, 1};
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {Kind::invalid, 1};
    }
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return {Kind::incomplete, k};
        const unsigned char b = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return {Kind::invalid, k};
    }
    return {Kind::valid, len};
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence(bytes, i);
        if (sequence.kind != Utf8Sequence::Kind::valid) return false;
        i += sequence.length;
    }
    return true;
}

std::string display_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence(bytes, i);
        if (sequence.kind == Utf8Sequence::Kind::valid)
            out.append(bytes.substr(i, sequence.length));
        else
            out += "\xEF\xBF\xBD";
        i += sequence.length;
    }
    return out;
}

}  // namespace brisvane
