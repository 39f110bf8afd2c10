// The mounted volumes that may serve as the stick, and the search for the
// stick that holds one wallet's key file.
//
// Nothing is cached: every call reads the mount table afresh, so a stick that
// was pulled out is missed by the very next call. None of these calls fails; a
// volume, entry or stick that cannot be examined is simply left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/key_file.hpp"

namespace brisvane {

// One volume offered as a stick.
struct Volume {
    std::string name;                  // display name
    std::string mount;                 // mount path, bytes as the system gives them
    std::vector<std::string> wallets;  // ids of the key files on it, in directory order
    bool removable = false;

    bool operator==(const Volume &) const = default;
};

// What the platform tells about one mounted file system. Any property may be
// missing; a missing boolean is never read as true.
struct VolumeProperties {
    std::optional<std::string> name;  // UTF-8 text
    std::optional<bool> browsable;    // a file system that holds the user's files
    std::optional<bool> local;        // false for network file systems
    std::optional<bool> ejectable;
    std::optional<bool> removable;
    std::optional<bool> internal;

    bool operator==(const VolumeProperties &) const = default;
};

struct MountedFileSystem {
    std::string mount_path;
    VolumeProperties properties;

    bool operator==(const MountedFileSystem &) const = default;
};

// The stick found for a wallet: where it is mounted and its key-file secret.
struct PairedStick {
    std::string mount;
    StickSecret secret;
};

// The folders under which the system mounts volumes a user can plug in.
// A mount path qualifies when it begins with one of them, component by
// component (the folder itself included).
inline constexpr std::string_view volume_roots[] = {"/Volumes", "/media", "/run/media"};

// Every volume offered as a stick: the qualifying mounted file systems in the
// system's order, then the folder named by BRISVANE_TEST_MOUNT (if any).
std::vector<Volume> scan_volumes();

// The same rules applied to a given list of mounted file systems.
std::vector<Volume> volumes_from_mounts(const std::vector<MountedFileSystem> &mounts);

// Ids of the key files in <mount>/.brisvane, in directory order.
std::vector<std::string> wallet_ids_on(const std::string &mount);

// The first volume, in scan order, whose key file for this wallet reads back.
[[nodiscard]] std::optional<PairedStick> find_paired_stick(std::string_view wallet_id);

// Whether the paired stick is plugged in; the secret found is wiped at once.
bool key_present(std::string_view wallet_id);

// True when two paths have the same components: a trailing "/", a doubled
// separator or an inner "." make no difference.
bool same_path(std::string_view a, std::string_view b);

}  // namespace brisvane
