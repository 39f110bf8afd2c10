/*
 * Checks the web page files built into the program. The table must list exactly page_paths, and
 * each entry must decode to the copy staged in the build folder. Each file is stored as a brotli
 * stream whose blocks are uncompressed exactly when compression would not shrink it. A cut or
 * mis-sized stream must be refused, and serve_asset must give each file its MIME type, give the
 * page its security policy header, and return 404 for any path not matched exactly.
 * only_uncompressed_blocks reads only the stream and block headers, jumping over raw data, to see
 * how each file was stored.
 */
#include "assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/files.hpp"

namespace brisvane {
namespace {

// The build places the page files under its binary folder's ui directory; these copies are what
// the decoded entries must equal.
const std::string staged_ui = std::string(BRISVANE_BINARY_DIR) + "/ui";

const char *const page_paths[] = {
    "/index.html",           "/app.js",
    "/style.css",            "/vendor/qrcode.js",
    "/brand/logo-mark.png",  "/brand/favicon.png",
    "/fonts/inter-latin.woff2", "/fonts/inter-latin-ext.woff2",
    "/fonts/labs-amiga.woff", "/fonts/roboto-mono.ttf",
};

std::string staged(std::string_view path) {
    auto bytes = read_file(staged_ui + std::string(path));
    // A missing staged file is reported here, and the empty string returned then fails the
    // comparisons that use it.
    EXPECT_TRUE(bytes) << path;
    return bytes ? *bytes : std::string();
}

// Walks the meta-block headers of a brotli stream (RFC 7932, section 9) and
// tells whether every block that carries data is an uncompressed one.
// nullopt when the headers do not parse.
std::optional<bool> only_uncompressed_blocks(const unsigned char *data, size_t size) {
    size_t bit = 0;
    // Bits are taken least significant first within each byte. For example, bit 9 is bit 1 of byte
    // 1, and the i-th bit read lands in bit i of the value.
    auto read = [&](unsigned count) -> std::optional<uint32_t> {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit) {
            if (bit / 8 >= size) return std::nullopt;
            value |= static_cast<uint32_t>((data[bit / 8] >> (bit % 8)) & 1u) << i;
        }
        return value;
    };
    // The window size header: a first bit of 0 is complete, a 1 is followed by 3 bits, and 3
    // further bits follow when those are all zero.
    auto window = read(1);
    if (!window) return std::nullopt;
    if (*window == 1) {
        auto n = read(3);
        if (!n) return std::nullopt;
        if (*n == 0 && !read(3)) return std::nullopt;
    }
    for (;;) {
        auto is_last = read(1);
        if (!is_last) return std::nullopt;
        if (*is_last) {
            auto empty = read(1);
            if (!empty) return std::nullopt;
            // A last, empty block ends the stream. The position rounded up to a whole byte must be
            // exactly the stream size, so no stray bytes may follow.
            if (*empty) return bit / 8 + (bit % 8 ? 1 : 0) == size;  // nothing may follow
        }
        // Values 0 to 2 mean 4 to 6 nibbles of length, so 16, 20 or 24 bits are read next. The
        // field stores the block length minus one.
        auto nibbles = read(2);
        if (!nibbles || *nibbles == 3) return std::nullopt;  // metadata: not written by us
        auto length = read(4 * (*nibbles + 4));
        if (!length) return std::nullopt;
        // A last block that carries data has no uncompressed flag in the format, so it can only be
        // compressed.
        if (*is_last) return false;  // a last block holding data is always compressed
        auto uncompressed = read(1);
        if (!uncompressed) return std::nullopt;
        if (!*uncompressed) return false;
        // Uncompressed data starts at the next byte boundary and runs for length plus one bytes.
        // For example, at bit 45 with a length field of 99, the next header starts at bit 48 + 800
        // = 848.
        bit = (bit + 7) / 8 * 8 + (size_t{*length} + 1) * 8;
        if (bit / 8 > size) return std::nullopt;
    }
}

TEST(Assets, TableHoldsExactlyThePageFiles) {
    std::set<std::string> table, expected(std::begin(page_paths), std::end(page_paths));
    for (const auto &asset : embedded_assets()) table.emplace(asset.path);
    EXPECT_EQ(table, expected);
    // Comparing sizes also catches a path listed twice, which the set would fold into one.
    EXPECT_EQ(embedded_assets().size(), expected.size());
}

TEST(Assets, EveryEntryDecodesToTheStagedFile) {
    for (const char *path : page_paths) {
        const EmbeddedAsset *asset = find_asset(path);
        ASSERT_NE(asset, nullptr) << path;
        auto decoded = decode_asset(*asset);
        ASSERT_TRUE(decoded) << path << ": " << decoded.error().render();
        const std::string file = staged(path);
        EXPECT_FALSE(file.empty()) << path;
        EXPECT_TRUE(*decoded == file) << path << " differs from the staged file";
    }
}

TEST(Assets, FilesThatDoNotShrinkAreStoredInUncompressedBlocks) {
    for (const char *path : page_paths) {
        const EmbeddedAsset *asset = find_asset(path);
        ASSERT_NE(asset, nullptr) << path;
        auto stored = only_uncompressed_blocks(asset->stream, asset->stream_size);
        ASSERT_TRUE(stored.has_value()) << path << ": headers do not parse";
        // A stream smaller than the file means the encoder shrank it, so it must not be stored in
        // uncompressed blocks.
        const bool compresses = asset->stream_size < asset->size;
        EXPECT_EQ(*stored, !compresses) << path;
    }
    // Already compressed formats never shrink; the text files always do.
    for (const char *path : {"/fonts/inter-latin.woff2", "/fonts/inter-latin-ext.woff2"})
        EXPECT_TRUE(only_uncompressed_blocks(find_asset(path)->stream,
                                             find_asset(path)->stream_size).value_or(false))
            << path;
    for (const char *path : {"/index.html", "/app.js", "/style.css", "/vendor/qrcode.js"})
        EXPECT_LT(find_asset(path)->stream_size, find_asset(path)->size / 2) << path;
}

TEST(Assets, DamagedStreamIsRefused) {
    const EmbeddedAsset *page = find_asset("/app.js");
    ASSERT_NE(page, nullptr);
    EmbeddedAsset cut = *page;
    // Half the stream cannot decode, and the message names the file's path.
    cut.stream_size /= 2;
    auto decoded = decode_asset(cut);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().render(), "embedded file /app.js is damaged");

    EmbeddedAsset longer = *page;  // the stream holds more than the recorded size
    // The recorded size is one byte short of what the stream yields, and that mismatch is refused
    // too.
    longer.size -= 1;
    EXPECT_FALSE(decode_asset(longer));
}

TEST(Assets, ServedWithMimeTypesAndThePagePolicy) {
    struct Case { const char *path, *type; };
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/vendor/qrcode.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/brand/logo-mark.png", "image/png"},
        {"/brand/favicon.png", "image/png"},
        {"/fonts/inter-latin.woff2", "font/woff2"},
        {"/fonts/inter-latin-ext.woff2", "font/woff2"},
        {"/fonts/labs-amiga.woff", "font/woff"},
        {"/fonts/roboto-mono.ttf", "font/ttf"},
    };
    for (const auto &c : cases) {
        AssetResponse response = serve_asset(c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.content_type, c.type) << c.path;
        auto header = std::find_if(response.headers.begin(), response.headers.end(),
                                   [](const auto &h) { return h.first == "Content-Type"; });
        ASSERT_NE(header, response.headers.end()) << c.path;
        EXPECT_EQ(header->second, c.type) << c.path;
        EXPECT_TRUE(response.body == staged(c.path)) << c.path;
    }

    AssetResponse page = serve_asset("/index.html");
    auto policy = std::find_if(page.headers.begin(), page.headers.end(),
                               [](const auto &h) { return h.first == "Content-Security-Policy"; });
    ASSERT_NE(policy, page.headers.end());
    EXPECT_EQ(policy->second,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
}

TEST(Assets, PathsMatchExactly) {
    // Lookup matches the table string exactly: no case folding, no trailing slash and no resolving
    // of "." or "..", so each of these misses.
    for (const char *path : {"/missing.js", "/", "", "index.html", "/INDEX.HTML", "/index.html/",
                             "/fonts/", "/../index.html", "/./app.js"}) {
        EXPECT_EQ(find_asset(path), nullptr) << path;
        AssetResponse response = serve_asset(path);
        EXPECT_EQ(response.status, 404) << path;
    }
}

}  // namespace
}  // namespace brisvane
