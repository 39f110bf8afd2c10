/*
 * Drives the driver program over line-delimited JSON. send numbers each request with a rising id
 * and writes it as one line. pump reads the output, stores each complete line as raw text in
 * transcript_ and, parsed, in unread_, and keeps any trailing fragment in partial_ until the rest
 * arrives. reply, next_line and wait_for_event each take their match out of unread_ and leave the
 * other lines for later calls; each keeps pumping until it finds a match, the output ends or one
 * deadline passes. An unwritable input, a line that is not JSON and a missing reply are recorded
 * as non-fatal gtest failures, so the test goes on.
 */
#include "driver_process.hpp"

#include <gtest/gtest.h>

namespace brisvane {

namespace {

using Clock = std::chrono::steady_clock;

// A non-object, including a discarded parse result, never matches.
bool is_event(const nlohmann::json &line, std::string_view name) {
    return line.is_object() && line.contains("event") && line["event"] == name;
}

// A reply is an object with an id and no event key. ids are compared as JSON values, so 1 and "1"
// differ.
bool is_reply_to(const nlohmann::json &line, const nlohmann::json &id) {
    return line.is_object() && !line.contains("event") && line.contains("id") && line["id"] == id;
}

}  // namespace

DriverProcess::DriverProcess(Options options) {
    // The fixture makes its own folder only when neither variable is set. own_home_ is declared
    // before child_, so the folder is removed only after the driver has been killed and reaped.
    if (!options.env.contains("BRISVANE_HOME") && !options.env.contains("HOME")) {
        own_home_ = std::make_unique<TempDir>();
        options.env["BRISVANE_HOME"] = own_home_->path();
    }
    ChildOptions child;
    child.program = options.program;
    child.env = options.env;
    child.working_dir = options.working_dir;
    child.core_limit = options.core_limit;
    child_ = std::make_unique<ChildProcess>(child);
}

DriverProcess::~DriverProcess() { child_.reset(); }

int64_t DriverProcess::send(std::string_view cmd, const nlohmann::json &args) {
    // ids start at 1 and never repeat within one fixture.
    int64_t id = next_id_++;
    nlohmann::json request = {{"id", id}, {"cmd", cmd}, {"args", args}};
    send_line(request.dump());
    return id;
}

void DriverProcess::send_line(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    // A failed write is an EXPECT, not an ASSERT, so the test keeps running.
    EXPECT_TRUE(child_->write_input(whole)) << "the driver no longer reads its input";
}

void DriverProcess::send_bytes(std::string_view bytes) {
    EXPECT_TRUE(child_->write_input(bytes)) << "the driver no longer reads its input";
}

bool DriverProcess::pump(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    // Nothing is added when the read times out or the output has ended.
    if (!child_->read_output(partial_, left)) return false;
    size_t start = 0;
    // Only complete lines are handled. For example, with partial_ holding {"a":1} plus a line feed
    // followed by {"b", one line is parsed and {"b" stays in partial_.
    for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = partial_.substr(start, end - start);
        transcript_.push_back(line);
        // With no callback and exceptions off, bad JSON gives a discarded value instead of a
        // throw; the raw line is still in the transcript.
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded()) {
            ADD_FAILURE() << "the driver wrote a line that is not JSON: " << line;
            continue;
        }
        unread_.push_back(std::move(parsed));
    }
    partial_.erase(0, start);
    return true;
}

DriverReply DriverProcess::reply(const nlohmann::json &id, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The whole queue is searched, so events and other replies that arrived first stay queued
        // in order.
        for (auto it = unread_.begin(); it != unread_.end(); ++it) {
            if (!is_reply_to(*it, id)) continue;
            DriverReply reply;
            reply.id = id;
            // ok is checked first, so a reply holding both keys counts as ok. A reply with neither
            // is still returned, not ok and with an empty error.
            if (it->contains("ok")) {
                reply.ok = true;
                reply.value = (*it)["ok"];
            } else if (it->contains("err") && (*it)["err"].is_string()) {
                reply.error = (*it)["err"].get<std::string>();
            } else {
                ADD_FAILURE() << "a reply with neither ok nor err: " << it->dump();
            }
            unread_.erase(it);
            return reply;
        }
        // New bytes arrived, so the queue is searched again before the deadline is checked.
        if (pump(deadline)) continue;
        if (output_ended() || Clock::now() >= deadline) {
            ADD_FAILURE() << "no reply to request " << id.dump() << " within " << timeout.count()
                          << " ms" << (output_ended() ? " (the driver closed its output)" : "");
            DriverReply missing;
            missing.id = id;
            missing.timed_out = true;
            missing.error = "no reply";
            return missing;
        }
    }
}

DriverReply DriverProcess::call(std::string_view cmd, const nlohmann::json &args,
                                std::chrono::milliseconds timeout) {
    return reply(send(cmd, args), timeout);
}

// The oldest line is taken whatever its kind, reply or event.
std::optional<nlohmann::json> DriverProcess::next_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (unread_.empty()) {
        if (!pump(deadline) && (output_ended() || Clock::now() >= deadline)) return std::nullopt;
    }
    nlohmann::json line = std::move(unread_.front());
    unread_.pop_front();
    return line;
}

bool DriverProcess::wait_for_event(std::string_view name, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (auto it = unread_.begin(); it != unread_.end(); ++it) {
            if (is_event(*it, name)) {
                // Only the first matching event is removed; earlier lines stay for later calls.
                unread_.erase(it);
                return true;
            }
        }
        if (!pump(deadline) && (output_ended() || Clock::now() >= deadline)) return false;
    }
}

// The transcript is parsed again, so taken events count as well as queued ones, but only lines
// that have been pumped so far.
size_t DriverProcess::events_seen(std::string_view name) const {
    size_t count = 0;
    for (const auto &line : transcript_) {
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (is_event(parsed, name)) ++count;
    }
    return count;
}

void DriverProcess::close_input() { child_->close_input(); }

std::optional<ExitStatus> DriverProcess::wait_exit(std::chrono::milliseconds timeout) {
    // Drain the output so the driver never blocks on a full pipe.
    const auto deadline = Clock::now() + timeout;
    while (!output_ended() && Clock::now() < deadline) pump(deadline);
    // The exit wait gets the time left on the same deadline; at zero it still checks once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return child_->wait(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace brisvane
