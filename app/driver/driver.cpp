#include "driver/driver.hpp"

#include <condition_variable>
#include <cstddef>
#include <iostream>

#include <unistd.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json_write.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "frame/request.hpp"

namespace brisvane {

namespace {

std::string json_string(std::string_view text) {
    JsonWriter<std::string> out;
    out.string(display_text(text));
    return std::move(out).finish().value_or("\"\"");
}

// Counts requests whose reply has not been written yet.
struct Outstanding {
    std::mutex mutex;
    std::condition_variable settled;
    size_t count = 0;

    void add() {
        std::lock_guard guard(mutex);
        ++count;
    }
    void done() {
        std::lock_guard guard(mutex);
        --count;
        settled.notify_all();
    }
    void wait_for_none() {
        std::unique_lock guard(mutex);
        settled.wait(guard, [this] { return count == 0; });
    }
};

}  // namespace

void LineOutput::write_line(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    std::lock_guard guard(mutex_);
    (void)write_all(fd_, whole);
}

std::string reply_line(const nlohmann::json &id, const Reply &reply) {
    std::string line = "{\"id\":" + compact_sorted(id);
    if (reply)
        line += ",\"ok\":" + *reply;
    else
        line += ",\"err\":" + json_string(reply.error());
    return line + "}";
}

std::string event_line(std::string_view event) {
    return "{\"event\":" + json_string(event) + ",\"payload\":null}";
}

void serve_requests(Service &service, std::istream &in, LineOutput &out) {
    auto outstanding = std::make_shared<Outstanding>();
    // The line may carry a password or a phrase: every block it grows
    // through is wiped.
    SecretString line;
    while (std::getline(in, line)) {
        ParsedRequest parsed = parse_request(line.view());
        if (!parsed.request) {
            const std::string problem = "invalid request: " + std::string(request_fault_text(parsed.request.error()));
            out.write_line(reply_line(parsed.id, std::unexpected(problem)));
            continue;
        }
        Request &request = *parsed.request;
        outstanding->add();
        Responder respond = [&out, outstanding, id = parsed.id](Reply reply) {
            out.write_line(reply_line(id, reply));
            outstanding->done();
        };
        if (!dispatch_command(service, request.cmd, std::move(request.args), std::move(respond))) {
            out.write_line(reply_line(parsed.id, std::unexpected(command_not_found_message(request.cmd))));
            outstanding->done();
        }
    }
    outstanding->wait_for_none();
}

int run_driver(const ServiceFactory &make) {
    load_startup_env();
    auto out = std::make_shared<LineOutput>(STDOUT_FILENO);
    std::shared_ptr<Service> service = make([out](const std::string &event) { out->write_line(event_line(event)); });
    start_stick_watcher(*service);
    serve_requests(*service, std::cin, *out);
    return 0;
}

}  // namespace brisvane
