/*
 * Tests writing and reading a wallet's key file on a USB mount. It covers the file's path in the
 * hidden .brisvane folder, the exact text written, what read_key_file accepts, that reads never
 * block on a pipe, and the message each failing write step carries. Each test works in a fresh
 * TempDir and uses write_test_file and read_test_file to plant or inspect files without going
 * through the code under test. read_key_file gives an empty result on every failure shown here,
 * while write_key_file returns an error whose rendered text is compared exactly.
 */
#include "vault/key_file.hpp"

#include "base/files.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace brisvane {
namespace {

const std::string kWalletId = "3f8a2c9e1d7b4a6f0e5c2b8d9a1f3e7c";
// 64 lower-case hex digits, two per byte of the secret.
const std::string kSecretHex = "001249402a725cd647a3fa1d6971e7199c2b880fec76dd1016c26f141d1cecb3";

// Converts the hex by hand, lower case only, so the expected bytes do not depend on the hex code
// under test. Byte i reads digits 2i and 2i+1, for example "0f" gives 0x0f, so kSecretHex must
// hold twice secret.size() digits.
StickSecret test_secret() {
    StickSecret secret;
    for (size_t i = 0; i < secret.size(); ++i) {
        const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        secret[i] = static_cast<uint8_t>(digit(kSecretHex[2 * i]) << 4 | digit(kSecretHex[2 * i + 1]));
    }
    return secret;
}

// Builds the exact text the writer produces: a two-space indent, the members version, wallet_id
// and secret in that order, and no newline after the closing brace. The version is pasted in raw,
// so cases can supply negative, fractional, oversized or quoted values.
std::string key_text(std::string_view version, std::string_view wallet_id, std::string_view secret_hex) {
    return "{\n  \"version\": " + std::string(version) + ",\n  \"wallet_id\": \"" + std::string(wallet_id) +
           "\",\n  \"secret\": \"" + std::string(secret_hex) + "\"\n}";
}

// The system's message for an errno value, which the rendered write errors embed after the path.
std::string os_text(int code) { return std::error_code(code, std::generic_category()).message(); }

TEST(KeyFile, PathIsTheHiddenFolderOnTheMount) {
    EXPECT_EQ(key_file_path("/Volumes/STICK", kWalletId), "/Volumes/STICK/.brisvane/" + kWalletId + ".json");
    // A trailing slash on the mount does not double the separator.
    EXPECT_EQ(key_file_path("/Volumes/STICK/", "ab"), "/Volumes/STICK/.brisvane/ab.json");
}

TEST(KeyFile, WritesTheExactTextAndReadsItBack) {
    TempDir mount;
    ASSERT_TRUE(write_key_file(mount.path(), kWalletId, test_secret()));
    const std::string written = read_test_file(key_file_path(mount.path(), kWalletId));
    EXPECT_EQ(written, key_text("1", kWalletId, kSecretHex));
    // 149 bytes = 15 before the version, 1 for "1", 18 up to the id, 32 for the id, 16 up to the
    // secret, 64 for the secret, and 3 for the closing quote, newline and brace.
    EXPECT_EQ(written.size(), 149u);
    EXPECT_EQ(written.back(), '}');

    auto read = read_key_file(mount.path(), kWalletId);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, test_secret());

    // A second wallet shares the folder; writing over a longer file truncates it.
    const std::string other = "0123456789abcdef0123456789abcdef";
    // A 4100-byte file already stands under the second wallet's name. The write must truncate it,
    // not just overwrite its first bytes.
    write_test_file(key_file_path(mount.path(), other), std::string(4096, ' ') + "junk");
    ASSERT_TRUE(write_key_file(mount.path() + "/", other, test_secret()));
    EXPECT_EQ(read_test_file(key_file_path(mount.path(), other)), key_text("1", other, kSecretHex));
    // The first wallet's file is still readable after the second wallet writes into the same
    // folder.
    EXPECT_TRUE(read_key_file(mount.path(), kWalletId));
}

TEST(KeyFile, FollowsALinkToTheMountFolder) {
    TempDir base;
    ASSERT_TRUE(create_dirs(base / "real"));
    // Writes through a symlink to the mount folder and reads through the real path. Both must
    // reach the same file.
    std::filesystem::create_symlink(base / "real", base / "link");
    ASSERT_TRUE(write_key_file(base / "link", kWalletId, test_secret()));
    EXPECT_TRUE(read_key_file(base / "real", kWalletId));
}

TEST(KeyFile, ReadAcceptsOnlyAWellFormedKeyForThisWallet) {
    // upper changes every digit to upper case. mixed changes only the even indexes, the first
    // digit of each byte. wrong_case_id changes one id letter from 'f' to 'F'.
    std::string upper = kSecretHex, mixed = kSecretHex;
    for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    std::string wrong_case_id = kWalletId;
    wrong_case_id[1] = 'F';

    struct Case {
        std::string what, text;
        bool found;
    };
    // The accepted rows show that reads take any case of the secret's digits, any version from 0
    // to 4294967295, extra members, and even an array of the three values. The rejected rows show
    // that the secret must be exactly 64 hex digits with no prefix. The id must match byte for
    // byte, the version must be an integer number within 32 unsigned bits, no key may repeat, and
    // nothing but the JSON value may be in the file, not even a NUL or a byte-order mark.
    const Case cases[] = {
        {"written form", key_text("1", kWalletId, kSecretHex), true},
        {"upper-case secret", key_text("1", kWalletId, upper), true},
        {"mixed-case secret", key_text("1", kWalletId, mixed), true},
        {"version 0", key_text("0", kWalletId, kSecretHex), true},
        {"version 2", key_text("2", kWalletId, kSecretHex), true},
        {"largest version", key_text("4294967295", kWalletId, kSecretHex), true},
        {"extra member", R"({"label":{"a":[1]},"version":1,"wallet_id":")" + kWalletId + R"(","secret":")" + kSecretHex + R"("})", true},
        {"array form", R"([1,")" + kWalletId + R"(",")" + kSecretHex + R"("])", true},
        {"62 digits", key_text("1", kWalletId, kSecretHex.substr(0, 62)), false},
        {"66 digits", key_text("1", kWalletId, kSecretHex + "ab"), false},
        {"odd digits", key_text("1", kWalletId, kSecretHex.substr(0, 63)), false},
        {"non-hex digit", key_text("1", kWalletId, "g" + kSecretHex.substr(1)), false},
        {"0x prefix", key_text("1", kWalletId, "0x" + kSecretHex.substr(2)), false},
        {"empty secret", key_text("1", kWalletId, ""), false},
        {"other wallet inside", key_text("1", "0123456789abcdef0123456789abcdef", kSecretHex), false},
        {"id differs in case", key_text("1", wrong_case_id, kSecretHex), false},
        {"negative version", key_text("-1", kWalletId, kSecretHex), false},
        {"fractional version", key_text("1.5", kWalletId, kSecretHex), false},
        {"version too large", key_text("4294967296", kWalletId, kSecretHex), false},
        {"version as text", key_text("\"1\"", kWalletId, kSecretHex), false},
        {"no version", R"({"wallet_id":")" + kWalletId + R"(","secret":")" + kSecretHex + R"("})", false},
        {"second secret", R"({"version":1,"wallet_id":")" + kWalletId + R"(","secret":")" + kSecretHex + R"(","secret":")" + kSecretHex + R"("})", false},
        {"text after the brace", key_text("1", kWalletId, kSecretHex) + "\n}", false},
        {"NUL and junk after the brace", key_text("1", kWalletId, kSecretHex) + std::string(1, '\0') + "junk", false},
        {"NUL in the white space after", key_text("1", kWalletId, kSecretHex) + "\n" + std::string(1, '\0') + "\n", false},
        {"NUL before the object", std::string(1, '\0') + key_text("1", kWalletId, kSecretHex), false},
        {"not JSON", "version=1", false},
        {"empty file", "", false},
        {"byte-order mark", "\xEF\xBB\xBF" + key_text("1", kWalletId, kSecretHex), false},
    };
    for (const auto &c : cases) {
        // A fresh folder per case, so no earlier file can satisfy a later read.
        TempDir mount;
        write_test_file(key_file_path(mount.path(), kWalletId), c.text);
        auto read = read_key_file(mount.path(), kWalletId);
        EXPECT_EQ(read.has_value(), c.found) << c.what;
        // Accepted cases must still yield the same 32 bytes, whatever case the digits were in.
        if (read) {
            EXPECT_EQ(*read, test_secret()) << c.what;
        }
    }
}

TEST(KeyFile, ReadGivesNoneWithoutAFile) {
    TempDir mount;
    EXPECT_FALSE(read_key_file(mount.path(), kWalletId));
    // A mount folder that does not exist gives none, the same as a missing file.
    EXPECT_FALSE(read_key_file(mount / "not-mounted", kWalletId));
    // A file copied under another wallet's name still names its own wallet.
    ASSERT_TRUE(write_key_file(mount.path(), kWalletId, test_secret()));
    const std::string other = "0123456789abcdef0123456789abcdef";
    // Copies the first wallet's exact file under the other wallet's name. The id inside it does
    // not match, so the read gives none.
    write_test_file(key_file_path(mount.path(), other), read_test_file(key_file_path(mount.path(), kWalletId)));
    EXPECT_FALSE(read_key_file(mount.path(), other));
    // A folder where the file should be.
    ASSERT_TRUE(create_dirs(key_file_path(mount.path(), "folder")));
    EXPECT_FALSE(read_key_file(mount.path(), "folder"));
}

// A named pipe in the key file's place: the read gives none at once instead
// of waiting for a writer that never comes (the stick watch would stall).
TEST(KeyFile, ReadDoesNotWaitOnAPipe) {
    TempDir mount;
    ASSERT_TRUE(create_dirs(mount / ".brisvane"));
    const std::string path = key_file_path(mount.path(), kWalletId);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // EXPECT_EXIT runs the read in a child process. alarm(10) ends that child with SIGALRM if the
    // read blocks, so a hang shows up as a wrong exit instead of stalling the suite. Exit code 0
    // means the read returned none.
    EXPECT_EXIT(
        {
            ::alarm(10);
            std::exit(read_key_file(mount.path(), kWalletId) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KeyFile, WriteFailuresCarryTheirMessages) {
    TempDir base;
    const std::string plain_file = base / "plain";
    write_test_file(plain_file, "not a folder");
    // The byte 0xFF makes the name invalid UTF-8. The expected message shows it replaced by the
    // encoding of U+FFFD.
    const std::string bad_name = base / "stick\xFF";
    write_test_file(bad_name, "");

    struct Case {
        std::string what, mount, message;
    };
    // The first step's failures: the mount must be an existing folder, and every such message
    // quotes the mount path as given.
    std::vector<Case> cases = {
        {"regular file", plain_file, "USB path " + plain_file + " is not a mounted folder"},
        {"missing path", base / "absent", "USB path " + (base / "absent") + " is not a mounted folder"},
        {"name not UTF-8", bad_name, "USB path " + (base / "stick\xEF\xBF\xBD") + " is not a mounted folder"},
        // The system would stop reading at the NUL and find the folder before it.
        {"NUL after a folder", base.path() + std::string(1, '\0') + "/stick",
         "USB path " + base.path() + std::string(1, '\0') + "/stick is not a mounted folder"},
    };

    // Step 2: a file named .brisvane blocks the folder.
    const std::string blocked = base / "blocked";
    // A regular file named .brisvane stops the folder from being created. The error reads "cannot
    // write to" the mount path, followed by the EEXIST text.
    write_test_file(blocked + "/.brisvane", "");
    cases.push_back({"folder blocked", blocked, "cannot write to " + blocked + ": " + os_text(EEXIST)});

    // Step 4: a folder stands where the key file goes.
    const std::string occupied = base / "occupied";
    ASSERT_TRUE(create_dirs(key_file_path(occupied, kWalletId)));
    // Opening a folder as the key file fails with EISDIR, and this message names the key file's
    // path, not the mount.
    cases.push_back({"file is a folder", occupied, "cannot create " + key_file_path(occupied, kWalletId) + ": " + os_text(EISDIR)});

    // Steps 5 and 6 fail with the bare system error: the key file's name
    // leads to a device that refuses the write, or one that cannot be synced.
    const std::string full = base / "full";
    ASSERT_TRUE(create_dirs(full + "/.brisvane"));
    // On Linux, writing to /dev/full fails with ENOSPC, and fsync on /dev/null fails with EINVAL.
    // Both messages are the bare system text with no path prefix.
    std::filesystem::create_symlink("/dev/full", key_file_path(full, kWalletId));
    cases.push_back({"write fails", full, os_text(ENOSPC)});
    const std::string null_device = base / "null";
    ASSERT_TRUE(create_dirs(null_device + "/.brisvane"));
    std::filesystem::create_symlink("/dev/null", key_file_path(null_device, kWalletId));
    cases.push_back({"sync fails", null_device, os_text(EINVAL)});

    for (const auto &c : cases) {
        auto written = write_key_file(c.mount, kWalletId, test_secret());
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error().render(), c.message) << c.what;
    }
    // No failed write created a .brisvane folder in base itself. The NUL case would do so if its
    // path were cut short at the NUL.
    EXPECT_FALSE(std::filesystem::exists(base / ".brisvane"));
}

TEST(KeyFile, ReadOnlyFolderFailsWithTheSystemReason) {
    // Root ignores permission bits, so under root these writes would succeed and the expectations
    // could not hold.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root; the folder-blocked and file-is-a-folder "
                                          "cases cover the same steps with other system errors";
    TempDir base;
    const std::string mount = base / "stick";
    ASSERT_TRUE(create_dirs(mount));
    // Mode 0555 removes write permission from the mount, so creating the folder fails with EACCES.
    // The mode is then restored and .brisvane itself is made read-only, so creating the file fails
    // with EACCES and the message names the file.
    ASSERT_EQ(::chmod(mount.c_str(), 0555), 0);
    auto no_folder = write_key_file(mount, kWalletId, test_secret());
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().render(), "cannot write to " + mount + ": " + os_text(EACCES));

    ASSERT_EQ(::chmod(mount.c_str(), 0755), 0);
    ASSERT_TRUE(create_dirs(mount + "/.brisvane"));
    ASSERT_EQ(::chmod((mount + "/.brisvane").c_str(), 0555), 0);
    auto no_file = write_key_file(mount, kWalletId, test_secret());
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().render(), "cannot create " + key_file_path(mount, kWalletId) + ": " + os_text(EACCES));
}

}  // namespace
}  // namespace brisvane
