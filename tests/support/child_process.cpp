/*
 * Starts a program as a forked child with its own argv, environment, working folder, user and
 * resource limits, and joins its standard input and output to pipes or to the caller's
 * descriptors. The constructor builds every string before the fork; the child sets up its
 * descriptors and then execs, and the parent keeps the write end of the input pipe and the read
 * end of the output pipe. write_input and read_output move bytes through those ends. wait polls
 * waitpid and caches the decoded status in status_, which send_signal and the destructor check, so
 * a child reaped by wait is never signalled or waited for again. run_program closes the input at
 * once, reads until end of output within one deadline, then waits for the exit with the time that
 * is left.
 */
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brisvane {

namespace {

using Clock = std::chrono::steady_clock;

// Closes only a valid descriptor and always sets it to -1, so a second call on the same field does
// nothing.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Only two cases are decoded: a normal exit sets exited and the code, and death by a signal
// records the signal and leaves code at -1. Any other raw value, such as a stopped child, keeps
// every default.
ExitStatus decode(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

}  // namespace

// Only variables that are set in this process are copied; an unset one is left out rather than set
// to an empty value.
Environment minimal_environment() {
    Environment env;
    for (const char *name : {"PATH", "TMPDIR", "LANG", "LC_ALL", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "LSAN_OPTIONS", "TSAN_OPTIONS", "BRISVANE_SANITIZED"}) {
        if (const char *value = std::getenv(name)) env[name] = value;
    }
    // The fixed search list means the child always has a PATH, even when this process has none.
    if (!env.contains("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    return env;
}

// env is taken by value, so the caller's map is untouched; a name in changes replaces an existing
// value or adds a new entry.
Environment with(Environment env, const Environment &changes) {
    for (const auto &[name, value] : changes) env[name] = value;
    return env;
}

std::string test_program_path(std::string_view name) {
    // BRISVANE_BINARY_DIR is a build-time macro; the path is only put together here, not checked.
    return std::string(BRISVANE_BINARY_DIR) + "/tests/" + std::string(name);
}

ChildProcess::ChildProcess(const ChildOptions &options) {
    // Everything the child needs is built before fork: after it, the child
    // only calls functions that are safe in a copy of a threaded process.
    std::vector<std::string> argv_text{options.argv0.value_or(options.program)};
    // argv[0] is argv0 when it is set, else the program path; the arguments follow it.
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char *> argv;
    // argv points into the strings of argv_text, so argv_text must stay alive and unchanged until
    // execve; the terminating nullptr below is what execve requires.
    for (auto &arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    // Environment is a std::map, so envp is in name order, each entry written as NAME=value.
    for (const auto &[name, value] : options.env) env_text.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (auto &entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int input[2], output[2];
    // Every pipe end is close-on-exec. dup2 gives the new descriptor 0 or 1 without that flag, so
    // it survives exec while the original ends close; the child therefore never holds the parent's
    // ends, which would keep it from ever seeing the end of its input.
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("pipe failed");
    }

    int error = -1;
    if (!options.error_file.empty()) {
        // The file is opened in the parent, so a failure becomes an exception in the test rather
        // than a child exit code. It is truncated on each run and made with mode 0600.
        error = ::open(options.error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (error < 0) {
            for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
            throw std::runtime_error("cannot open " + options.error_file);
        }
    }

    pid_ = ::fork();
    if (pid_ < 0) {
        for (int fd : {input[0], input[1], output[0], output[1], error})
            if (fd >= 0) ::close(fd);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        const int in = options.input_fd >= 0 ? options.input_fd : input[0];
        const int out = options.output_fd >= 0 ? options.output_fd : output[1];
        // Any setup failure in the child exits with 126, which keeps it apart from 127 for a
        // failed execve when a test reads ExitStatus::code.
        if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
        if (error >= 0 && ::dup2(error, STDERR_FILENO) < 0) ::_exit(126);
        if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
        // setgroups and setgid come before setuid because a process that has dropped its uid may
        // no longer be able to change its groups. The group number is taken from the same uid
        // value.
        if (options.uid &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0))
            ::_exit(126);
        if (options.max_processes) {
            // The soft and the hard limit are the same, so the program cannot raise the limit
            // again.
            const rlimit limit{*options.max_processes, *options.max_processes};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(126);
        }
        if (options.max_files) {
            // The limit counts from the standard streams: no descriptor of
            // this process that was left open for exec takes a place below it.
            if (::close_range(3, ~0U, 0) != 0) ::_exit(126);
            const rlimit limit{*options.max_files, *options.max_files};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        if (options.core_limit) {
            const rlimit limit{*options.core_limit, *options.core_limit};
            if (::setrlimit(RLIMIT_CORE, &limit) != 0) ::_exit(126);
        }
        ::execve(options.program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    // The parent closes the child's ends; if output[1] stayed open here, read_output would never
    // see end of file.
    if (error >= 0) ::close(error);
    input_fd_ = input[1];
    output_fd_ = output[0];
    // The caller's own descriptors stand in for these pipes.
    if (options.input_fd >= 0) close_fd(input_fd_);
    // The output counts as ended at once, so loops that read until the end, such as run_program,
    // return straight away; the descriptor stays the caller's.
    if (options.output_fd >= 0) {
        close_fd(output_fd_);
        output_ended_ = true;
    }
}

// The pipes are closed first. A child never reaped through wait is then killed and reaped with a
// blocking waitpid that retries on EINTR.
ChildProcess::~ChildProcess() {
    close_fd(input_fd_);
    close_fd(output_fd_);
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::write_input(std::string_view bytes) {
    if (input_fd_ < 0) return false;
    // A child that has gone away must not take the test with it.
    std::signal(SIGPIPE, SIG_IGN);
    while (!bytes.empty()) {
        // A short write loops for the rest and EINTR is retried; any other error, such as EPIPE
        // after the child has closed its input, gives false.
        ssize_t n = ::write(input_fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void ChildProcess::close_input() { close_fd(input_fd_); }

void ChildProcess::close_output() { close_fd(output_fd_); }

bool ChildProcess::read_output(std::string &out, std::chrono::milliseconds timeout) {
    if (output_fd_ < 0) return false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The time left is recomputed on each pass, so a retry after EINTR never stretches the
        // deadline; clamped at zero, poll returns at once.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd p{output_fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means a timeout: false is returned with the output still open.
        if (ready <= 0) return false;
        char chunk[65536];
        // One read of at most 64 KiB, then a return, so callers loop to collect more.
        ssize_t n = ::read(output_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file, and a read error is handled the same way: the descriptor is
        // closed and the output is marked ended.
        if (n <= 0) {
            output_ended_ = true;
            close_fd(output_fd_);
            return false;
        }
        out.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

void ChildProcess::send_signal(int signal) {
    if (!status_) ::kill(pid_, signal);
}

// wait polls with WNOHANG every 2 ms instead of blocking, so it keeps to the timeout; a timeout of
// 0 still makes one check.
std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int raw = 0;
        pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = decode(raw);
            return status_;
        }
        // Any waitpid error other than EINTR gives nothing, the same as a timeout.
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ProgramRun run_program(const ChildOptions &options, std::chrono::milliseconds timeout) {
    ProgramRun run;
    ChildProcess child(options);
    // With its input closed first, a program that reads stdin sees the end at once instead of
    // blocking.
    child.close_input();
    const auto deadline = Clock::now() + timeout;
    while (!child.output_ended()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A timed-out run returns with a default status; the child's destructor then kills and
        // reaps it.
        if (left.count() <= 0) {
            run.timed_out = true;
            return run;
        }
        child.read_output(run.output, left);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The exit wait gets only what is left of the same deadline, at least zero, so it makes at
    // least one check.
    auto status = child.wait(std::max(left, std::chrono::milliseconds(0)));
    if (!status) {
        run.timed_out = true;
        return run;
    }
    run.status = *status;
    return run;
}

}  // namespace brisvane
