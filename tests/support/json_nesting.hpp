// JSON texts nested as deep, or as long, as a test needs.
#pragma once

#include <cstddef>
#include <string>

namespace brisvane {

// `levels` arrays, each holding the next: [[[]]].
inline std::string nested_text(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A request for get_networks with the id 1, `bytes` long in all: its
// arguments hold one long string, which the command does not read.
inline std::string padded_request(size_t bytes) {
    const std::string head = R"({"id":1,"cmd":"get_networks","args":{"pad":")", tail = R"("}})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

}  // namespace brisvane
