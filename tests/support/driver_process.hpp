// The window-less driver as a real child process: requests in, replies and
// events out, each waited for with a time limit.
//
//   TempDir home;
//   DriverProcess::Options options;
//   options.env = with(minimal_environment(), {{"BRISVANE_HOME", home.path()}});
//   DriverProcess driver(options);
//   DriverReply status = driver.call("get_status");
//   ASSERT_TRUE(status.ok) << status.error;
//   EXPECT_EQ(status.value["unlocked"], false);
//
// Unless the environment names BRISVANE_HOME or HOME, the fixture points
// BRISVANE_HOME at a fresh temporary folder of its own, so a test never
// touches the real data folder by accident.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "patience.hpp"
#include "temp_dir.hpp"

namespace brisvane {

struct DriverReply {
    nlohmann::json id;
    bool ok = false;
    nlohmann::json value;  // the result, when ok
    std::string error;     // the message, when not ok
    bool timed_out = false;
};

class DriverProcess {
public:
    static constexpr std::chrono::milliseconds default_timeout = kPatience;

    struct Options {
        std::string program = BRISVANE_DRIVER_PATH;
        Environment env = minimal_environment();
        std::string working_dir;  // empty: the test's own
        std::optional<rlim_t> core_limit;  // ChildOptions::core_limit
    };

    DriverProcess() : DriverProcess(Options{}) {}
    explicit DriverProcess(Options options);
    // Kills the driver if it still runs.
    ~DriverProcess();

    // Sends {"id":<next id>,"cmd":cmd,"args":args}; returns the id (1, 2, ...).
    int64_t send(std::string_view cmd, const nlohmann::json &args = nlohmann::json::object());
    // Sends one line as it stands (a line feed is added).
    void send_line(std::string_view line);
    // Sends bytes as they stand, for a line sent in parts.
    void send_bytes(std::string_view bytes);

    // The reply with this id; other lines that arrive meanwhile are kept for
    // later. A missing reply fails the test and gives timed_out.
    DriverReply reply(const nlohmann::json &id, std::chrono::milliseconds timeout = default_timeout);
    // send() then reply().
    DriverReply call(std::string_view cmd, const nlohmann::json &args = nlohmann::json::object(),
                     std::chrono::milliseconds timeout = default_timeout);

    // The oldest output line not yet taken (reply or event), parsed.
    std::optional<nlohmann::json> next_line(std::chrono::milliseconds timeout = default_timeout);
    // Takes the next event with this name; false when none comes in time.
    bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout = default_timeout);
    // Events with this name seen so far, taken or not.
    size_t events_seen(std::string_view name) const;

    // Ends the driver's input; it then answers what is outstanding and exits.
    void close_input();
    // The exit status, nothing when the driver has not ended in time.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = default_timeout);
    // True once the driver has closed its output (all lines are then known).
    bool output_ended() const { return child_->output_ended(); }

    pid_t pid() const { return child_->pid(); }
    // The data folder the fixture made, or "" when the test chose its own.
    std::string own_home() const { return own_home_ ? own_home_->path() : std::string(); }
    // Every line the driver wrote so far, in order (for failure messages).
    const std::vector<std::string> &transcript() const { return transcript_; }

private:
    // Reads what is available (up to the deadline) into unread_; false when
    // nothing more came.
    bool pump(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<TempDir> own_home_;
    std::unique_ptr<ChildProcess> child_;
    std::string partial_;
    std::deque<nlohmann::json> unread_;
    std::vector<std::string> transcript_;
    int64_t next_id_ = 1;
};

}  // namespace brisvane
