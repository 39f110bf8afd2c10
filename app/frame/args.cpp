/*
 * Turns each named argument of a request into a typed value, or into the error the page is shown.
 * Every reader does the same three steps: find the key, check the JSON type, then return the value
 * or an error built by missing_error or wrong_type_error. Both unsigned types share read_unsigned,
 * which accepts either integer form that nlohmann stores, as long as it fits. SecretText moves its
 * string out of the argument object, and its errors never quote the value. The other readers copy,
 * and leave the original in the object for its own wipe.
 */
#include "frame/args.hpp"

#include <limits>

namespace brisvane::arg {

namespace {

// A value whose compact text is longer than this many characters is named only by its kind: a
// 61-character rendering becomes "a string" or "a number".
constexpr size_t max_value_shown = 60;

std::string kind_of(const SecretJson &value) {
    switch (value.type()) {
    case SecretJson::value_t::null: return "null";
    case SecretJson::value_t::boolean: return "a boolean";
    case SecretJson::value_t::string: return "a string";
    case SecretJson::value_t::array: return "an array";
    case SecretJson::value_t::object: return "an object";
    // Every type not listed above, including all the number kinds, lands here.
    default: return "a number";
    }
}

// The offending value as it was sent, unless it is long or must stay unseen.
std::string shown(const SecretJson &value, bool secret) {
    // Arrays and objects are never rendered, so a nested secret or a large structure cannot reach
    // an error message; secret also hides a plain string.
    if (secret || value.is_array() || value.is_object()) return kind_of(value);
    const SecretString text = compact_sorted(value);
    return text.size() <= max_value_shown ? std::string(text.view()) : kind_of(value);
}

[[nodiscard]] Error missing_error(std::string_view command, std::string_view key) {
    return Error("invalid args for command " + std::string(command) + ": \"" + std::string(key) +
                 "\" is missing");
}

[[nodiscard]] Error wrong_type_error(std::string_view command, std::string_view key, std::string_view wanted,
                             const SecretJson &value, bool secret = false) {
    return Error("invalid args for command " + std::string(command) + ": \"" + std::string(key) +
                 "\" must be " + std::string(wanted) + ", got " + shown(value, secret));
}

// The value under key, or nullptr when the object has no such key.
SecretJson *find(SecretJson &args, std::string_view key) {
    // When args is not an object, every reader reports its key as missing rather than failing in a
    // different way.
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

template <class T> [[nodiscard]] Result<T> read_unsigned(SecretJson &args, std::string_view command,
                                                         std::string_view key, std::string_view wanted) {
    SecretJson *value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_error(command, key));
    // The limit is widened to 64 bits so both branches compare in one width; for uint64_t the
    // check always passes.
    constexpr uint64_t max = std::numeric_limits<T>::max();
    // Integers without sign, fraction or exponent parse as unsigned; "-0"
    // parses as a signed zero and is still the integer 0. A value built in
    // process may hold a non-negative integer as signed; it fits all the same.
    if (value->is_number_unsigned()) {
        uint64_t n = value->get<uint64_t>();
        // For U32, 4294967296 is over the limit 4294967295 and falls through to the type error.
        if (n <= max) return static_cast<T>(n);
    } else if (value->is_number_integer() && value->get<int64_t>() >= 0) {
        uint64_t n = static_cast<uint64_t>(value->get<int64_t>());
        if (n <= max) return static_cast<T>(n);
    }
    return std::unexpected(wrong_type_error(command, key, wanted, *value));
}

}  // namespace

// The string is copied out into a plain std::string; the original stays in args and is wiped along
// with it.
Result<Text::value_type> Text::read(SecretJson &args, std::string_view command) const {
    SecretJson *value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_error(command, key));
    if (!value->is_string()) return std::unexpected(wrong_type_error(command, key, "a string", *value));
    return std::string(value->get_ref<const SecretString &>().view());
}

Result<Boolean::value_type> Boolean::read(SecretJson &args, std::string_view command) const {
    SecretJson *value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_error(command, key));
    // Only JSON true or false is accepted: 0, 1 and "true" all give the type error.
    if (!value->is_boolean()) return std::unexpected(wrong_type_error(command, key, "true or false", *value));
    return value->get<bool>();
}

Result<U32::value_type> U32::read(SecretJson &args, std::string_view command) const {
    return read_unsigned<uint32_t>(args, command, key, "an unsigned 32-bit integer");
}

Result<U64::value_type> U64::read(SecretJson &args, std::string_view command) const {
    return read_unsigned<uint64_t>(args, command, key, "an unsigned 64-bit integer");
}

Result<OptionalText::value_type> OptionalText::read(SecretJson &args,
                                                    std::string_view command) const {
    SecretJson *value = find(args, key);
    // A missing key and null both read as absent, so this reader never gives the missing error.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(wrong_type_error(command, key, "a string or null", *value));
    return std::string(value->get_ref<const SecretString &>().view());
}

// A second read of the same key finds the empty string left behind by the move, not a missing key.
Result<SecretText::value_type> SecretText::read(SecretJson &args, std::string_view command) const {
    SecretJson *value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_error(command, key));
    if (!value->is_string())
        return std::unexpected(wrong_type_error(command, key, "a string", *value, /*secret=*/true));
    // The move leaves an empty string behind, its old bytes wiped.
    return std::move(value->get_ref<SecretString &>());
}

}  // namespace brisvane::arg
