// The page's files, compiled into the program, and how they are served.
//
// Each file is held as one brotli stream made at build time and decoded when
// the window asks for it; nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace brisvane {

struct EmbeddedAsset {
    std::string_view path;        // absolute, e.g. "/index.html"
    const unsigned char *stream;  // brotli stream
    std::size_t stream_size;
    std::size_t size;             // bytes of the decoded file
};

// The generated table (the ten files of the page).
std::span<const EmbeddedAsset> embedded_assets();

// Exact-match lookup; nullptr when the path is not in the table.
const EmbeddedAsset *find_asset(std::string_view path);

[[nodiscard]] Result<std::string> decode_asset(const EmbeddedAsset &asset);

// The MIME type by the path's extension ("application/octet-stream" when
// unknown); text types carry charset=utf-8.
std::string_view mime_type_for(std::string_view path);

// The policy the page is served under.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct AssetResponse {
    int status = 200;
    std::string reason;
    std::string content_type;
    // Every header to send, Content-Type included.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The answer to a request for `path` (the URL's path, without query or
// fragment): the decoded file with its MIME type, the HTML page under the
// content security policy; 404 for a path that is not in the table.
AssetResponse serve_asset(std::string_view path);

}  // namespace brisvane
