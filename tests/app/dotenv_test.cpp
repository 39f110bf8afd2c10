/*
 * Tests the .env support three ways: parse_env_text turning text into ordered key/value entries
 * plus a complete flag, find_env_file climbing from a folder to the nearest usable .env, and a
 * real driver process started in a prepared tree whose environment is read back. The parser tests
 * pin down the accepted dialect and that parsing stops at the first bad entry. The search tests
 * build folders, links and broken links in a TempDir. The start-up tests check which source wins
 * when a variable is set in several places.
 */
#include "service/dotenv.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.hpp"
#include "driver_process.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Flattening to pairs lets one vector comparison check the values and their order in the file
// together.
Entries entries_of(const EnvFile &file) {
    Entries out;
    for (const auto &e : file.entries) out.emplace_back(e.key, e.value);
    return out;
}

TEST(EnvText, ReadsTheCommonDialect) {
    const std::string text =
        "# settings for a local node\n"
        "\n"
        "PLAIN=value\n"
        "  SPACED = two words   # trailing comment\n"
        "export EXPORTED=yes\n"
        "HASH_INSIDE=a#b\n"
        "EMPTY=\n"
        "SINGLE='kept $as \\n written' # comment\n"
        "DOUBLE=\"tab\\there \\\"quoted\\\" back\\\\slash\\nnext\"\n"
        "MULTI='line one\n"
        "line two'\n"
        "export=is a key\n"
        "CRLF=windows\r\n"
        "LAST=no newline";
    // Comments and blank lines give no entries; a leading export, outer spaces, trailing comments
    // and the CR of a CRLF are dropped, and a last line without a line feed still counts.
    EnvFile file = parse_env_text(text);
    EXPECT_TRUE(file.complete);
    const Entries expected = {
        {"PLAIN", "value"},
        {"SPACED", "two words"},
        {"EXPORTED", "yes"},
        {"HASH_INSIDE", "a#b"},
        {"EMPTY", ""},
        {"SINGLE", "kept $as \\n written"},
        {"DOUBLE", "tab\there \"quoted\" back\\slash\nnext"},
        {"MULTI", "line one\nline two"},
        {"export", "is a key"},
        {"CRLF", "windows"},
        {"LAST", "no newline"},
    };
    EXPECT_EQ(entries_of(file), expected);
}

TEST(EnvText, StopsAtTheFirstMalformedEntry) {
    struct Case {
        const char *what;
        std::string text;
    };
    // Each case has a good entry before the bad line and another after it; the s suffix on the
    // last keeps the embedded NUL, which a plain literal would end the string at.
    const Case cases[] = {
        {"no equals sign", "A=1\nB\nC=3\n"},
        {"key starts with a digit", "A=1\n1B=2\nC=3\n"},
        {"key with a dash", "A=1\nB-C=2\nC=3\n"},
        {"unterminated single quote", "A=1\nB='open\nC=3\n"},
        {"unterminated double quote", "A=1\nB=\"open\nC=3\n"},
        {"unknown escape", "A=1\nB=\"\\q\"\nC=3\n"},
        {"text after a closing quote", "A=1\nB='x' y\nC=3\n"},
        {"export without an entry", "A=1\nexport B\nC=3\n"},
        {"NUL byte in a value", "A=1\nB=\"x\0y\"\nC=3\n"s},
    };
    for (const auto &c : cases) {
        EnvFile file = parse_env_text(c.text);
        EXPECT_FALSE(file.complete) << c.what;
        // Entries before the bad line are kept and none after it, not even the well-formed C=3.
        EXPECT_EQ(entries_of(file), (Entries{{"A", "1"}})) << c.what;
    }
}

TEST(EnvSearch, FindsTheNearestRegularFileUpwards) {
    TempDir root;
    fs::create_directories(root / "a/b/c");
    write_test_file(root / ".env", "X=root\n");

    // With no .env in c, b or a, the climb reaches root/.env.
    EXPECT_EQ(find_env_file(root / "a/b/c"), root / ".env");

    // A folder named .env is passed over.
    fs::create_directory(root / "a/b/.env");
    EXPECT_EQ(find_env_file(root / "a/b/c"), root / ".env");

    // A broken link does not exist: passed over too.
    fs::create_symlink(root / "nowhere", root / "a/b/c/.env");
    EXPECT_EQ(find_env_file(root / "a/b/c"), root / ".env");

    // A link to a regular file counts as one.
    write_test_file(root / "shared.env", "X=shared\n");
    fs::create_symlink(root / "shared.env", root / "a/.env");
    // The link is followed to see a regular file, but the path returned is the link's own, being
    // nearer than root/.env.
    EXPECT_EQ(find_env_file(root / "a/b/c"), root / "a/.env");
}

TEST(EnvSearch, ALookupErrorEndsTheSearchWithNothing) {
    TempDir root;
    fs::create_directories(root / "a/b");
    write_test_file(root / ".env", "X=root\n");
    // A link pointing at itself cannot be looked up (too many levels of links).
    fs::create_symlink(".env", root / "a/.env");
    // The failed lookup at a/.env stops the climb, so root/.env one level up is not returned.
    EXPECT_EQ(find_env_file(root / "a/b"), std::nullopt);
}

// Start-up in a real process: the test driver starts exactly as the program
// does and reports its environment afterwards.
class StartupEnv : public ::testing::Test {
protected:
    // The value of each variable in a driver started in `cwd` with `env`.
    std::map<std::string, std::optional<std::string>> started(const Environment &env, const std::string &cwd,
                                                              const std::vector<std::string> &names) {
        DriverProcess::Options options;
        options.program = test_program_path("frame_test_driver");
        options.env = env;
        options.working_dir = cwd;
        // One driver answers every name, so all values come from the same start-up.
        DriverProcess driver(options);
        std::map<std::string, std::optional<std::string>> values;
        for (const auto &name : names) {
            DriverReply reply = driver.call("getenv", {{"name", name}});
            EXPECT_TRUE(reply.ok) << reply.error;
            // A reply value that is not a string is read as the variable being unset.
            values[name] = reply.value.is_string() ? std::optional(reply.value.get<std::string>()) : std::nullopt;
        }
        return values;
    }

    TempDir tree;
};

TEST_F(StartupEnv, EnvironmentBeatsWorkingFolderFileBeatsDataFolderFile) {
    fs::create_directories(tree / "work");
    write_test_file(tree / "work/.env", "X=cwd\nY=cwd\n");
    write_test_file(tree / "data/.env", "X=data\nY=data\nZ=data\n");
    auto values = started(with(minimal_environment(), {{"BRISVANE_HOME", tree / "data"}, {"X", "env"}}),
                          tree / "work", {"X", "Y", "Z"});
    // X is in the environment and both files, Y in both files, Z only in the data folder file:
    // each takes the highest source it appears in.
    EXPECT_EQ(values["X"], "env");
    EXPECT_EQ(values["Y"], "cwd");
    EXPECT_EQ(values["Z"], "data");
}

TEST_F(StartupEnv, BrisvaneHomeFromTheWorkingFolderFileMovesTheDataFolder) {
    fs::create_directories(tree / "work");
    write_test_file(tree / "work/.env", "BRISVANE_HOME=" + (tree / "moved") + "\n");
    write_test_file(tree / "moved/.env", "W=moved\n");
    write_test_file(tree / "home/Library/Application Support/brisvane/.env", "W=home\n");
    auto values = started(with(minimal_environment(), {{"HOME", tree / "home"}}), tree / "work",
                          {"W", "BRISVANE_HOME"});
    EXPECT_EQ(values["W"], "moved");
    EXPECT_EQ(values["BRISVANE_HOME"], tree / "moved");
}

TEST_F(StartupEnv, DataFolderFileComesFromHomeWithoutBrisvaneHome) {
    fs::create_directories(tree / "work");
    write_test_file(tree / "home/Library/Application Support/brisvane/.env", "W=home\n");
    // With BRISVANE_HOME unset, the data folder is found under HOME.
    auto values = started(with(minimal_environment(), {{"HOME", tree / "home"}}), tree / "work", {"W"});
    EXPECT_EQ(values["W"], "home");
}

TEST_F(StartupEnv, FolderNamedDotEnvIsSkippedForTheParentsFile) {
    fs::create_directories(tree / "project/work/.env");
    write_test_file(tree / "project/.env", "P=parent\n");
    // work/.env is a folder, so the climb reaches project/.env; data/.env is never created.
    auto values = started(with(minimal_environment(), {{"BRISVANE_HOME", tree / "data"}}),
                          tree / "project/work", {"P"});
    EXPECT_EQ(values["P"], "parent");
}

TEST_F(StartupEnv, MalformedFileKeepsEarlierEntriesAndStartUpGoesOn) {
    fs::create_directories(tree / "work");
    write_test_file(tree / "work/.env", "A=1\nthis line is not an entry\nC=3\n");
    write_test_file(tree / "data/.env", "D=4\n");
    auto values = started(with(minimal_environment(), {{"BRISVANE_HOME", tree / "data"}}), tree / "work",
                          {"A", "C", "D"});
    EXPECT_EQ(values["A"], "1");
    // C follows the malformed line and is never set, yet the data folder file is still read.
    EXPECT_EQ(values["C"], std::nullopt);
    EXPECT_EQ(values["D"], "4");
}

TEST_F(StartupEnv, NoFilesAnywhereStartsNormally) {
    // Searching from the bare temporary folder can only find a file above it, whose entries would
    // reach this run.
    if (find_env_file(tree.path()))
        GTEST_SKIP() << "a .env above the temporary folder would be found";
    fs::create_directories(tree / "work");
    auto values = started(with(minimal_environment(), {{"BRISVANE_HOME", tree / "data"}}), tree / "work",
                          {"X"});
    EXPECT_EQ(values["X"], std::nullopt);
}

}  // namespace
}  // namespace brisvane
