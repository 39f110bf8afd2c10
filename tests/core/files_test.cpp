#include "base/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_payload.hpp"
#include "child_process.hpp"
#include "file_size_limit.hpp"
#include "patience.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

namespace fs = std::filesystem;

bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(Paths, JoinParentAndTemporaryNames) {
    EXPECT_EQ(join_path("/data", "vault.json"), "/data/vault.json");
    EXPECT_EQ(join_path("/data/", "vault.json"), "/data/vault.json");
    EXPECT_EQ(join_path("", "vault.json"), "vault.json");
    EXPECT_EQ(join_path("/", "vault.json"), "/vault.json");

    EXPECT_EQ(parent_path("/a/b/vault.json"), "/a/b");
    EXPECT_EQ(parent_path("vault.json"), "");
    EXPECT_EQ(parent_path("/vault.json"), "/");
    EXPECT_EQ(parent_path("a/b/"), "a");

    struct Case { const char *target, *temp; };
    const Case cases[] = {
        {"/d/vault.json", "/d/vault.tmp"},
        {"settings.json", "settings.tmp"},
        {"/d/archive.tar.gz", "/d/archive.tar.tmp"},
        {"/d.x/noext", "/d.x/noext.tmp"},
        {"/d/.hidden", "/d/.hidden.tmp"},
    };
    for (const auto &c : cases) EXPECT_EQ(temp_path_for(c.target), c.temp) << c.target;
}

TEST(WriteAtomic, CreatesMissingParentsAndLeavesNoTemporary) {
    TempDir dir;
    const std::string target = dir / "one/two/vault.json";
    ASSERT_TRUE(write_atomic(target, "{\"version\":1}"));
    EXPECT_EQ(read_test_file(target), "{\"version\":1}");
    EXPECT_FALSE(exists(dir / "one/two/vault.tmp"));
    EXPECT_TRUE(fs::is_directory(dir / "one/two"));
}

TEST(WriteAtomic, ReusesAStaleTemporaryFile) {
    TempDir dir;
    const std::string target = dir / "vault.json";
    write_test_file(dir / "vault.tmp", std::string(10000, 'x'));
    ASSERT_TRUE(write_atomic(target, "short"));
    EXPECT_EQ(read_test_file(target), "short");
    EXPECT_FALSE(exists(dir / "vault.tmp"));
}

TEST(WriteAtomic, NewFileTakesTheCreationMaskNotTheOldMode) {
    TempDir dir;
    const std::string target = dir / "settings.json";
    write_test_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    mode_t saved = ::umask(022);
    auto written = write_atomic(target, "new");
    ::umask(saved);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Each way the write can fail leaves the old target whole and returns the
// bare system error.
TEST(WriteAtomic, FailureLeavesTheTargetWhole) {
    TempDir dir;
    const std::string target = dir / "vault.json";
    write_test_file(target, "old contents");

    // The temporary path is taken by a folder: the open fails.
    fs::create_directory(dir / "vault.tmp");
    auto blocked = write_atomic(target, "new contents");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().io_code().value(), EISDIR);
    EXPECT_EQ(blocked.error().render(), std::generic_category().message(EISDIR));
    EXPECT_EQ(read_test_file(target), "old contents");
    fs::remove(dir / "vault.tmp");

    // The parent is a regular file: no folder can be made there.
    write_test_file(dir / "plain", "x");
    auto no_parent = write_atomic(dir / "plain/vault.json", "new contents");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().chain().size(), 1u);
    EXPECT_EQ(read_test_file(dir / "plain"), "x");
}

// A write that fails after its temporary file was made takes that file
// away: a rename that cannot replace the target (a folder with something in
// it), and a write cut off part-way.
TEST(WriteAtomic, AFailedWriteLeavesNoTemporaryBehind) {
    TempDir dir;
    const std::string target = dir / "vault.json";
    write_test_file(dir / "vault.json/inside", "keep");
    auto renamed = write_atomic(target, "complete bytes");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().io_code().value(), EISDIR);
    EXPECT_EQ(read_test_file(dir / "vault.json/inside"), "keep");
    EXPECT_FALSE(exists(dir / "vault.tmp"));

    const std::string settings = dir / "settings.json";
    write_test_file(settings, "old contents");
    {
        FileSizeLimit limit(100);
        auto cut_off = write_atomic(settings, std::string(1000, 'n'));
        ASSERT_FALSE(cut_off);
        EXPECT_EQ(cut_off.error().io_code().value(), EFBIG);
    }
    EXPECT_EQ(read_test_file(settings), "old contents");
    EXPECT_FALSE(exists(dir / "settings.tmp"));
}

// A backup copy takes its name only once it is whole: one that cannot be
// written in full leaves nothing, and a later one takes the first name free.
TEST(BackupCopy, AppearsWholeUnderItsNameOrNotAtAll) {
    TempDir dir;
    {
        FileSizeLimit limit(100);
        auto cut_off = write_backup_copy(dir.path(), "vault.replaced", 1700000000, std::string(1000, 'v'));
        ASSERT_FALSE(cut_off);
        EXPECT_EQ(cut_off.error().io_code().value(), EFBIG);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));

    write_test_file(dir / "vault.replaced-1700000000.json", "earlier");
    auto kept = write_backup_copy(dir.path(), "vault.replaced", 1700000000, "old vault");
    ASSERT_TRUE(kept) << kept.error().render();
    EXPECT_EQ(*kept, dir / "vault.replaced-1700000000-2.json");
    EXPECT_EQ(read_test_file(*kept), "old vault");
    EXPECT_EQ(read_test_file(dir / "vault.replaced-1700000000.json"), "earlier");
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"vault.replaced-1700000000-2.json", "vault.replaced-1700000000.json"}));
}

// ---------------------------------------------------------------------------
// Backup copies made by other processes: files_probe keeps copies of the
// payloads FIRST.. and says what it got for each.

constexpr const char *kStem = "vault.replaced";
constexpr uint64_t kSecond = 1700000000;

// The small payloads files_probe's "backup" copies.
std::string copy_payload(uint64_t number) { return atomic_payload(number, 4096, 60000); }

// One line of files_probe's "backup": "ok NUMBER PATH" or "err NUMBER ERRNO MESSAGE".
struct CopyResult {
    bool ok = false;
    uint64_t number = 0;
    std::string path;  // when ok
    int code = 0;      // when not
    std::string line;
};

std::vector<CopyResult> copy_results(const std::string &output) {
    std::vector<CopyResult> out;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        CopyResult r;
        r.line = output.substr(start, end - start);
        char word[4] = {};
        int used = 0;
        unsigned long number = 0;
        if (std::sscanf(r.line.c_str(), "%3s %lu %n", word, &number, &used) >= 2) {
            r.ok = std::string_view(word) == "ok";
            r.number = number;
            if (r.ok)
                r.path = r.line.substr(static_cast<size_t>(used));
            else
                r.code = std::atoi(r.line.c_str() + used);
        }
        out.push_back(std::move(r));
        start = end + 1;
    }
    return out;
}

ChildOptions copying(const std::string &folder, uint64_t first, uint64_t count, Environment env = minimal_environment(),
                     std::optional<size_t> limit = std::nullopt) {
    ChildOptions options;
    options.program = test_program_path("files_probe");
    options.args = {"backup", folder, kStem, std::to_string(kSecond), std::to_string(first), std::to_string(count)};
    if (limit) options.args.push_back(std::to_string(*limit));
    options.env = std::move(env);
    return options;
}

// Every name in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

std::string copy_name(int attempt) {
    return std::string(kStem) + "-" + std::to_string(kSecond) + (attempt > 1 ? "-" + std::to_string(attempt) : "") +
           ".json";
}

// Two processes keep copies of one stem in one second side by side, as two
// programs replacing the wallet at once would: every copy is made, under a
// name of its own that holds its own bytes whole, and nothing else is left
// in the folder. (They once shared one temporary name, and each removed the
// other's as a leftover of its own.)
TEST(BackupCopy, TwoProcessesCopyingOneStemInOneSecondEachGetANameOfTheirOwn) {
    TempDir dir;
    constexpr uint64_t kCopies = 300;
    ChildProcess first(copying(dir.path(), 1, kCopies));
    ChildProcess second(copying(dir.path(), 100001, kCopies));
    std::string first_output, second_output;
    while (!first.output_ended() || !second.output_ended()) {
        if (!first.output_ended()) first.read_output(first_output, std::chrono::milliseconds(100));
        if (!second.output_ended()) second.read_output(second_output, std::chrono::milliseconds(100));
    }
    for (ChildProcess *child : {&first, &second}) {
        auto status = child->wait(kPatience);
        ASSERT_TRUE(status && status->exited && status->code == 0);
    }
    std::vector<CopyResult> results = copy_results(first_output);
    std::vector<CopyResult> more = copy_results(second_output);
    ASSERT_EQ(results.size(), kCopies);
    ASSERT_EQ(more.size(), kCopies);
    results.insert(results.end(), more.begin(), more.end());

    std::vector<std::string> named;
    size_t failed = 0, foreign = 0;
    for (const auto &r : results) {
        if (!r.ok) {
            if (++failed <= 3) ADD_FAILURE() << r.line;
            continue;
        }
        named.push_back(fs::path(r.path).filename());
        if (read_test_file(r.path) != copy_payload(r.number) && ++foreign <= 3)
            ADD_FAILURE() << r.path << " does not hold payload " << r.number << ": "
                          << payload_fault(read_test_file(r.path));
    }
    EXPECT_EQ(failed, 0u) << "copies that failed";
    EXPECT_EQ(foreign, 0u) << "names that hold another copy's bytes";
    std::ranges::sort(named);
    EXPECT_EQ(std::ranges::adjacent_find(named), named.end()) << "a name given to two copies";
    // Exactly the copies: no temporary file is left.
    EXPECT_EQ(names_in(dir.path()), named);
}

// Each way of naming a copy, on a file system that lacks what comes before
// it (files_probe with refuse_calls preloaded). The first name of the second
// is taken, so each makes -2 and then -3.
struct FileSystemLack {
    const char *what;
    const char *refuse;             // for BRISVANE_TEST_REFUSE
    std::vector<std::string> log;   // what the copies must have been refused, and the way they took
};

const FileSystemLack kLacks[] = {
    {"everything there: an unnamed file, linked", "", {"linked"}},
    {"no O_TMPFILE: a temporary name, renamed without replacing", "tmpfile", {"renamed", "tmpfile"}},
    {"no O_TMPFILE, no rename without replacing: a temporary name, linked", "tmpfile,noreplace",
     {"linked", "noreplace", "tmpfile"}},
    {"an unnamed file that cannot be linked: a temporary name, renamed", "link", {"link", "renamed"}},
    {"neither hard links nor rename without replacing: the copy's own name", "tmpfile,link,noreplace",
     {"link", "noreplace", "tmpfile"}},
    {"O_TMPFILE but neither hard links nor rename without replacing", "link,noreplace", {"link", "noreplace"}},
};

Environment refusing(const std::string &refuse, const std::string &log) {
    Environment env = with(minimal_environment(), {{"LD_PRELOAD", BRISVANE_REFUSE_CALLS_PATH},
                                                   {"BRISVANE_TEST_REFUSE", refuse},
                                                   {"BRISVANE_TEST_REFUSE_LOG", log}});
    // AddressSanitizer's runtime would insist on being loaded first.
    std::string &asan = env["ASAN_OPTIONS"];
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    return env;
}

// The distinct words of the log of refusals and ways taken.
std::vector<std::string> words_in(const std::string &log) {
    std::set<std::string> words;
    std::istringstream in(read_test_file(log));
    for (std::string word; std::getline(in, word);) words.insert(word);
    return {words.begin(), words.end()};
}

TEST(BackupCopy, EachWayOfNamingMakesWholeCopiesUnderFreeNames) {
    for (const auto &lack : kLacks) {
        SCOPED_TRACE(lack.what);
        TempDir dir, logs;
        write_test_file(dir / copy_name(1), "earlier");
        ProgramRun run = run_program(copying(dir.path(), 7, 2, refusing(lack.refuse, logs / "log")));
        ASSERT_FALSE(run.timed_out);
        ASSERT_TRUE(run.status.exited && run.status.code == 0);
        auto results = copy_results(run.output);
        ASSERT_EQ(results.size(), 2u) << run.output;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(results[i].ok) << results[i].line;
            EXPECT_EQ(results[i].path, dir / copy_name(static_cast<int>(i) + 2));
            EXPECT_EQ(read_test_file(results[i].path), copy_payload(7 + i));
        }
        EXPECT_EQ(read_test_file(dir / copy_name(1)), "earlier");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{copy_name(2), copy_name(3), copy_name(1)}));
        EXPECT_EQ(words_in(logs / "log"), lack.log);
    }
}

// A copy that cannot be written in full (no file may grow past 1000 bytes),
// or, under its own name, cannot be synced, fails with the system's error
// and leaves nothing, whichever way it takes.
TEST(BackupCopy, AFailedCopyLeavesNothingWhicheverWayItTakes) {
    struct Case {
        std::string what, refuse;
        std::optional<size_t> limit;
        int error;
    };
    std::vector<Case> cases;
    for (const auto &lack : kLacks) cases.push_back({std::string(lack.what) + ", cut off", lack.refuse, 1000, EFBIG});
    // Where the copy is written under its own name.
    for (const auto &lack : kLacks)
        if (std::string_view(lack.refuse).find("link,noreplace") != std::string_view::npos)
            cases.push_back({std::string(lack.what) + ", not synced", std::string(lack.refuse) + ",sync-copy",
                             std::nullopt, EIO});
    ASSERT_EQ(cases.size(), std::size(kLacks) + 2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, logs;
        write_test_file(dir / copy_name(1), "earlier");
        ProgramRun run = run_program(copying(dir.path(), 7, 2, refusing(c.refuse, logs / "refused"), c.limit));
        ASSERT_FALSE(run.timed_out);
        ASSERT_TRUE(run.status.exited && run.status.code == 0);
        auto results = copy_results(run.output);
        ASSERT_EQ(results.size(), 2u) << run.output;
        for (const auto &r : results) {
            EXPECT_FALSE(r.ok) << r.line;
            EXPECT_EQ(r.code, c.error) << r.line;
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{copy_name(1)});
    }
}

// A copier killed at random moments, many times over: the folder holds whole
// copies under copies' names and nothing else; a copy cut off has no name.
TEST(BackupCopy, ACopierKilledMidCopyLeavesOnlyWholeCopies) {
    TempDir dir;
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 40000);
    SCOPED_TRACE("random seed " + std::to_string(seed));
    const std::regex copy_name_form(std::string(kStem) + "-[0-9]+(-[0-9]+)?\\.json");
    for (int round = 0; round < 20; ++round) {
        ChildOptions options;
        options.program = test_program_path("files_probe");
        options.args = {"backup-loop", dir.path(), kStem};
        ChildProcess copier(options);
        std::string output;
        while (output.find("started\n") == std::string::npos)
            ASSERT_TRUE(copier.read_output(output, kPatience)) << "copier never started";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        copier.send_signal(SIGKILL);
        auto status = copier.wait(kPatience);
        ASSERT_TRUE(status.has_value());
        ASSERT_FALSE(status->exited) << "the copier stopped by itself with " << status->code;
        for (const auto &name : names_in(dir.path())) {
            ASSERT_TRUE(std::regex_match(name, copy_name_form)) << "round " << round << ": " << name;
            ASSERT_EQ(payload_fault(read_test_file(dir / name)), "") << "round " << round << ": " << name;
        }
    }
}

// Writers of one target on several threads never share the temporary file:
// every write succeeds and the target ends as one of the payloads, whole.
TEST(WriteAtomic, ConcurrentWritersOfOneTargetDoNotCollide) {
    TempDir dir;
    const std::string target = dir / "settings.json";
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                std::string payload = std::to_string(t) + ":" + std::string(20000 + 1000 * i, char('a' + t));
                if (!write_atomic(target, payload)) ++failures;
            }
        });
    }
    for (auto &w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    std::string content = read_test_file(target);
    ASSERT_GE(content.size(), 2u);
    const char mark = char('a' + (content[0] - '0'));
    EXPECT_EQ(content.find_first_not_of(mark, 2), std::string::npos);
}

// A writer killed at random moments, many times over: the target is always
// exactly one of the payloads it was writing.
TEST(WriteAtomic, TargetSurvivesTheWriterBeingKilledMidWrite) {
    TempDir dir;
    const std::string target = dir / "data/vault.json";
    ASSERT_TRUE(write_atomic(target, atomic_payload(0)));

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 40000);
    SCOPED_TRACE("random seed " + std::to_string(seed));

    for (int round = 0; round < 30; ++round) {
        ChildOptions options;
        options.program = test_program_path("files_probe");
        options.args = {"write-loop", target};
        ChildProcess writer(options);
        std::string output;
        while (output.find("started\n") == std::string::npos)
            ASSERT_TRUE(writer.read_output(output, kPatience)) << "writer never started";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        writer.send_signal(SIGKILL);
        auto status = writer.wait(kPatience);
        ASSERT_TRUE(status.has_value());
        ASSERT_FALSE(status->exited) << "the writer stopped by itself with " << status->code;
        ASSERT_EQ(status->signal, SIGKILL);
        ASSERT_EQ(payload_fault(read_test_file(target)), "") << "round " << round;
    }
}

// The data-folder functions, run in a process with exactly this environment.
struct Probe {
    std::string data_dir, vault_path;
    bool vault_exists = false;
};

Probe probe(const Environment &env, const std::string &working_dir = "/",
            std::optional<uid_t> uid = std::nullopt) {
    ChildOptions options;
    options.program = test_program_path("files_probe");
    options.args = {"paths"};
    options.env = env;
    options.working_dir = working_dir;
    options.uid = uid;
    ProgramRun run = run_program(options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_TRUE(run.status.exited && run.status.code == 0);
    Probe p;
    size_t first = run.output.find('\n'), second = run.output.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        ADD_FAILURE() << "unexpected probe output: " << run.output;
        return p;
    }
    p.data_dir = run.output.substr(0, first);
    p.vault_path = run.output.substr(first + 1, second - first - 1);
    p.vault_exists = run.output.substr(second + 1) == "true\n";
    return p;
}

std::string user_database_home() {
    struct passwd *entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string under_home(const std::string &home) {
    return home.empty() ? "./brisvane" : join_path(home, "Library/Application Support/brisvane");
}

TEST(DataDir, FollowsTheEnvironment) {
    const std::string db_home = under_home(user_database_home());
    struct Case {
        const char *what;
        Environment env;
        std::string data_dir, vault_path;
    };
    const Case cases[] = {
        {"BRISVANE_HOME as given", {{"BRISVANE_HOME", "/srv/wallet"}, {"HOME", "/h"}},
         "/srv/wallet", "/srv/wallet/vault.json"},
        {"trailing slash", {{"BRISVANE_HOME", "/srv/wallet/"}}, "/srv/wallet/", "/srv/wallet/vault.json"},
        {"empty: the working folder", {{"BRISVANE_HOME", ""}, {"HOME", "/h"}}, "", "vault.json"},
        {"not UTF-8: ignored", {{"BRISVANE_HOME", "/srv/\xff"}, {"HOME", "/h"}},
         "/h/Library/Application Support/brisvane", "/h/Library/Application Support/brisvane/vault.json"},
        {"HOME", {{"HOME", "/h"}}, "/h/Library/Application Support/brisvane",
         "/h/Library/Application Support/brisvane/vault.json"},
        {"HOME bytes as they stand", {{"HOME", "/h\xfe"}}, "/h\xfe/Library/Application Support/brisvane",
         "/h\xfe/Library/Application Support/brisvane/vault.json"},
        {"HOME empty: user database", {{"HOME", ""}}, db_home, join_path(db_home, "vault.json")},
        {"no HOME: user database", {}, db_home, join_path(db_home, "vault.json")},
    };
    for (const auto &c : cases) {
        Probe p = probe(with(minimal_environment(), c.env));
        EXPECT_EQ(p.data_dir, c.data_dir) << c.what;
        EXPECT_EQ(p.vault_path, c.vault_path) << c.what;
    }
}

TEST(DataDir, WithoutAnyHomeIsBrisvaneInTheWorkingFolder) {
    const uid_t unknown = 54321;
    if (::geteuid() != 0 || ::getpwuid(unknown) != nullptr)
        GTEST_SKIP() << "needs root and a user id without a user-database entry";
    Probe p = probe(minimal_environment(), "/", unknown);
    EXPECT_EQ(p.data_dir, "./brisvane");
    EXPECT_EQ(p.vault_path, "./brisvane/vault.json");
}

TEST(DataDir, IsReadAfreshOnEveryCall) {
    const char *old = std::getenv("BRISVANE_HOME");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("BRISVANE_HOME", "/first", 1);
    const std::string first = vault_path();
    ::setenv("BRISVANE_HOME", "/second", 1);
    const std::string second = vault_path();
    if (saved)
        ::setenv("BRISVANE_HOME", saved->c_str(), 1);
    else
        ::unsetenv("BRISVANE_HOME");
    EXPECT_EQ(first, "/first/vault.json");
    EXPECT_EQ(second, "/second/vault.json");
}

TEST(VaultExists, OnlyForARegularFileLinksFollowed) {
    struct Case {
        const char *what;
        void (*make)(const TempDir &);
        bool exists;
    };
    const Case cases[] = {
        {"missing", [](const TempDir &) {}, false},
        {"regular file", [](const TempDir &d) { write_test_file(d / "vault.json", "{}"); }, true},
        {"folder", [](const TempDir &d) { fs::create_directory(d / "vault.json"); }, false},
        {"link to a file",
         [](const TempDir &d) {
             write_test_file(d / "real.json", "{}");
             fs::create_symlink(d / "real.json", d / "vault.json");
         },
         true},
        {"link to a folder",
         [](const TempDir &d) {
             fs::create_directory(d / "real");
             fs::create_symlink(d / "real", d / "vault.json");
         },
         false},
        {"broken link", [](const TempDir &d) { fs::create_symlink(d / "gone.json", d / "vault.json"); }, false},
    };
    for (const auto &c : cases) {
        TempDir dir;
        c.make(dir);
        EXPECT_EQ(probe(with(minimal_environment(), {{"BRISVANE_HOME", dir.path()}})).vault_exists, c.exists)
            << c.what;
    }
    // An empty BRISVANE_HOME looks in the working folder.
    TempDir cwd;
    write_test_file(cwd / "vault.json", "{}");
    EXPECT_TRUE(probe(with(minimal_environment(), {{"BRISVANE_HOME", ""}}), cwd.path()).vault_exists);
}

TEST(IsDirectory, FoldersAndLinksToThemButNoPathWithANulByte) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_test_file(dir / "file", "");
    fs::create_symlink(dir / "folder", dir / "link");
    const std::string nul(1, '\0');
    struct Case {
        std::string what, path;
        bool folder;
    };
    const Case cases[] = {
        {"folder", dir / "folder", true},
        {"link to a folder", dir / "link", true},
        {"file", dir / "file", false},
        {"missing", dir / "absent", false},
        // The system would read each of these only up to the NUL: a folder.
        {"NUL and more after a folder", dir / "folder" + nul + "junk", false},
        {"NUL at the end", dir / "folder" + nul, false},
        {"NUL inside a name", dir / "fold" + nul + "er", false},
    };
    for (const auto &c : cases) EXPECT_EQ(is_directory(c.path), c.folder) << c.what;
}

TEST(UnixNow, MatchesTheSystemClockInWholeSeconds) {
    // Bracketed by readings of the clock it reads itself: time() reads the
    // kernel's coarse clock, which can stand a tick behind, so a reading of it
    // taken afterwards may still show the second before.
    const auto whole_seconds = [] {
        return static_cast<uint64_t>(std::chrono::floor<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
    const uint64_t before = whole_seconds();
    const uint64_t now = unix_now_secs();
    const uint64_t after = whole_seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace brisvane
