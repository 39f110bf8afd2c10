/*
 * Tests how mounted file systems become the volumes offered to the user, how wallet ids are read
 * from a stick's ".brisvane" folder, and how a paired stick's key is found. The pure cases call
 * volumes_from_mounts with hand-made mount entries and use the BRISVANE_TEST_MOUNT variable to add
 * a folder as an extra volume. The last test re-runs this binary as a root child in a private
 * mount namespace. That child mounts real file systems under /media, runs the scans and sends back
 * a JSON report, which the parent checks.
 */
#include "volumes/volumes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "vault/key_file.hpp"
#include "volumes/mounts_linux.hpp"

#include "scoped_env.hpp"
#include "temp_dir.hpp"

// The process environment, copied in full into the probe child so the child keeps every setting
// the tests run with.
extern char **environ;

namespace brisvane {

// Found by argument-dependent lookup, so failure messages print a Volume as name, mount, wallet
// ids and removable or fixed. The address test on front() keeps the separator off the first id.
static void PrintTo(const Volume &v, std::ostream *out) {
    *out << "{\"" << v.name << "\", \"" << v.mount << "\", [";
    for (const auto &id : v.wallets) *out << (&id == &v.wallets.front() ? "" : ", ") << id;
    *out << "], " << (v.removable ? "removable" : "fixed") << "}";
}

namespace {

namespace fs = std::filesystem;

// The three states of each mount property: set true, set false, or not reported.
constexpr std::optional<bool> yes = true, no = false, missing = std::nullopt;

// Writes "{}" so the entry exists as a regular file with content.
void touch(const std::string &path) { std::ofstream(path) << "{}"; }

// Every byte the same, so the secret's hex form is one digit repeated, e.g. 0x11 gives 64 '1'
// characters for 32 bytes.
StickSecret secret_filled_with(uint8_t byte) {
    StickSecret secret;
    secret.bytes.fill(byte);
    return secret;
}

// The defaults (browsable, local, ejectable, removable unknown, not internal) describe a mount the
// scan keeps as removable, so each case states only the properties it varies.
MountedFileSystem mounted(std::string path, std::optional<std::string> name, std::optional<bool> browsable = yes,
                          std::optional<bool> local = yes, std::optional<bool> ejectable = yes,
                          std::optional<bool> removable = missing, std::optional<bool> internal = no) {
    // The brace order follows the properties struct: name, browsable, local, ejectable, removable,
    // internal.
    return {std::move(path), {std::move(name), browsable, local, ejectable, removable, internal}};
}

// Paths match when their components match. Empty and "." components after the first are dropped.
// ".." is not resolved, case matters, and a relative path never equals an absolute one.
TEST(SamePath, ComparesComponentByComponent) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"/Volumes/STICK", "/Volumes/STICK", true},
        {"/Volumes/STICK", "/Volumes/STICK/", true},
        {"/Volumes/STICK", "/Volumes//STICK", true},
        {"/Volumes/STICK", "//Volumes/STICK//", true},
        {"/Volumes/STICK", "/Volumes/./STICK/.", true},
        {"/Volumes/STICK", "/Volumes/stick", false},
        {"/Volumes/STICK", "/Volumes/STICK/..", false},
        {"/Volumes/STICK", "Volumes/STICK", false},
        {"./stick", "stick", false},  // a leading "." is kept
        {"stick/.", "stick", true},
        {"/", "//", true},
        {"", "", true},
    };
    // Both paths are printed so a failing pair is easy to spot.
    for (const auto &c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << "'" << c.a << "' vs '" << c.b << "'";
}

// The test mount variable is cleared so only the given mount can produce a volume.
TEST(Volumes, EachMountedFileSystemByTheRules) {
    ScopedEnv no_test_mount("BRISVANE_TEST_MOUNT", std::nullopt);
    struct Case {
        MountedFileSystem mount;
        std::optional<Volume> expected;
    };
    const Case cases[] = {
        // Properties that keep a file system out, or let it in.
        {mounted("/Volumes/STICK", "Label"), Volume{"STICK", "/Volumes/STICK", {}, true}},
        {mounted("/Volumes/STICK", "Label", no), std::nullopt},
        {mounted("/Volumes/STICK", "Label", missing), std::nullopt},
        {mounted("/Volumes/STICK", "Label", yes, no), std::nullopt},
        {mounted("/Volumes/STICK", "Label", yes, missing), Volume{"STICK", "/Volumes/STICK", {}, true}},
        {mounted("/Volumes/STICK", std::nullopt), std::nullopt},
        // The removable flag from ejectable, removable and internal.
        {mounted("/Volumes/A", "A", yes, yes, yes, missing, yes), Volume{"A", "/Volumes/A", {}, true}},
        {mounted("/Volumes/A", "A", yes, yes, missing, yes, yes), Volume{"A", "/Volumes/A", {}, true}},
        {mounted("/Volumes/A", "A", yes, yes, no, no, yes), Volume{"A", "/Volumes/A", {}, false}},
        {mounted("/Volumes/A", "A", yes, yes, missing, missing, yes), Volume{"A", "/Volumes/A", {}, false}},
        {mounted("/Volumes/A", "A", yes, yes, no, no, no), Volume{"A", "/Volumes/A", {}, true}},
        {mounted("/Volumes/A", "A", yes, yes, no, no, missing), Volume{"A", "/Volumes/A", {}, true}},
        {mounted("/Volumes/A", "A", yes, yes, missing, missing, missing), Volume{"A", "/Volumes/A", {}, true}},
        // Only mounts at or under a volume root qualify.
        {mounted("/Volumes", "V"), Volume{"Volumes", "/Volumes", {}, true}},
        {mounted("/Volumes/", "V"), Volume{"Volumes", "/Volumes/", {}, true}},
        {mounted("//Volumes//STICK/", "V"), Volume{"STICK", "//Volumes//STICK/", {}, true}},
        {mounted("/media/alice/KEY", "V"), Volume{"KEY", "/media/alice/KEY", {}, true}},
        {mounted("/run/media/bob/KEY", "V"), Volume{"KEY", "/run/media/bob/KEY", {}, true}},
        {mounted("/VolumesX/STICK", "V"), std::nullopt},
        {mounted("/System/Volumes/Data", "V"), std::nullopt},
        {mounted("Volumes/STICK", "V"), std::nullopt},
        {mounted("/mediaX/KEY", "V"), std::nullopt},
        {mounted("/run/mediaX/KEY", "V"), std::nullopt},
        {mounted("/run", "V"), std::nullopt},
        {mounted("/run/user/1000/media/KEY", "V"), std::nullopt},
        {mounted("/mnt/usb", "V"), std::nullopt},
        {mounted("/", "V"), std::nullopt},
        // Naming: the last component, else the volume name, else the whole path.
        {mounted("/Volumes/My Stick", "Untitled"), Volume{"My Stick", "/Volumes/My Stick", {}, true}},
        {mounted("/Volumes/STICK/.", "Label"), Volume{"STICK", "/Volumes/STICK/.", {}, true}},
        {mounted("/Volumes/STICK/..", "Label"), Volume{"Label", "/Volumes/STICK/..", {}, true}},
        {mounted("/Volumes/STICK/..", ""), Volume{"/Volumes/STICK/..", "/Volumes/STICK/..", {}, true}},
        {mounted("/Volumes/\xff\xfeKEY", "Label"),
         Volume{"\xEF\xBF\xBD\xEF\xBF\xBDKEY", "/Volumes/\xff\xfeKEY", {}, true}},
        {mounted("/Volumes/\xff/..", ""), Volume{"/Volumes/\xEF\xBF\xBD/..", "/Volumes/\xff/..", {}, true}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<Volume> expected;
        if (cases[i].expected) expected.push_back(*cases[i].expected);
        // Each case is one mount on its own, so the expected list is empty or holds just that
        // case's volume.
        EXPECT_EQ(volumes_from_mounts({cases[i].mount}), expected) << "case " << i << ": " << cases[i].mount.mount_path;
    }
}

// Kept entries are compared with same_path, and a later entry naming the same place as a kept one
// is dropped even if its properties differ. Entries that fail the rules never block a later entry.
// "/Volumes//A/../" takes its name "first" from the volume name because its last component is
// "..".
TEST(Volumes, FirstEntryKeptForAMountPathWins) {
    ScopedEnv no_test_mount("BRISVANE_TEST_MOUNT", std::nullopt);
    const std::vector<MountedFileSystem> mounts = {
        mounted("/Volumes/A/..", "hidden", no),                        // not kept, so it claims nothing
        mounted("/Volumes/B", "B"),
        mounted("/Volumes//A/../", "first", yes, yes, no, no, no),     // kept: removable
        mounted("/Volumes/A/..", "second", yes, yes, no, no, yes),     // same path: dropped
        mounted("/Volumes/B/", "B again", yes, yes, no, no, yes),      // same path: dropped
        mounted("/Volumes/C", std::nullopt),                           // no name: not kept
        mounted("/Volumes/C", "C", yes, yes, no, no, yes),
    };
    const std::vector<Volume> expected = {
        {"B", "/Volumes/B", {}, true},
        {"first", "/Volumes//A/../", {}, true},
        {"C", "/Volumes/C", {}, false},
    };
    EXPECT_EQ(volumes_from_mounts(mounts), expected);
    // No mounts gives no volumes.
    EXPECT_EQ(volumes_from_mounts({}), std::vector<Volume>{});
}

// The variable's folder is added after the listed volumes as "TEST-MOUNT". Its path is kept
// exactly as written, its wallets come from its key folder and it counts as removable. Unset,
// empty, non-folder, missing and non-UTF-8 values add nothing.
TEST(Volumes, TestMountIsOfferedLastWhenItNamesAFolder) {
    TempDir temp;
    const std::string folder = temp / "stick";
    fs::create_directories(folder + "/.brisvane");
    touch(folder + "/.brisvane/0123abcd.json");
    touch(temp / "file");
    // A symlink to the folder is accepted like the folder itself.
    fs::create_directory_symlink(folder, temp / "link");
    // The name holds a byte that is not valid UTF-8, so the folder is rejected.
    fs::create_directory(temp / "bad\xff");

    const std::vector<MountedFileSystem> mounts = {mounted("/Volumes/STICK", "STICK")};
    const Volume listed{"STICK", "/Volumes/STICK", {}, true};
    struct Case {
        std::optional<std::string> value;
        std::optional<Volume> extra;
    };
    // The "." case expects whatever wallet_ids_on finds in the working directory, since the path
    // is used as given.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {folder, Volume{"TEST-MOUNT", folder, {"0123abcd"}, true}},
        {folder + "//", Volume{"TEST-MOUNT", folder + "//", {"0123abcd"}, true}},  // as written
        {temp / "link", Volume{"TEST-MOUNT", temp / "link", {"0123abcd"}, true}},
        {".", Volume{"TEST-MOUNT", ".", wallet_ids_on("."), true}},                 // not made absolute
        {temp / "file", std::nullopt},
        {temp / "missing", std::nullopt},
        {temp / "bad\xff", std::nullopt},  // not valid UTF-8
    };
    for (const auto &c : cases) {
        // ScopedEnv restores the variable when each iteration ends.
        ScopedEnv test_mount("BRISVANE_TEST_MOUNT", c.value);
        std::vector<Volume> expected = {listed};
        if (c.extra) expected.push_back(*c.extra);
        EXPECT_EQ(volumes_from_mounts(mounts), expected) << c.value.value_or("(unset)");
    }
}

// A test mount that matches an already listed volume under same_path adds no second entry.
TEST(Volumes, TestMountEqualToAListedVolumeAddsNothing) {
    // The test folder must exist and the listed volume must sit under a volume
    // root, so this takes a volume root folder this machine has.
    auto root = std::ranges::find_if(volume_roots, [](std::string_view r) { return fs::is_directory(r); });
    // No volume root folder exists on this machine, so the test cannot run.
    if (root == std::end(volume_roots)) GTEST_SKIP() << "none of the volume root folders exists here";
    const std::string mount(*root);
    const std::vector<MountedFileSystem> mounts = {mounted(mount, "ROOT")};
    // Three spellings of one place: bare, with a trailing slash, and with doubled slashes and a
    // final ".".
    for (const std::string &value : {mount, mount + "/", "/" + mount + "//."}) {
        ScopedEnv test_mount("BRISVANE_TEST_MOUNT", value);
        auto volumes = volumes_from_mounts(mounts);
        ASSERT_EQ(volumes.size(), 1u) << value;
        EXPECT_EQ(volumes[0].mount, mount);
    }
}

// The variable is read on each scan, not cached, so changing it takes effect on the next call.
TEST(Volumes, TestMountIsReadAfreshOnEveryCall) {
    TempDir a, b;
    ScopedEnv test_mount("BRISVANE_TEST_MOUNT", a.path());
    auto first = scan_volumes();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().mount, a.path());

    // set() changes the variable without leaving the scope.
    test_mount.set(b.path());
    auto second = scan_volumes();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back().mount, b.path());

    test_mount.set(std::nullopt);
    // Once the variable is unset, no volume carries the test-mount name.
    for (const auto &v : scan_volumes()) EXPECT_NE(v.name, "TEST-MOUNT");
}

// Ids are the stems of entries whose name ends in lowercase ".json" with a non-empty stem, in the
// order the directory lists them. Only the last ".json" is removed, so "c3.tar.json" gives
// "c3.tar".
TEST(WalletIds, KeyFileStemsInDirectoryOrder) {
    TempDir stick;
    const std::string keys = stick / ".brisvane";
    fs::create_directory(keys);
    // file name -> the id it gives, or none
    const std::map<std::string, std::optional<std::string>> names = {
        {"a1.json", "a1"},
        {"b2.JSON", std::nullopt},
        {"notes.txt", std::nullopt},
        {".json", std::nullopt},
        {"c3.tar.json", "c3.tar"},
        {"._a1.json", "._a1"},
        {"d4.json", "d4"},  // a folder counts as well
        {"e5.", std::nullopt},
        {"..json", "."},
        {"f6.jsonx", std::nullopt},
        {"\xff.json", "\xEF\xBF\xBD"},
    };
    for (const auto &[name, id] : names) {
        // One entry is made a folder to show that entries other than files count too.
        if (name == "d4.json")
            fs::create_directory(join_path(keys, name));
        else
            touch(join_path(keys, name));
    }
    std::vector<std::string> expected;
    // The expected order comes from the same directory listing, since the file system decides it.
    for (const auto &listed : fs::directory_iterator(keys))
        if (auto id = names.at(listed.path().filename().string())) expected.push_back(*id);
    // Six of the eleven names give ids.
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(wallet_ids_on(stick.path()), expected);
    // A trailing slash on the stick path gives the same result.
    EXPECT_EQ(wallet_ids_on(stick.path() + "/"), expected);
}

// A missing key folder, a file in its place, or an unreadable folder all give an empty list, with
// no error.
TEST(WalletIds, NoKeyFolderGivesNoIds) {
    TempDir temp;
    fs::create_directory(temp / "empty");
    fs::create_directory(temp / "file-in-place");
    touch(temp / "file-in-place/.brisvane");
    fs::create_directories(temp / "locked/.brisvane");
    touch(temp / "locked/.brisvane/a1.json");
    ::chmod((temp / "locked/.brisvane").c_str(), 0);

    EXPECT_EQ(wallet_ids_on(temp / "empty"), std::vector<std::string>{});
    EXPECT_EQ(wallet_ids_on(temp / "file-in-place"), std::vector<std::string>{});
    EXPECT_EQ(wallet_ids_on(temp / "missing"), std::vector<std::string>{});
    // Root can read a mode-0 folder, so the unreadable case is checked only for other users.
    if (::geteuid() != 0) {  // permissions do not bind root
        EXPECT_EQ(wallet_ids_on(temp / "locked"), std::vector<std::string>{});
    }
    ::chmod((temp / "locked/.brisvane").c_str(), 0700);
}

// The copied key file lists both ids on the stick, but only the wallet whose name matches its own
// opens it.
TEST(PairedStick, FoundThroughTheTestMount) {
    TempDir stick;
    const std::string wallet = "5f0e2c4a9b1d47e8a3c6f9021b7d4e58";
    const std::string other = "00112233445566778899aabbccddeeff";
    const StickSecret secret = secret_filled_with(0xa5);
    // Writes the wallet's key file onto the temp folder that stands as the stick.
    ASSERT_TRUE(write_key_file(stick.path(), wallet, secret));
    // A key file copied under another wallet's name opens nothing.
    fs::copy_file(key_file_path(stick.path(), wallet), key_file_path(stick.path(), other));

    // The trailing slash stays in the found mount path.
    ScopedEnv test_mount("BRISVANE_TEST_MOUNT", stick.path() + "/");
    auto volumes = scan_volumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.back().name, "TEST-MOUNT");
    auto ids = volumes.back().wallets;
    // Sorted, because directory order is not fixed.
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{other, wallet}));

    auto found = find_paired_stick(wallet);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mount, stick.path() + "/");
    EXPECT_EQ(found->secret, secret);
    EXPECT_TRUE(key_present(wallet));

    // Lookups are exact: the copied id, the same id in uppercase and an empty id all fail.
    for (const std::string &id : {other, std::string("5F0E2C4A9B1D47E8A3C6F9021B7D4E58"), std::string()}) {
        EXPECT_FALSE(find_paired_stick(id)) << id;
        EXPECT_FALSE(key_present(id)) << id;
    }

    // With the test mount gone, the key is no longer reachable from any volume.
    test_mount.set(std::nullopt);
    EXPECT_FALSE(key_present(wallet));
}

// ---------------------------------------------------------------------------
// The whole scan over real mounts. Mounting needs a private mount namespace,
// so the test runs this binary again as a child that makes one, mounts file
// systems under /media inside it and reports what the scan saw. The host's
// mount table is never touched.

constexpr const char *probe_fd_variable = "BRISVANE_VOLUMES_PROBE_FD";
// The folder mounted as a tmpfs outside every volume root, passed from the parent.
constexpr const char *probe_outside_variable = "BRISVANE_VOLUMES_PROBE_OUTSIDE";
// All probe mounts go under this folder, inside the tmpfs that covers /media in the child.
constexpr const char *probe_base = "/media/brisvane-test";

const std::string wallet_w = "7c3e9a1f04b84d2e9f6a5b0c1d2e3f40";
const std::string wallet_copied = "a0b1c2d3e4f5061728394a5b6c7d8e9f";
const std::string wallet_outside = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Flattens volumes into JSON so the child can send them through the pipe.
nlohmann::json to_json(const std::vector<Volume> &volumes) {
    auto out = nlohmann::json::array();
    for (const auto &v : volumes)
        out.push_back({{"name", v.name}, {"mount", v.mount}, {"wallets", v.wallets}, {"removable", v.removable}});
    return out;
}

// Rebuilds volumes from the report, with wallet ids sorted to make the comparison independent of
// order.
std::vector<Volume> volumes_of(const nlohmann::json &list) {
    std::vector<Volume> out;
    for (const auto &v : list) {
        auto wallets = v.at("wallets").get<std::vector<std::string>>();
        std::ranges::sort(wallets);  // directory order is the file system's own
        out.push_back({v.at("name"), v.at("mount"), wallets, v.at("removable")});
    }
    return out;
}

// A missing stick becomes JSON null, and a found one gives its mount and hex secret.
nlohmann::json to_json(const std::optional<PairedStick> &stick) {
    if (!stick) return nullptr;
    return {{"mount", stick->mount}, {"secret", hex_encode(stick->secret.span())}};
}

// An unreported flag becomes null, so the report keeps all three states.
nlohmann::json to_json(const std::optional<bool> &flag) { return flag ? nlohmann::json(*flag) : nlohmann::json(); }

// Appends the text for the current errno, so call it right after the failing call.
std::string os_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// Each tmpfs is capped at one megabyte. Other file system types get no options.
bool make_mount(const char *source, const std::string &target, const char *type, unsigned long flags) {
    return ::mount(source, target.c_str(), type, flags, type != nullptr && std::strcmp(type, "tmpfs") == 0 ? "size=1m" : nullptr) == 0;
}

// Runs inside the child: everything here happens in its own mount namespace.
nlohmann::json run_namespace_probe(const std::string &outside) {
    // Failing to make the namespace means the machine cannot run this test, so it is reported as a
    // skip, not an error.
    if (::unshare(CLONE_NEWNS) != 0) return {{"skip", os_error("cannot make a private mount namespace")}};
    // Makes mount changes in this namespace stay here instead of reaching the host's mount table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return {{"skip", os_error("cannot make the mount namespace private")}};
    ::unsetenv("BRISVANE_TEST_MOUNT");

    // Whatever the host has mounted under the volume roots is detached here
    // (only in this namespace) so the scan starts from nothing.
    auto host = mounted_file_systems();
    // Walks the table from its end so that mounts made later, which may sit inside earlier ones,
    // are detached first.
    for (auto it = host.rbegin(); it != host.rend(); ++it) {
        for (std::string_view root : volume_roots)
            if (it->mount_path == root || it->mount_path.starts_with(std::string(root) + "/"))
                ::umount2(it->mount_path.c_str(), MNT_DETACH);
    }
    nlohmann::json report;
    report["empty"] = to_json(scan_volumes());
    report["found_in_empty"] = to_json(find_paired_stick(wallet_w));

    // A missing /media, or one that is a symlink, is not mounted over.
    if (!fs::is_directory("/media") || fs::is_symlink("/media"))
        return {{"skip", "this machine has no /media folder to mount over"}};
    const std::string base = probe_base;
    const std::string stick = base + "/My Stick", second = base + "/STICK-B", proc = base + "/PROC",
                      bound = base + "/BIND";
    // The tmpfs over /media lets the folders below be made without writing to the host's /media.
    if (!make_mount("tmpfs", "/media", "tmpfs", 0))
        return {{"skip", os_error("cannot mount a tmpfs in the private namespace")}};
    // Folder errors are ignored here, since a missing folder makes the following mount fail and
    // that failure is reported.
    std::error_code ec;
    for (const auto &folder : {stick, second, proc, bound}) fs::create_directories(folder, ec);
    // The proc mount shows a non-browsable file system. The bind mount shows the same stick
    // reached under a second path.
    if (!make_mount("tmpfs", stick, "tmpfs", 0) || !make_mount("tmpfs", second, "tmpfs", 0) ||
        !make_mount("proc", proc, "proc", 0) || !make_mount(stick.c_str(), bound, nullptr, MS_BIND) ||
        !make_mount("tmpfs", outside, "tmpfs", 0))
        return {{"error", os_error("mount")}};

    // My Stick: the wallet's key and a copy of it under another wallet's name.
    // STICK-B: another key for the wallet, and the other wallet's real key.
    bool written = write_key_file(stick, wallet_w, secret_filled_with(0x11)).has_value() &&
                   write_key_file(second, wallet_w, secret_filled_with(0x22)).has_value() &&
                   write_key_file(second, wallet_copied, secret_filled_with(0x33)).has_value() &&
                   write_key_file(outside, wallet_outside, secret_filled_with(0x44)).has_value();
    // The copy keeps wallet_w's content under wallet_copied's name.
    fs::copy_file(key_file_path(stick, wallet_w), key_file_path(stick, wallet_copied), ec);
    if (!written || ec) return {{"error", "cannot write the key files"}};

    // Records the properties read for each probe mount, in the order the expected table lists
    // them.
    auto properties = nlohmann::json::array();
    for (const auto &m : mounted_file_systems()) {
        // Only the probe's own mounts are recorded.
        if (!m.mount_path.starts_with(base)) continue;
        const auto &p = m.properties;
        properties.push_back({m.mount_path, p.name.value_or("(missing)"), to_json(p.browsable), to_json(p.local),
                              to_json(p.ejectable), to_json(p.removable), to_json(p.internal)});
    }
    report["properties"] = properties;
    report["volumes"] = to_json(scan_volumes());
    report["found"] = to_json(find_paired_stick(wallet_w));
    report["found_copied"] = to_json(find_paired_stick(wallet_copied));
    report["found_outside"] = to_json(find_paired_stick(wallet_outside));
    report["present"] = key_present(wallet_w);

    ::setenv("BRISVANE_TEST_MOUNT", (stick + "/").c_str(), 1);
    report["volumes_test_mount_listed"] = to_json(scan_volumes());
    ::setenv("BRISVANE_TEST_MOUNT", outside.c_str(), 1);
    report["volumes_test_mount_outside"] = to_json(scan_volumes());
    report["found_outside_as_test_mount"] = to_json(find_paired_stick(wallet_outside));
    ::unsetenv("BRISVANE_TEST_MOUNT");

    // After My Stick is unmounted, the next scan and lookup should fall through to STICK-B.
    if (::umount2(stick.c_str(), 0) != 0) return {{"error", os_error("umount")}};
    report["volumes_after_unmount"] = to_json(scan_volumes());
    report["found_after_unmount"] = to_json(find_paired_stick(wallet_w));
    return report;
}

// When this binary is started as the probe child, it runs the probe before
// the test runner starts and leaves with the report on the given descriptor.
[[maybe_unused]] const bool probe_child = [] {
    // Runs while static objects are built, before the test runner starts, so the child never runs
    // any test.
    const char *fd_text = std::getenv(probe_fd_variable);
    const char *outside = std::getenv(probe_outside_variable);
    // In the parent both variables are unset, so this does nothing.
    if (fd_text == nullptr || outside == nullptr) return false;
    const std::string report = run_namespace_probe(outside).dump();
    // The report goes to the inherited pipe end, and the exit code tells the parent whether it was
    // sent.
    const bool sent = write_all(std::atoi(fd_text), report).has_value();
    ::_exit(sent ? 0 : 1);
}();

// Starts the probe child and returns its report.
nlohmann::json run_probe_child(const std::string &outside) {
    // Both ends are close-on-exec, so the child does not inherit the read end.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {{"error", os_error("pipe")}};
    // The copy at descriptor 3 or above has no close-on-exec flag, so it survives execve in the
    // child.
    const int write_fd = ::fcntl(fds[1], F_DUPFD, 3);  // without close-on-exec
    ::close(fds[1]);

    // The environment is copied in full, plus the descriptor number and the outside folder that
    // turn the child into the probe.
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(probe_fd_variable) + "=" + std::to_string(write_fd));
    env_text.push_back(std::string(probe_outside_variable) + "=" + outside);
    std::vector<char *> envp;
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve needs a writable argv array ending in null.
    char name[] = "brisvane-tests";
    char *argv[] = {name, nullptr};

    // The child runs this same binary again through /proc/self/exe.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::close(write_fd);
    // Collects the whole JSON report from the child.
    std::string text;
    char chunk[4096];
    // The read ends at end of file, which comes only once every write end is closed. The parent
    // closed its own copy, so that happens when the child exits.
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // A failed fork is checked only here: with the write end already closed, the read above ends
    // at once.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return {{"error", "cannot start the probe child"}};
    // A crash, a nonzero exit or an empty report is turned into an error entry carrying the raw
    // status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty())
        return {{"error", "probe child ended with status " + std::to_string(status)}};
    // The report is one JSON object written by the child.
    return nlohmann::json::parse(text);
}

// Runs only as root, and skips instead of failing when the machine cannot make the mounts.
TEST(VolumesOnRealMounts, ScanAndFindSeeWhatIsMountedUnderTheVolumeRoots) {
    // Without root, the child could not make the namespace or the mounts.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems in a private mount namespace needs root";
    TempDir outside;
    const nlohmann::json report = run_probe_child(outside.path());
    // The child's reason is shown in the skip message.
    if (report.contains("skip")) GTEST_SKIP() << report["skip"].get<std::string>();
    ASSERT_FALSE(report.contains("error")) << report["error"];

    // Nothing under the volume roots: no volumes, no stick.
    EXPECT_EQ(volumes_of(report["empty"]), std::vector<Volume>{});
    // With everything under the volume roots detached, no stick is found.
    EXPECT_TRUE(report["found_in_empty"].is_null());

    const std::string base = probe_base;
    // Each row is path, name, then browsable, local, ejectable, removable and internal. Only PROC
    // reads as not browsable, and no row reports the last three flags.
    const nlohmann::json expected_properties = {
        {base + "/My Stick", "My Stick", true, true, nullptr, nullptr, nullptr},
        {base + "/STICK-B", "STICK-B", true, true, nullptr, nullptr, nullptr},
        {base + "/PROC", "PROC", false, true, nullptr, nullptr, nullptr},
        {base + "/BIND", "BIND", true, true, nullptr, nullptr, nullptr},
    };
    EXPECT_EQ(report["properties"], expected_properties);

    // Both ids sorted, matching what volumes_of produces.
    const std::vector<std::string> both = [] {
        std::vector<std::string> ids{wallet_w, wallet_copied};
        std::ranges::sort(ids);
        return ids;
    }();
    // PROC is left out because it is not browsable. BIND lists My Stick's ids because it is a bind
    // mount of that tmpfs.
    const std::vector<Volume> expected = {
        {"media", "/media", {}, true},  // the root folder itself is a mount here
        {"My Stick", base + "/My Stick", both, true},
        {"STICK-B", base + "/STICK-B", both, true},
        {"BIND", base + "/BIND", both, true},
    };
    // All three unknown flags give removable, as the rules expect.
    EXPECT_EQ(volumes_of(report["volumes"]), expected);

    // A 32-byte secret of 0x11 encodes as 64 '1' characters, and 0x22 as 64 '2' characters.
    const std::string secret_11(64, '1'), secret_22(64, '2');
    const nlohmann::json first_listed = {{"mount", base + "/My Stick"}, {"secret", secret_11}};
    // My Stick comes first in the list, so its key for wallet_w is the one found.
    EXPECT_EQ(report["found"], first_listed);
    // The copied file on My Stick names another wallet, so STICK-B is tried next.
    EXPECT_EQ(report["found_copied"], (nlohmann::json{{"mount", base + "/STICK-B"}, {"secret", std::string(64, '3')}}));
    // The outside tmpfs is not under a volume root, so its key is never found.
    EXPECT_TRUE(report["found_outside"].is_null());  // a mount outside the roots is never looked at
    EXPECT_EQ(report["present"], true);

    // This test mount is the listed My Stick given with a trailing slash, so the list is
    // unchanged.
    EXPECT_EQ(volumes_of(report["volumes_test_mount_listed"]), expected);
    auto with_outside = expected;
    // The outside folder is added last as the test mount, as written, holding only its own wallet.
    with_outside.push_back({"TEST-MOUNT", outside.path(), {wallet_outside}, true});
    EXPECT_EQ(volumes_of(report["volumes_test_mount_outside"]), with_outside);
    EXPECT_EQ(report["found_outside_as_test_mount"],
              (nlohmann::json{{"mount", outside.path()}, {"secret", std::string(64, '4')}}));

    // Unmounted, the stick is gone from the very next scan.
    const std::vector<Volume> after = {expected[0], expected[2], expected[3]};
    EXPECT_EQ(volumes_of(report["volumes_after_unmount"]), after);
    // STICK-B is now first to hold wallet_w, so its 0x22 secret is found.
    EXPECT_EQ(report["found_after_unmount"], (nlohmann::json{{"mount", base + "/STICK-B"}, {"secret", secret_22}}));
}

}  // namespace
}  // namespace brisvane
