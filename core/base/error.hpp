// Errors as values: a message plus the chain of its causes.
//
// An Error renders outer first, every part joined by ": ". Operations that
// can fail return Result<T>; callers add context on the way out with
// with_context(), so a failure reads from the most general step down to the
// system's own description.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace brisvane {

class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // An I/O failure: its one message is the operating system's description.
    static Error io(std::error_code code);
    static Error from_errno(int errno_value);

    // Puts a new outer message in front of this error.
    Error with_context(std::string message) &&;
    Error with_context(std::string message) const &;

    // Outermost message only (a failed balance row shows just this).
    const std::string &outer() const { return chain_.front(); }
    // Every message, outermost first.
    const std::vector<std::string> &chain() const { return chain_; }
    // The one-line form: all messages joined by ": ", outer first.
    std::string render() const;

    // The operating system's code when the innermost cause was an I/O failure.
    std::error_code io_code() const { return code_; }

private:
    std::vector<std::string> chain_;
    std::error_code code_;
};

template <class T = void> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

// An error whose chain is `message`, then the I/O error.
Error io_error_context(std::error_code code, std::string message);

}  // namespace brisvane
