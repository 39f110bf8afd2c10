// JSON texts nested as deep as a test needs.
#pragma once

#include <cstddef>
#include <string>

namespace brisvane {

// `levels` arrays, each holding the next: [[[]]].
inline std::string nested_text(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace brisvane
