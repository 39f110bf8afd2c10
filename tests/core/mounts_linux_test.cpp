/*
 * Checks the Linux mount-table reader against fixture files and against this machine.
 * mounted_file_systems turns a mountinfo-style file and a device-facts callback into
 * MountedFileSystem entries, and volumes_from_mounts narrows those entries to the Volume list.
 * Fixture tests pass desktop_devices or no_devices as the callback, so the expected properties
 * depend only on the fixture. The live tests read this process's table and compare
 * udev_block_device_facts with what sysfs_disks reads straight from /sys/block.
 */
#include "volumes/mounts_linux.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

namespace brisvane {

// Prints one flag as true, false or missing for the entry printer below.
static void PrintTo(const std::optional<bool> &flag, std::ostream *out) {
    *out << (flag ? (*flag ? "true" : "false") : "missing");
}

// Gives gtest a readable form for an entry, so a failed comparison shows the path, the name and
// all five flags.
static void PrintTo(const MountedFileSystem &m, std::ostream *out) {
    const auto &p = m.properties;
    *out << "{\"" << m.mount_path << "\" name=" << (p.name ? "\"" + *p.name + "\"" : "missing");
    // Pairs each label with a pointer to its flag, so one loop prints all five in a fixed order.
    const std::pair<const char *, const std::optional<bool> *> flags[] = {
        {"browsable", &p.browsable}, {"local", &p.local},       {"ejectable", &p.ejectable},
        {"removable", &p.removable}, {"internal", &p.internal},
    };
    for (const auto &[label, flag] : flags) {
        *out << " " << label << "=";
        PrintTo(*flag, out);
    }
    *out << "}";
}

namespace {

// Short names for the three states a property can take, so the expected tables below read as
// columns.
constexpr std::optional<bool> yes = true, no = false, missing = std::nullopt;

// Builds an expected entry; the last three flags default to missing, which is what the pseudo and
// network mounts below expect.
MountedFileSystem entry(std::string path, std::string name, std::optional<bool> browsable, std::optional<bool> local,
                        std::optional<bool> ejectable = missing, std::optional<bool> removable = missing,
                        std::optional<bool> internal = missing) {
    return {std::move(path), {std::move(name), browsable, local, ejectable, removable, internal}};
}

// Fixtures are found through the BRISVANE_SOURCE_DIR macro, so the tests do not depend on the
// working directory.
std::string fixture(const char *name) {
    return std::string(BRISVANE_SOURCE_DIR) + "/tests/core/fixtures/mountinfo/" + name;
}

// The presets differ only in their first two flags: a stick sets both, a drive only the second, an
// internal disk neither. In the desktop table the first decides removable (BRISVANE KEY yes,
// BACKUP no), and the second separates ejectable drives from internal ones (BACKUP against Data).
BlockDeviceFacts internal_disk(std::string label) { return {false, false, true, std::move(label)}; }
BlockDeviceFacts usb_stick(std::string label) { return {true, true, true, std::move(label)}; }
BlockDeviceFacts usb_drive(std::string label) { return {false, true, true, std::move(label)}; }

// The devices of the machine the desktop fixture was taken from.
std::optional<BlockDeviceFacts> desktop_devices(dev_t device, std::string_view source) {
    // One row per device: its number, the source string from the mount table and the facts to
    // return.
    struct Known {
        unsigned major, minor;
        std::string_view source;
        BlockDeviceFacts facts;
    };
    // A 0:0 row stands for a mount that reports an anonymous device number, so only its source can
    // identify it.
    static const Known known[] = {
        {8, 2, "/dev/sda2", internal_disk("root")},
        {8, 1, "/dev/sda1", internal_disk("EFI")},
        {7, 3, "/dev/loop3", {false, false, false, std::nullopt}},
        {8, 17, "/dev/sdb1", usb_stick("BRISVANE KEY")},
        {8, 3, "/dev/sda3", internal_disk("Data")},
        {8, 33, "/dev/sdc1", usb_drive("BACKUP")},
        {0, 0, "/dev/nvme0n1p3", internal_disk("home")},  // btrfs: found through its source
        {8, 49, "/dev/sdd1", usb_stick("AUTO")},
        {8, 65, "/dev/sde1", usb_stick("")},
        {179, 1, "/dev/mmcblk0p1", {false, true, true, "SDCARD"}},
        {254, 1, "/dev/mapper/luks-5e1f", {false, true, true, "Vault"}},
        {8, 81, "/dev/sdf1", internal_disk("OTHER")},
    };
    for (const auto &k : known) {
        // For an anonymous device (major 0), only 0:0 rows are tried and the source decides.
        // Otherwise the number and the source must both agree, so 8:17 with any source but
        // /dev/sdb1 gives no facts.
        const bool match = major(device) == 0 ? k.major == 0 && source == k.source
                                              : device == makedev(k.major, k.minor) && source == k.source;
        if (match) return k.facts;
    }
    // Unknown devices give no facts, and such entries keep their device-derived flags missing.
    return std::nullopt;
}

// A callback that knows no devices, for checking the fallbacks used when facts are absent.
std::optional<BlockDeviceFacts> no_devices(dev_t, std::string_view) { return std::nullopt; }

// Entries are expected in table order, so a path mounted twice appears twice. The name is the
// device label where facts give one and the last path component otherwise, and the bind mount at
// bound takes the label of the stick beneath it.
TEST(MountTable, DesktopFixtureGivesEveryEntryWithItsProperties) {
    // path, name, browsable, local, ejectable, removable, internal
    const std::vector<MountedFileSystem> expected = {
        entry("/", "root", yes, yes, no, no, yes),
        entry("/sys", "sys", no, yes),
        entry("/proc", "proc", no, yes),
        entry("/dev", "dev", no, yes),
        entry("/dev/pts", "pts", no, yes),
        entry("/run", "run", yes, yes),
        entry("/sys/fs/cgroup", "cgroup", no, yes),
        entry("/sys/kernel/security", "security", no, yes),
        entry("/boot/efi", "EFI", yes, yes, no, no, yes),
        entry("/snap/core22/1122", "1122", yes, yes, no, no, missing),
        entry("/run/user/1000", "1000", yes, yes),
        entry("/run/user/1000/gvfs", "gvfs", no, yes),
        entry("/media/alice/BRISVANE KEY", "BRISVANE KEY", yes, yes, yes, yes, no),
        entry("/media/alice/Data", "Data", yes, yes, no, no, yes),
        entry("/run/media/bob/BACKUP", "BACKUP", yes, yes, yes, no, no),
        entry("/mnt/nas", "nas", yes, no),
        entry("/media/alice/share", "share", yes, no),
        entry("/home", "home", yes, yes, no, no, yes),
        entry("/media/alice/bound", "BRISVANE KEY", yes, yes, yes, yes, no),
        entry("/media/alice/auto", "auto", no, yes),
        entry("/media/alice/auto", "AUTO", yes, yes, yes, yes, no),
        entry("/Volumes/Stick", "Stick", yes, yes, yes, yes, no),  // empty label: the mount point names it
        entry("/media/alice/tab\tnew\nline\\", "tab\tnew\nline\\", yes, yes),
        entry("/media/alice/proc", "proc", no, yes),
        entry("/media/alice/SDCARD", "SDCARD", yes, yes, yes, no, no),
        entry("/media/alice/Vault", "Vault", yes, yes, yes, no, no),
        entry("/media/alice/BRISVANE KEY", "OTHER", yes, yes, no, no, yes),
    };
    // One expected path holds a real tab, newline and backslash, so the reader must decode the
    // escapes the mount table uses for them.
    EXPECT_EQ(mounted_file_systems(fixture("desktop"), desktop_devices), expected);
}

// Each case names a fixture file and the whole list expected from it.
TEST(MountTable, OtherInputs) {
    struct Case {
        const char *file;
        std::vector<MountedFileSystem> expected;
    };
    const Case cases[] = {
        // Malformed lines are left out; the lines around them still count.
        {"damaged",
         {entry("/", "root", yes, yes, no, no, yes),
          entry("/media/alice/KEY", "BRISVANE KEY", yes, yes, yes, yes, no),
          entry("/run/media/bob/BACKUP", "BACKUP", yes, yes, yes, no, no)}},
        // The older mounts format carries no device numbers.
        {"mounts",
         {entry("/", "/", yes, yes), entry("/proc", "proc", no, yes), entry("/media/alice/My Stick", "My Stick", yes, yes),
          entry("/media/alice/nfs", "nfs", yes, no)}},
        {"empty", {}},
        {"no-such-file", {}},
    };
    // A missing file and an empty file both give an empty list rather than a failure; the file
    // name is added to each failure message.
    for (const auto &c : cases) EXPECT_EQ(mounted_file_systems(fixture(c.file), desktop_devices), c.expected) << c.file;
}

// With no facts, all 27 entries still appear. Names come from the mount point, so the root is
// named "/", and the ejectable, removable and internal flags stay missing.
TEST(MountTable, WithoutDeviceFactsTheMountPointNamesTheVolume) {
    auto mounts = mounted_file_systems(fixture("desktop"), no_devices);
    // Asserting the size first stops the test before the indexing below could read past a short
    // list.
    ASSERT_EQ(mounts.size(), 27u);
    EXPECT_EQ(mounts[0], entry("/", "/", yes, yes));
    EXPECT_EQ(mounts[12], entry("/media/alice/BRISVANE KEY", "BRISVANE KEY", yes, yes));
    EXPECT_EQ(mounts[17], entry("/home", "home", yes, yes));
}

TEST(MountTable, DesktopFixtureOffersTheVolumesUnderTheVolumeRoots) {
    ASSERT_EQ(::unsetenv("BRISVANE_TEST_MOUNT"), 0);
    // Only nine of the 27 entries become volumes. Each volume is named after its mount point's
    // directory, so bound is named bound though its entry carries the label BRISVANE KEY. The
    // third member of each expected Volume is never compared.
    const std::vector<Volume> expected = {
        {"BRISVANE KEY", "/media/alice/BRISVANE KEY", {}, true},  // the later ext4 mount on the same path loses
        {"Data", "/media/alice/Data", {}, false},
        {"BACKUP", "/run/media/bob/BACKUP", {}, true},
        {"bound", "/media/alice/bound", {}, true},
        {"auto", "/media/alice/auto", {}, true},  // the automount point is skipped, the disk on it kept
        {"Stick", "/Volumes/Stick", {}, true},
        {"tab\tnew\nline\\", "/media/alice/tab\tnew\nline\\", {}, true},
        {"SDCARD", "/media/alice/SDCARD", {}, true},
        {"Vault", "/media/alice/Vault", {}, true},
    };
    auto volumes = volumes_from_mounts(mounted_file_systems(fixture("desktop"), desktop_devices));
    ASSERT_EQ(volumes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(volumes[i].name, expected[i].name) << i;
        EXPECT_EQ(volumes[i].mount, expected[i].mount) << i;
        // Data, an internal disk, is the only volume expected not to be removable.
        EXPECT_EQ(volumes[i].removable, expected[i].removable) << expected[i].mount;
    }
}

// Reads this process's real table, so it looks only for / and /proc and checks only flags that do
// not depend on the hardware.
TEST(MountTable, ThisProcessTableKnowsRootAndProc) {
    auto mounts = mounted_file_systems();
    // Returns the first entry at the path, or mounts.end() if there is none.
    auto find = [&](std::string_view path) {
        return std::ranges::find_if(mounts, [&](const MountedFileSystem &m) { return m.mount_path == path; });
    };
    auto root = find("/"), proc = find("/proc");
    ASSERT_NE(root, mounts.end());
    ASSERT_NE(proc, mounts.end());
    EXPECT_EQ(root->properties.browsable, yes);
    EXPECT_EQ(root->properties.local, yes);
    EXPECT_EQ(proc->properties.browsable, no);
    // /proc has no facts behind it, so its ejectable flag is expected to stay missing.
    EXPECT_EQ(proc->properties.ejectable, missing);
}

// What sysfs itself says about a whole disk, read by path rather than
// through udev's parent chain.
struct SysfsDisk {
    dev_t device;
    // True when the canonical sysfs path lies under /sys/devices/virtual/.
    bool virtual_device;
    bool stacked;  // mapped onto other block devices
    // True when "/usb" appears anywhere in the canonical path.
    bool on_usb;
    // True only when the removable file reads exactly "1".
    bool removable;
};

// Walks /sys/block, whose entries are links to the real device directories. A disk whose link
// cannot be resolved, or whose dev or removable file cannot be parsed, is skipped rather than
// failing the test.
std::vector<SysfsDisk> sysfs_disks() {
    namespace fs = std::filesystem;
    std::vector<SysfsDisk> disks;
    std::error_code ec;
    for (const auto &link : fs::directory_iterator("/sys/block", ec)) {
        // Resolving the link lets the path checks below see where the device really sits in sysfs.
        const fs::path real = fs::canonical(link.path(), ec);
        if (ec) continue;
        unsigned maj = 0, min = 0;
        char colon = 0;
        std::ifstream dev(real / "dev"), removable(real / "removable");
        std::string flag;
        // The dev file holds major:minor, for example "8:0", read as a number, one character that
        // must be a colon, and a number.
        if (!(dev >> maj >> colon >> min) || colon != ':' || !(removable >> flag)) continue;
        const std::string path = real.string();
        // is_empty runs first and sets ec, so a disk with no slaves directory gets an error and
        // counts as not stacked.
        const bool stacked = !fs::is_empty(real / "slaves", ec) && !ec;
        disks.push_back({makedev(maj, min), path.starts_with("/sys/devices/virtual/"), stacked,
                         path.find("/usb") != std::string::npos, flag == "1"});
    }
    return disks;
}

// The empty source makes every lookup go by number alone.
TEST(UdevLookup, AgreesWithSysfsForEveryDiskOfThisMachine) {
    auto disks = sysfs_disks();
    if (disks.empty()) GTEST_SKIP() << "no block devices visible in /sys/block";
    for (const auto &disk : disks) {
        auto facts = udev_block_device_facts(disk.device, "");
        const std::string id = std::to_string(major(disk.device)) + ":" + std::to_string(minor(disk.device));
        ASSERT_TRUE(facts) << id;
        // A USB path requires the hotplug flag; a hotplug flag without a USB path is not checked.
        if (disk.on_usb) {
            EXPECT_TRUE(facts->hotplug_bus) << id;
        }
        if (disk.stacked) continue;  // judged by the disks beneath it
        EXPECT_EQ(facts->removable_medium, disk.removable) << id;
        EXPECT_EQ(facts->physical, !disk.virtual_device) << id;
    }
    // Looks for a disk with major 7, the Linux loop driver's number, and runs the loop checks only
    // if one exists.
    auto loop = std::ranges::find_if(disks, [](const SysfsDisk &d) { return major(d.device) == 7; });
    if (loop != disks.end()) {
        auto facts = udev_block_device_facts(loop->device, "");
        ASSERT_TRUE(facts);
        EXPECT_FALSE(facts->physical);
        EXPECT_FALSE(facts->hotplug_bus);
        // The same device is found through a device node when the number is anonymous.
        const std::string node = "/dev/loop" + std::to_string(minor(loop->device));
        struct stat st {};
        // The node lookup is compared only when the node exists, is a block device and carries the
        // same number; makedev(0, 45) has major 0, so the lookup must go through the node.
        if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == loop->device) {
            EXPECT_EQ(udev_block_device_facts(makedev(0, 45), node), facts);
        }
    }
}

// Each major-0 case forces a lookup by source, with sources that are not block device nodes. The
// last case gives a node name with a number no disk has. Every case must give no facts.
TEST(UdevLookup, MountsWithoutABlockDeviceHaveNoFacts) {
    struct Case {
        dev_t device;
        const char *source;
    };
    const Case cases[] = {
        {makedev(0, 45), "tmpfs"},
        {makedev(0, 45), "server:/export"},
        {makedev(0, 45), "/dev/null"},                  // a character device
        {makedev(0, 45), "/dev/no-such-brisvane-disk"},
        {makedev(4000, 77), "/dev/sdz9"},               // a number no disk has
    };
    for (const auto &c : cases) EXPECT_FALSE(udev_block_device_facts(c.device, c.source).has_value()) << c.source;
}

// The stick watch, the command thread and the blocking pool look up devices
// at the same time. Each lookup must give what it gives alone (and, under
// ThreadSanitizer, the library beneath must not be entered by two at once).
TEST(UdevLookup, LookupsFromSeveralThreadsAtOnceAgree) {
    std::vector<dev_t> devices{makedev(4000, 77)};  // a number no disk has: the context is still made
    for (const auto &disk : sysfs_disks()) devices.push_back(disk.device);
    std::vector<std::optional<BlockDeviceFacts>> alone;
    // Reference results are taken one at a time, before any thread starts.
    for (dev_t device : devices) alone.push_back(udev_block_device_facts(device, ""));

    constexpr int kThreads = 4, kRounds = 10;
    // Counts down as threads arrive, and each thread spins until it reaches zero, which acts as a
    // start barrier.
    std::atomic<int> waiting{kThreads};
    // Mismatches are counted atomically and checked once on the main thread after the joins.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Start together, so the lookups overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            // Each thread makes kRounds × devices.size() lookups; with three disks plus the
            // unknown number that is 10 × 4 = 40.
            for (int round = 0; round < kRounds; ++round)
                for (size_t i = 0; i < devices.size(); ++i)
                    if (udev_block_device_facts(devices[i], "") != alone[i]) mismatches.fetch_add(1);
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace brisvane
