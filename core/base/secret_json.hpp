// A JSON value whose memory is wiped as it is released, for text from
// outside that may carry a password or a phrase (a command's request).
//
// Every block it gives back is overwritten with zeros first: the heap buffer
// of each string (SecretString, which also wipes the bytes a short string
// keeps inside its own object), and, through its allocator, the blocks that
// hold the string objects, the object members (map nodes with their keys) and
// the array elements. Whatever the value goes through (a copy, a replaced
// member, a moved-out string, its release at any depth), nothing of it is
// left behind unwiped; no walk over its strings is needed.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secret.hpp"

namespace brisvane {

using SecretJson = nlohmann::basic_json<std::map, std::vector, SecretString, bool, std::int64_t, std::uint64_t,
                                        double, WipingAllocator>;

// Empties the value (it is null afterwards) without allocating: each
// container is emptied from its last element, depth first. The library's own
// release of a container first moves the whole tree onto a heap stack of its
// own, which fails when memory has run short (inside a destructor, which ends
// the program); this one does not. For trees read from outside, whose nesting
// the reader bounds, so that the depth it walks stays small.
void release_tree(SecretJson &value) noexcept;

// A tree read from outside (a request, its arguments, its id) that goes by
// release_tree whenever it goes: when its owner is destroyed, and when its
// owner is given another tree in its place. So a request can be dropped, and
// its tree replaced, while memory is short, without the allocation the
// library's own release makes. It holds the value rather than being a JSON
// type: the library's converting constructor would take a type derived from
// its own for a value to convert, and turn it into text.
class RequestTree {
public:
    RequestTree() = default;
    explicit RequestTree(SecretJson value) noexcept : value_(std::move(value)) {}
    RequestTree(const RequestTree &other) : value_(other.value_) {}
    RequestTree(RequestTree &&other) noexcept : value_(std::move(other.value_)) {}
    // By value: a copy is made before the tree held is released.
    RequestTree &operator=(RequestTree other) noexcept {
        release_tree(value_);
        value_ = std::move(other.value_);
        return *this;
    }
    ~RequestTree() { release_tree(value_); }

    SecretJson &operator*() noexcept { return value_; }
    const SecretJson &operator*() const noexcept { return value_; }
    SecretJson *operator->() noexcept { return &value_; }
    const SecretJson *operator->() const noexcept { return &value_; }

private:
    SecretJson value_;
};

// The value as compact_sorted writes a plain one (json_write.hpp), in a wiped
// buffer.
[[nodiscard]] SecretString compact_sorted(const SecretJson &value);

}  // namespace brisvane
