#include "volumes/mounts_linux.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <libmount.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace brisvane {

namespace {

struct TableFree {
    void operator()(libmnt_table *table) const { mnt_unref_table(table); }
};
struct IterFree {
    void operator()(libmnt_iter *iter) const { mnt_free_iter(iter); }
};
struct UdevFree {
    void operator()(udev *context) const { udev_unref(context); }
};
struct UdevDeviceFree {
    void operator()(udev_device *device) const { udev_device_unref(device); }
};
struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using UdevDevice = std::unique_ptr<udev_device, UdevDeviceFree>;

// Device-mapper and RAID devices sit on other block devices; a few levels
// cover every stack met in practice (a partition under LVM under LUKS).
constexpr int max_stack_depth = 8;

// libmount counts every file system without a backing device as "pseudo";
// these few of them hold ordinary files that a user can keep there.
bool holds_user_files(std::string_view type) { return type == "tmpfs" || type == "ramfs" || type == "overlay"; }

bool is_browsable(libmnt_fs *fs) {
    const char *type = mnt_fs_get_fstype(fs);
    if (type == nullptr) return false;
    return !mnt_fs_is_pseudofs(fs) || holds_user_files(type);
}

std::string mount_point_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return display_text(last.empty() ? path : last);
}

VolumeProperties properties_of(libmnt_fs *fs, const std::string &mount_path, const BlockDeviceLookup &lookup) {
    VolumeProperties p;
    p.browsable = is_browsable(fs);
    p.local = mnt_fs_is_netfs(fs) == 0;

    const char *source = mnt_fs_get_srcpath(fs);
    auto facts = lookup(mnt_fs_get_devno(fs), source != nullptr ? source : "");
    if (facts) {
        p.ejectable = facts->hotplug_bus || facts->removable_medium;
        p.removable = facts->removable_medium;
        if (facts->physical) p.internal = !*p.ejectable;
    }
    if (facts && facts->label && !facts->label->empty())
        p.name = display_text(*facts->label);
    else
        p.name = mount_point_name(mount_path);
    return p;
}

bool attribute_is(udev_device *device, const char *attribute, std::string_view expected) {
    const char *value = udev_device_get_sysattr_value(device, attribute);
    return value != nullptr && std::string_view(value).starts_with(expected);
}

// The facts of one block device, folding in the devices it is mapped onto.
void describe_device(udev *context, udev_device *device, int depth, BlockDeviceFacts &facts, bool &any_physical,
                     bool &all_physical) {
    udev_device *disk = device;
    if (const char *type = udev_device_get_devtype(device); type != nullptr && std::strcmp(type, "partition") == 0) {
        udev_device *parent = udev_device_get_parent_with_subsystem_devtype(device, "block", "disk");
        if (parent != nullptr) disk = parent;
    }
    if (attribute_is(disk, "removable", "1")) facts.removable_medium = true;
    if (udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device") != nullptr ||
        udev_device_get_parent_with_subsystem_devtype(disk, "firewire", nullptr) != nullptr)
        facts.hotplug_bus = true;
    if (udev_device *card = udev_device_get_parent_with_subsystem_devtype(disk, "mmc", nullptr);
        card != nullptr && attribute_is(card, "type", "SD"))
        facts.hotplug_bus = true;

    const char *devpath = udev_device_get_devpath(disk);
    if (devpath != nullptr && !std::string_view(devpath).starts_with("/devices/virtual/")) {
        any_physical = true;
        return;
    }

    // A virtual device is physical only through the disks it is mapped onto.
    bool has_lower = false;
    const char *syspath = udev_device_get_syspath(disk);
    std::unique_ptr<DIR, DirCloser> slaves(
        depth < max_stack_depth && syspath != nullptr ? ::opendir(join_path(syspath, "slaves").c_str()) : nullptr);
    while (slaves) {
        const dirent *entry = ::readdir(slaves.get());
        if (entry == nullptr) break;
        if (entry->d_name[0] == '.') continue;
        UdevDevice lower(udev_device_new_from_subsystem_sysname(context, "block", entry->d_name));
        if (!lower) continue;
        has_lower = true;
        describe_device(context, lower.get(), depth + 1, facts, any_physical, all_physical);
    }
    if (!has_lower) all_physical = false;
}

// libudev keeps process-wide state of its own that it writes without a lock,
// so two threads inside it at once race on it. The stick watch, the command
// thread and the blocking pool all scan the volumes: every use of libudev in
// this process, from the context's creation to the release of its last
// device, holds this mutex. It guards the library only; nothing of ours is
// shared under it.
std::mutex &udev_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::optional<BlockDeviceFacts> udev_block_device_facts(dev_t device, std::string_view source) {
    if (major(device) == 0) {
        if (!source.starts_with("/dev/")) return std::nullopt;
        struct stat st {};
        if (::stat(std::string(source).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
        device = st.st_rdev;
    }
    // Taken before the first libudev object is made, released after the last
    // is freed (the guard outlives the owners declared below it).
    const std::lock_guard udev_guard(udev_mutex());
    std::unique_ptr<udev, UdevFree> context(udev_new());
    if (!context) return std::nullopt;
    UdevDevice block(udev_device_new_from_devnum(context.get(), 'b', device));
    if (!block) return std::nullopt;

    BlockDeviceFacts facts;
    if (const char *label = udev_device_get_property_value(block.get(), "ID_FS_LABEL")) facts.label = label;
    bool any_physical = false, all_physical = true;
    describe_device(context.get(), block.get(), 0, facts, any_physical, all_physical);
    facts.physical = any_physical && all_physical;
    return facts;
}

std::vector<MountedFileSystem> mounted_file_systems(const std::string &mount_table, const BlockDeviceLookup &lookup) {
    std::vector<MountedFileSystem> mounts;
    std::unique_ptr<libmnt_table, TableFree> table(mnt_new_table());
    if (!table) return mounts;
    // A malformed line is left out and the rest of the table still read.
    mnt_table_set_parser_errcb(table.get(), [](libmnt_table *, const char *, int) { return 1; });
    if (mnt_table_parse_file(table.get(), mount_table.c_str()) != 0) return mounts;

    std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
    if (!iter) return mounts;
    libmnt_fs *fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        const char *target = mnt_fs_get_target(fs);
        if (target == nullptr) continue;
        std::string mount_path = target;
        VolumeProperties properties = properties_of(fs, mount_path, lookup);
        mounts.push_back({std::move(mount_path), std::move(properties)});
    }
    return mounts;
}

std::vector<MountedFileSystem> mounted_file_systems() {
    return mounted_file_systems("/proc/self/mountinfo", udev_block_device_facts);
}

}  // namespace brisvane
