// Programs run as real child processes, with an exact environment, a working
// folder and pipes on their standard input and output (standard error is
// shared with the test, so sanitizer reports show up in the test log, unless
// the test names a file for it).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "patience.hpp"

namespace brisvane {

// Name -> value, the whole environment of a child (values may be any bytes).
using Environment = std::map<std::string, std::string>;

// PATH, TMPDIR, locale and sanitizer settings of this process, and nothing
// else: no HOME, no BRISVANE_* variable.
Environment minimal_environment();

// `env` with the given variables set (or replaced).
Environment with(Environment env, const Environment &changes);

// A program built from tests/programs/<name>.cpp.
std::string test_program_path(std::string_view name);

// One child to start. Fields are set one by one (the build warns about
// designated initialisers that leave fields out).
struct ChildOptions {
    std::string program;
    // The name the program is started under (its argv[0]); the program's
    // path when unset.
    std::optional<std::string> argv0;
    std::vector<std::string> args;  // after the program name
    Environment env = minimal_environment();
    std::string working_dir;        // empty: the test's own
    // Run as this user, in the group of the same number and no other (needs
    // root).
    std::optional<uid_t> uid;
    // The child's RLIMIT_NPROC: beyond it, its user can start no process or
    // thread (root is not held to it).
    std::optional<rlim_t> max_processes;
    // The child's RLIMIT_NOFILE: it can open no descriptor numbered this or
    // above. Every descriptor but its standard streams is closed first.
    std::optional<rlim_t> max_files;
    // The child's RLIMIT_CORE, soft and hard: the largest core file the
    // kernel writes for it (RLIM_INFINITY: any).
    std::optional<rlim_t> core_limit;
    std::string error_file;         // when set, standard error goes into this file
    // When set, the child's standard input, or output, is this descriptor of
    // the caller's (which stays the caller's to close) instead of a pipe;
    // write_input, or read_output, then has nothing to work on.
    int input_fd = -1;
    int output_fd = -1;
};

struct ExitStatus {
    bool exited = false;  // false when ended by a signal
    int code = -1;        // exit code when exited
    int signal = 0;       // the signal otherwise
};

class ChildProcess {
public:
    explicit ChildProcess(const ChildOptions &options);
    // Kills the child (SIGKILL) if it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }

    // Writes all bytes to the child's standard input.
    bool write_input(std::string_view bytes);
    // Closes the child's standard input: it sees the end of its input.
    void close_input();

    // Appends what the child's standard output has, waiting up to `timeout`
    // for at least one byte. False at end of output or on timeout.
    bool read_output(std::string &out, std::chrono::milliseconds timeout);
    bool output_ended() const { return output_ended_; }
    // Closes this end of the child's standard output: whatever the child
    // writes there from now on has no reader.
    void close_output();

    void send_signal(int signal);
    // The exit status once the child has ended, nothing on timeout.
    std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int input_fd_ = -1;
    int output_fd_ = -1;
    bool output_ended_ = false;
    std::optional<ExitStatus> status_;
};

struct ProgramRun {
    ExitStatus status;
    std::string output;
    bool timed_out = false;
};

// Runs a program with no input to its end and collects its standard output.
ProgramRun run_program(const ChildOptions &options,
                       std::chrono::milliseconds timeout = kPatience);

}  // namespace brisvane
