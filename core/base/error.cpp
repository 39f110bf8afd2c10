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

}  // namespace brisvane
