// The driver on standard streams it is handed in any mode: in non-blocking
// mode (as Node can hand them) nothing is dropped, cut or ended early; a
// standard input that cannot be read ends the driver with one line and a
// non-zero code.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "patience.hpp"
#include "temp_dir.hpp"

namespace brisvane {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A pipe of the test's own; either end may be put in non-blocking mode.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0) << std::strerror(errno); }
    ~Pipe() {
        close_reader();
        close_writer();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }
    void close_reader() { close_end(0); }
    void close_writer() { close_end(1); }
    // Sets O_NONBLOCK on one end's open file, as its other holders see it too.
    static void set_non_blocking(int fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        ASSERT_GE(flags, 0);
        ASSERT_EQ(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
    }

private:
    void close_end(int end) {
        if (fds_[end] >= 0) ::close(fds_[end]);
        fds_[end] = -1;
    }
    int fds_[2] = {-1, -1};
};

ChildOptions driver_options(const TempDir &places) {
    ChildOptions options;
    options.program = BRISVANE_DRIVER_PATH;
    options.env = with(minimal_environment(),
                       {{"BRISVANE_HOME", places / "data"}, {"BRISVANE_TEST_MOUNT", places / "stick"}});
    return options;
}

// Everything read from `fd` until its end, which must come in time.
std::string read_to_end(int fd) {
    std::string all;
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "the output did not end in time; " << all.size() << " bytes so far";
            return all;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return all;
        all.append(chunk, static_cast<size_t>(n));
    }
}

// The child's whole standard output, through its own pipe.
std::string child_output(ChildProcess &child) {
    std::string all;
    const auto deadline = Clock::now() + kPatience;
    while (!child.output_ended() && Clock::now() < deadline)
        child.read_output(all, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    EXPECT_TRUE(child.output_ended()) << "the output did not end in time";
    return all;
}

// The lines of `text`; the last must end with a line feed.
std::vector<std::string> whole_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1)
        lines.push_back(text.substr(start, feed - start));
    EXPECT_EQ(start, text.size()) << "a last line without its line feed, " << text.size() - start << " bytes";
    return lines;
}

// Standard output in non-blocking mode, read only once the driver has filled
// the pipe: it waits for the reader instead of taking "try again" for a
// reader gone. Every answer arrives whole, the one longer than the pipe
// holds among them.
TEST(DriverStreams, ANonBlockingOutputReadLateGetsEveryAnswerWhole) {
    TempDir places;
    Pipe out;
    Pipe::set_non_blocking(out.writer());
    ChildOptions options = driver_options(places);
    options.output_fd = out.writer();
    ChildProcess driver(options);

    // First an answer far longer than the pipe holds (the unknown command's
    // name comes back in it), then many short ones.
    constexpr int kShort = 200;
    const std::string long_name(200000, 'x');
    std::string requests = json{{"id", 0}, {"cmd", long_name}}.dump() + "\n";
    for (int id = 1; id <= kShort; ++id) requests += json{{"id", id}, {"cmd", "get_networks"}}.dump() + "\n";
    ASSERT_TRUE(driver.write_input(requests));
    driver.close_input();

    // Nothing is read until the pipe is full: the driver has written all the
    // pipe takes.
    ASSERT_TRUE(eventually([&] {
        pollfd room{out.writer(), POLLOUT, 0};
        return ::poll(&room, 1, 0) == 0;
    })) << "the driver never filled its output";
    out.close_writer();

    const std::string all = read_to_end(out.reader());
    auto status = driver.wait(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);

    std::set<int> ids;
    for (const std::string &line : whole_lines(all)) {
        const json answer = json::parse(line, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << line.substr(0, 200);
        if (answer.contains("event")) continue;
        ASSERT_TRUE(answer.contains("id") && answer["id"].is_number_integer()) << line.substr(0, 200);
        const int id = answer["id"].get<int>();
        EXPECT_TRUE(ids.insert(id).second) << "answered twice: " << id;
        if (id == 0)
            EXPECT_EQ(answer.value("err", ""), "command " + long_name + " not found");
        else
            EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_array()) << line.substr(0, 200);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kShort + 1));
}

// Standard input in non-blocking mode, the request written only once the
// driver waits on it: it is answered, instead of the driver ending at once
// as if its input had ended.
TEST(DriverStreams, ANonBlockingInputWrittenLateIsAnswered) {
    std::signal(SIGPIPE, SIG_IGN);  // a driver already gone must not end the test
    TempDir places;
    Pipe in;
    Pipe::set_non_blocking(in.reader());
    ChildOptions options = driver_options(places);
    options.input_fd = in.reader();
    ChildProcess driver(options);
    in.close_reader();

    // The driver waits on its input, or has ended.
    ASSERT_TRUE(eventually([&] {
        return main_thread_sleeps_in_poll(driver.pid()) || driver.wait(std::chrono::milliseconds(0)).has_value();
    })) << "the driver neither waited on its input nor ended";
    const std::string request = json{{"id", 1}, {"cmd", "get_networks"}}.dump() + "\n";
    EXPECT_EQ(::write(in.writer(), request.data(), request.size()), static_cast<ssize_t>(request.size()))
        << "the driver is gone: " << std::strerror(errno);
    in.close_writer();

    const std::string all = child_output(driver);
    auto status = driver.wait(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    bool answered = false;
    for (const std::string &line : whole_lines(all)) {
        const json answer = json::parse(line, nullptr, false);
        if (answer.is_object() && answer.value("id", json()) == 1) answered = answer.contains("ok");
    }
    EXPECT_TRUE(answered) << all;
}

// A standard input that cannot be read is no end of input: one line on
// standard error, the system's reason, and exit code 1.
TEST(DriverStreams, AnInputThatCannotBeReadEndsWithOneLineAndCodeOne) {
    TempDir places;
    write_test_file(places / "file", "");
    struct Case {
        std::string name;
        std::string path;
        int flags;
        std::string why;
    };
    const Case cases[] = {
        {"a folder", places.path(), O_RDONLY | O_DIRECTORY, "Is a directory"},
        {"a file open only for writing", places / "file", O_WRONLY, "Bad file descriptor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int input = ::open(c.path.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(input, 0) << std::strerror(errno);
        ChildOptions options = driver_options(places);
        options.input_fd = input;
        options.error_file = places / "errors";
        ChildProcess driver(options);
        ::close(input);
        const std::string out = child_output(driver);
        auto status = driver.wait(kPatience);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(read_test_file(places / "errors"), "brisvane-driver: cannot read standard input: " + c.why + "\n");
    }
}

}  // namespace
}  // namespace brisvane
