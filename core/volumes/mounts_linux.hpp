// The mounted file systems of a Linux machine with the volume properties the
// stick search works from.
//
// The mount table is read with libmount; the facts about the block device
// behind a mount come from libudev (sysfs and the udev database):
//   name       the file system label recorded by udev, else the last
//              component of the mount path
//   browsable  not one of the kernel's interface file systems (proc, sysfs,
//              cgroup, devpts, ...); memory and union file systems that hold
//              ordinary files (tmpfs, ramfs, overlay) count as browsable
//   local      not a network file system
//   ejectable  the disk hangs off a hot-plug bus (USB, FireWire, an SD card
//              slot) or reports a removable medium
//   removable  the disk reports a removable medium
//   internal   a disk on real hardware that is neither of the above
// A mount without a block device, or on a virtual device with no physical
// disk beneath it (a loop device), has none of the last three.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "volumes/volumes.hpp"

namespace brisvane {

struct BlockDeviceFacts {
    bool removable_medium = false;  // the disk's "removable" attribute is set
    bool hotplug_bus = false;       // on USB, FireWire or an SD card
    bool physical = false;          // on real hardware (directly or beneath a mapped device)
    std::optional<std::string> label;

    bool operator==(const BlockDeviceFacts &) const = default;
};

// Looks up the block device behind a mount, given the mount table's device
// number and source; none when the mount has no block device.
using BlockDeviceLookup = std::function<std::optional<BlockDeviceFacts>(dev_t device, std::string_view source)>;

// The lookup through libudev. File systems that report an anonymous device
// number (btrfs) are found through a source that names a block device node.
// Safe to call from several threads: libudev itself is not, so calls into it
// are made one at a time under a mutex of this module (the only place in the
// program that uses libudev).
[[nodiscard]] std::optional<BlockDeviceFacts> udev_block_device_facts(dev_t device, std::string_view source);

// Every entry of a mount table file (the kernel's mountinfo format, or the
// fstab/mtab format) in file order. An unreadable file gives an empty list and
// a malformed line is left out.
std::vector<MountedFileSystem> mounted_file_systems(const std::string &mount_table, const BlockDeviceLookup &lookup);

// This process's mount table (/proc/self/mountinfo) with udev lookups.
std::vector<MountedFileSystem> mounted_file_systems();

}  // namespace brisvane
