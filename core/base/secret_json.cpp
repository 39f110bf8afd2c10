/*
 * Empties a SecretJson tree in place, depth first from each container's last element, so the
 * release makes no allocation of its own.
 */
#include "base/secret_json.hpp"

#include <iterator>

namespace brisvane {

void release_tree(SecretJson &value) noexcept {
    if (value.is_array()) {
        auto &items = value.get_ref<SecretJson::array_t &>();
        while (!items.empty()) {
            release_tree(items.back());
            items.pop_back();  // a scalar or an empty container now
        }
    } else if (value.is_object()) {
        auto &members = value.get_ref<SecretJson::object_t &>();
        while (!members.empty()) {
            const auto last = std::prev(members.end());
            release_tree(last->second);
            members.erase(last);
        }
    }
    // The emptied container or scalar is then set to null.
    value = nullptr;
}

}  // namespace brisvane
