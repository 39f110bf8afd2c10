#include "driver/driver.hpp"

#include <condition_variable>
#include <cstddef>
#include <iostream>

#include <unistd.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "frame/args.hpp"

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

struct Request {
    nlohmann::json id;
    std::string cmd;
    nlohmann::json args;
    std::string problem;  // set when the line is not a usable request
};

// Whatever is left of a parsed line when it goes away: a request refused
// for its form may still carry a password or a phrase.
struct ParsedLine {
    nlohmann::json value;
    ~ParsedLine() { arg::wipe_strings(value); }
};

Request read_request(std::string_view line) {
    Request request;
    std::optional<nlohmann::json> maybe = parse_request_json(line);
    ParsedLine holder{maybe ? std::move(*maybe) : nlohmann::json()};
    nlohmann::json &parsed = holder.value;
    if (!maybe) {
        request.problem = "invalid request: not valid JSON";
        return request;
    }
    if (!parsed.is_object()) {
        request.problem = "invalid request: not a JSON object";
        return request;
    }
    if (auto id = parsed.find("id"); id != parsed.end()) request.id = std::move(*id);
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string()) {
        request.problem = "invalid request: \"cmd\" must be a string";
        return request;
    }
    request.cmd = cmd->get<std::string>();
    auto args = parsed.find("args");
    if (args == parsed.end()) {
        request.args = nlohmann::json::object();
    } else if (args->is_object()) {
        request.args = std::move(*args);
    } else {
        request.problem = "invalid request: \"args\" must be an object";
    }
    return request;
}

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
        Request request = read_request(line.view());
        if (!request.problem.empty()) {
            out.write_line(reply_line(request.id, std::unexpected(request.problem)));
            continue;
        }
        outstanding->add();
        Responder respond = [&out, outstanding, id = request.id](Reply reply) {
            out.write_line(reply_line(id, reply));
            outstanding->done();
        };
        if (!dispatch_command(service, request.cmd, std::move(request.args), std::move(respond))) {
            out.write_line(reply_line(request.id, std::unexpected(command_not_found_message(request.cmd))));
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
