// Big file contents that tell whether a file holds exactly one of them: a
// header with the payload's number and length, then a body that depends on
// the number. Used by a writer program that is killed mid-write.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace brisvane {

inline char payload_byte(uint64_t number, size_t offset) {
    return static_cast<char>('a' + (number * 7 + offset / 4096) % 26);
}

// A body of `smallest` bytes and up to `spread` more, by the number.
inline std::string atomic_payload(uint64_t number, size_t smallest, size_t spread) {
    const size_t body = smallest + (number * 104729u) % spread;
    std::string out = "payload " + std::to_string(number) + " " + std::to_string(body) + "\n";
    out.reserve(out.size() + body);
    for (size_t k = 0; k < body; ++k) out += payload_byte(number, k);
    return out;
}

inline std::string atomic_payload(uint64_t number) { return atomic_payload(number, 512u << 10, 1536u << 10); }

// Empty when `file` is one whole payload, else what is wrong with it.
inline std::string payload_fault(std::string_view file) {
    auto line_end = file.find('\n');
    if (!file.starts_with("payload ") || line_end == std::string_view::npos) return "no header";
    uint64_t number = 0;
    size_t body = 0;
    std::string header(file.substr(8, line_end - 8));
    if (std::sscanf(header.c_str(), "%" SCNu64 " %zu", &number, &body) != 2) return "bad header: " + header;
    std::string_view content = file.substr(line_end + 1);
    if (content.size() != body)
        return "payload " + std::to_string(number) + " has " + std::to_string(content.size()) +
               " body bytes, header says " + std::to_string(body);
    for (size_t k = 0; k < body; ++k)
        if (content[k] != payload_byte(number, k))
            return "payload " + std::to_string(number) + " differs at body byte " + std::to_string(k);
    return {};
}

}  // namespace brisvane
