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

// The value as compact_sorted writes a plain one (json_write.hpp), in a wiped
// buffer.
[[nodiscard]] SecretString compact_sorted(const SecretJson &value);

}  // namespace brisvane
