// Errors as values: a message plus the chain of its causes.
//
// An Error renders outer first, every part joined by ": ". Operations that
// can fail return Result<T>; callers add context on the way out with
// with_context(), so a failure reads from the most general step down to the
// system's own description.
//
// Result or std::optional: a function returns Result<T> when its failure has
// something to say, a message that a user sees or a caller passes on (a file
// that cannot be written, a phrase that does not check, an argument that does
// not fit). It returns std::optional<T> when absence is the whole answer and
// every fault means the same to the caller: a lookup that finds nothing (the
// paired stick, a .env file), a read whose every fault counts as "not there"
// (the key file, so that no message can carry a byte of the secret), a
// decoding with one way to fail (base58), or a description that exists only
// when something is wrong (utf8_fault).
//
// Every function that returns a Result, an optional, an Error, a secret or a
// parsed value is [[nodiscard]], so that a failed write or a dropped check
// cannot go unnoticed.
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
    [[nodiscard]] static Error io(std::error_code code);
    [[nodiscard]] static Error from_errno(int errno_value);

    // Puts a new outer message in front of this error.
    [[nodiscard]] Error with_context(std::string message) &&;
    [[nodiscard]] Error with_context(std::string message) const &;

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

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

// Passes a failure on unchanged to the caller's own Result: the error of a
// failed Result, moved out of it, or an error as it stands.
//   auto vault = load_vault();
//   if (!vault) return pass(vault);
template <class T> [[nodiscard]] std::unexpected<Error> pass(Result<T> &failed) {
    return std::unexpected(std::move(failed.error()));
}
[[nodiscard]] inline std::unexpected<Error> pass(Error error) { return std::unexpected(std::move(error)); }

// An error whose chain is `message`, then the I/O error.
[[nodiscard]] Error io_error_context(std::error_code code, std::string message);

}  // namespace brisvane
