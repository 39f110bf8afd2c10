#include "bridge_text.hpp"

#include <jsc/jsc.h>

#include <utility>

#include "base/secret.hpp"
#include "service/front_door.hpp"

namespace brisvane {
namespace {

// The length of a script string in UTF-16 units, read without copying the
// string.
double string_units(JSCValue *value) {
    JSCValue *length = jsc_value_object_get_property(value, "length");
    const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (length) g_object_unref(length);
    return units;
}

}  // namespace

BridgeText::BridgeText(BridgeText &&other) noexcept
    : refusal_(other.refusal_), bytes_(std::exchange(other.bytes_, nullptr)) {}

BridgeText &BridgeText::operator=(BridgeText &&other) noexcept {
    if (this != &other) {
        release();
        refusal_ = other.refusal_;
        bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
}

BridgeText::~BridgeText() { release(); }

std::string_view BridgeText::text() const noexcept {
    if (!bytes_) return {};
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(bytes_, &size));
    return data ? std::string_view(data, size) : std::string_view();
}

void BridgeText::release() noexcept {
    if (!bytes_) return;
    gsize size = 0;
    // The bytes are this object's alone: the copy made from the script string.
    if (void *data = const_cast<void *>(g_bytes_get_data(bytes_, &size))) wipe(data, size);
    g_bytes_unref(std::exchange(bytes_, nullptr));
}

BridgeText take_bridge_text(JSCValue *value) {
    if (!jsc_value_is_string(value)) return BridgeText(BridgeRefusal::not_text);
    if (string_units(value) > static_cast<double>(kMaxRequestBytes)) return BridgeText(BridgeRefusal::too_long);
    return BridgeText(jsc_value_to_string_as_bytes(value));
}

}  // namespace brisvane
