#include "volumes/volumes.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <dirent.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "volumes/mounts_linux.hpp"

namespace brisvane {

namespace {

// A path split into its components: "/" for the root, then the names between
// separators. Empty names (doubled or trailing separators) are dropped, and so
// is "." except at the start of a relative path.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) parts.push_back("/");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        const bool leading_dot = part == "." && parts.empty();
        if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool begins_with(std::string_view path, std::string_view root) {
    auto parts = components(path);
    auto prefix = components(root);
    return parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

bool under_volume_root(std::string_view path) {
    return std::ranges::any_of(volume_roots, [&](std::string_view root) { return begins_with(path, root); });
}

// The last component when it is a name (not the root, "." or "..").
[[nodiscard]] std::optional<std::string_view> last_name(std::string_view path) {
    auto parts = components(path);
    if (parts.empty()) return std::nullopt;
    std::string_view last = parts.back();
    if (last == "/" || last == "." || last == "..") return std::nullopt;
    return last;
}

bool is_true(const std::optional<bool> &flag) { return flag.value_or(false); }

struct KeptMount {
    std::string mount;
    std::string volume_name;
    bool removable;
};

// Keeps the browsable, local file systems that have a name; the first of
// several entries for one mount path wins.
std::vector<KeptMount> keep_candidates(const std::vector<MountedFileSystem> &mounts) {
    std::vector<KeptMount> kept;
    for (const auto &entry : mounts) {
        const VolumeProperties &p = entry.properties;
        if (!is_true(p.browsable)) continue;
        if (p.local == false) continue;
        const bool seen = std::ranges::any_of(kept, [&](const KeptMount &k) { return same_path(k.mount, entry.mount_path); });
        if (seen) continue;
        if (!p.name) continue;
        // Only an internal flag that is present and true makes a volume fixed.
        const bool removable = is_true(p.ejectable) || is_true(p.removable) || !is_true(p.internal);
        kept.push_back({entry.mount_path, *p.name, removable});
    }
    return kept;
}

std::string display_name(const KeptMount &kept) {
    if (auto name = last_name(kept.mount)) return display_text(*name);
    if (!kept.volume_name.empty()) return kept.volume_name;
    return display_text(kept.mount);
}

// The folder named by BRISVANE_TEST_MOUNT, read afresh on every call.
[[nodiscard]] std::optional<Volume> test_mount_volume(const std::vector<Volume> &listed) {
    const char *value = std::getenv("BRISVANE_TEST_MOUNT");
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    const std::string mount = value;
    if (!is_directory(mount)) return std::nullopt;
    if (std::ranges::any_of(listed, [&](const Volume &v) { return same_path(v.mount, mount); })) return std::nullopt;
    return Volume{"TEST-MOUNT", mount, wallet_ids_on(mount), true};
}

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::vector<Volume> volumes_from_mounts(const std::vector<MountedFileSystem> &mounts) {
    std::vector<Volume> volumes;
    for (const auto &kept : keep_candidates(mounts)) {
        if (!under_volume_root(kept.mount)) continue;
        volumes.push_back({display_name(kept), kept.mount, wallet_ids_on(kept.mount), kept.removable});
    }
    if (auto test_volume = test_mount_volume(volumes)) volumes.push_back(std::move(*test_volume));
    return volumes;
}

std::vector<Volume> scan_volumes() { return volumes_from_mounts(mounted_file_systems()); }

std::vector<std::string> wallet_ids_on(const std::string &mount) {
    std::vector<std::string> ids;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(join_path(mount, ".brisvane").c_str()));
    if (!dir) return ids;
    while (const dirent *entry = ::readdir(dir.get())) {
        std::string_view file_name = entry->d_name;
        // A name whose only dot is its first character has no extension.
        const size_t dot = file_name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        if (file_name.substr(dot + 1) != "json") continue;
        ids.push_back(display_text(file_name.substr(0, dot)));
    }
    return ids;
}

std::optional<PairedStick> find_paired_stick(std::string_view wallet_id) {
    for (const auto &volume : scan_volumes()) {
        if (auto secret = read_key_file(volume.mount, wallet_id)) return PairedStick{volume.mount, *secret};
    }
    return std::nullopt;
}

bool key_present(std::string_view wallet_id) {
    // The secret found is dropped, and so wiped, before this returns.
    return find_paired_stick(wallet_id).has_value();
}

}  // namespace brisvane
