#include "frame/args.hpp"

#include <limits>

#include "base/json_read.hpp"

namespace brisvane::arg {

namespace {

constexpr size_t max_value_shown = 60;

std::string kind_of(const nlohmann::json &value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    default: return "a number";
    }
}

// The offending value as it was sent, unless it is long or must stay unseen.
std::string shown(const nlohmann::json &value, bool secret) {
    if (secret || value.is_array() || value.is_object()) return kind_of(value);
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text.size() <= max_value_shown ? text : kind_of(value);
}

[[nodiscard]] Error missing_error(std::string_view command, std::string_view key) {
    return Error("invalid args for command " + std::string(command) + ": \"" + std::string(key) +
                 "\" is missing");
}

[[nodiscard]] Error wrong_type_error(std::string_view command, std::string_view key, std::string_view wanted,
                             const nlohmann::json &value, bool secret = false) {
    return Error("invalid args for command " + std::string(command) + ": \"" + std::string(key) +
                 "\" must be " + std::string(wanted) + ", got " + shown(value, secret));
}

// The value under key, or nullptr when the object has no such key.
nlohmann::json *find(nlohmann::json &args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

template <class T> [[nodiscard]] Result<T> read_unsigned(nlohmann::json &args, std::string_view command,
                                                         std::string_view key, std::string_view wanted) {
    nlohmann::json *value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_error(command, key));
    constexpr uint64_t max = std::numeric_limits<T>::max();
    // Integers without sign, fraction or exponent parse as unsigned; "-0"
    // parses as a signed zero and is still the integer 0. A value built in
    // process may hold a non-negative integer as signed; it fits all the same.
    if (value->is_number_unsigned()) {
        uint64_t n = value->get<uint64_t>();
        if (n <= max) return static_cast<T>(n);
    } else if (value->is_number_integer() && value->get<int64_t>() >= 0) {
        uint64_t n = static_cast<uint64_t>(value->get<int64_t>());
        if (n <= max) return static_cast<T>(n);
    }
    return std::unexpected(wrong_type_error(command, key, wanted, *value));
}

}  // namespace

Result<Text::value_type> Text::read(nlohmann::json &args, std::string_view command) const {
    nlohmann::json *value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_error(command, key));
    if (!value->is_string()) return std::unexpected(wrong_type_error(command, key, "a string", *value));
    return value->get<std::string>();
}

Result<Boolean::value_type> Boolean::read(nlohmann::json &args, std::string_view command) const {
    nlohmann::json *value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_error(command, key));
    if (!value->is_boolean()) return std::unexpected(wrong_type_error(command, key, "true or false", *value));
    return value->get<bool>();
}

Result<U32::value_type> U32::read(nlohmann::json &args, std::string_view command) const {
    return read_unsigned<uint32_t>(args, command, key, "an unsigned 32-bit integer");
}

Result<U64::value_type> U64::read(nlohmann::json &args, std::string_view command) const {
    return read_unsigned<uint64_t>(args, command, key, "an unsigned 64-bit integer");
}

Result<OptionalText::value_type> OptionalText::read(nlohmann::json &args,
                                                    std::string_view command) const {
    nlohmann::json *value = find(args, key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(wrong_type_error(command, key, "a string or null", *value));
    return value->get<std::string>();
}

Result<SecretText::value_type> SecretText::read(nlohmann::json &args, std::string_view command) const {
    nlohmann::json *value = find(args, key);
    if (value == nullptr) return std::unexpected(missing_error(command, key));
    if (!value->is_string())
        return std::unexpected(wrong_type_error(command, key, "a string", *value, /*secret=*/true));
    std::string &source = value->get_ref<std::string &>();
    SecretString secret(std::string_view{source});
    wipe_string(source);
    return secret;
}

void wipe_strings(nlohmann::json &value) noexcept { wipe_json_strings(value); }

}  // namespace brisvane::arg
