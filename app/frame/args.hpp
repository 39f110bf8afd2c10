// Readers for the page's argument object, one per argument type.
//
// Each reader looks its key up in the object and takes only the JSON values
// that fit its type exactly:
//   text          a string
//   boolean       true or false
//   u32, u64      an integer from 0 to the type's maximum (no fraction, no
//                 exponent, no quotes; a minus sign only in -0, which is 0)
//   optional_text a string; null or a missing key read as absent
//   secret_text   a string, moved out of the argument object into a
//                 wiped buffer at once
// A value that does not fit gives the argument error
//   invalid args for command <name>: "<key>" must be <type>, got <value>
// (a secret, an array or an object is described, never shown), a missing key
//   invalid args for command <name>: "<key>" is missing
// Handlers read through Call::read (frame.hpp), which stops at the first one.
// The argument object is the request's SecretJson: whatever a reader leaves
// in it is wiped as it is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/secret.hpp"
#include "base/secret_json.hpp"

namespace brisvane::arg {

struct Text {
    using value_type = std::string;
    std::string_view key;
    [[nodiscard]] Result<value_type> read(SecretJson &args, std::string_view command) const;
};

struct Boolean {
    using value_type = bool;
    std::string_view key;
    [[nodiscard]] Result<value_type> read(SecretJson &args, std::string_view command) const;
};

struct U32 {
    using value_type = uint32_t;
    std::string_view key;
    [[nodiscard]] Result<value_type> read(SecretJson &args, std::string_view command) const;
};

struct U64 {
    using value_type = uint64_t;
    std::string_view key;
    [[nodiscard]] Result<value_type> read(SecretJson &args, std::string_view command) const;
};

struct OptionalText {
    using value_type = std::optional<std::string>;
    std::string_view key;
    [[nodiscard]] Result<value_type> read(SecretJson &args, std::string_view command) const;
};

struct SecretText {
    using value_type = SecretString;
    std::string_view key;
    [[nodiscard]] Result<value_type> read(SecretJson &args, std::string_view command) const;
};

inline Text text(std::string_view key) { return {key}; }
inline Boolean boolean(std::string_view key) { return {key}; }
inline U32 u32(std::string_view key) { return {key}; }
inline U64 u64(std::string_view key) { return {key}; }
inline OptionalText optional_text(std::string_view key) { return {key}; }
inline SecretText secret_text(std::string_view key) { return {key}; }

}  // namespace brisvane::arg
