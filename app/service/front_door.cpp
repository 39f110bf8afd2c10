#include "service/front_door.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "base/json_read.hpp"
#include "frame/args.hpp"

namespace brisvane {

namespace {

// Whatever is left of the parsed text when it goes away.
struct WipedOnExit {
    nlohmann::json value;
    ~WipedOnExit() { arg::wipe_strings(value); }
};

}  // namespace

Request::~Request() { arg::wipe_strings(args); }

std::string_view request_fault_text(RequestFault fault) {
    switch (fault) {
    case RequestFault::not_json: return "not valid JSON";
    case RequestFault::not_object: return "not a JSON object";
    case RequestFault::cmd_not_string: return "\"cmd\" must be a string";
    case RequestFault::args_not_object: return "\"args\" must be an object";
    }
    return "not a request";
}

ParsedRequest parse_request(std::string_view text) {
    ParsedRequest out;
    std::optional<nlohmann::json> maybe = parse_request_json(text);
    if (!maybe) {
        out.request = std::unexpected(RequestFault::not_json);
        return out;
    }
    WipedOnExit parsed{std::move(*maybe)};
    nlohmann::json &value = parsed.value;
    if (!value.is_object()) {
        out.request = std::unexpected(RequestFault::not_object);
        return out;
    }
    if (auto id = value.find("id"); id != value.end()) out.id = std::move(*id);
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string()) {
        out.request = std::unexpected(RequestFault::cmd_not_string);
        return out;
    }
    Request request;
    request.cmd = cmd->get<std::string>();
    auto args = value.find("args");
    if (args == value.end() || args->is_null()) {
        request.args = nlohmann::json::object();
    } else if (args->is_object()) {
        request.args = std::move(*args);
    } else {
        out.request = std::unexpected(RequestFault::args_not_object);
        return out;
    }
    out.request = std::move(request);
    return out;
}

void answer_request(Service &service, std::string_view text, FaultWording word_fault, RequestResponder respond) {
    ParsedRequest parsed = parse_request(text);
    if (!parsed.request) {
        respond(parsed.id, std::unexpected(word_fault(parsed.request.error())));
        arg::wipe_strings(parsed.id);
        return;
    }
    Request &request = *parsed.request;
    // Every copy of the responder shares the one id, wiped with the last.
    std::shared_ptr<const nlohmann::json> id(new nlohmann::json(std::move(parsed.id)), [](nlohmann::json *value) {
        arg::wipe_strings(*value);
        delete value;
    });
    Responder answer = [respond = std::move(respond), id](Reply reply) { respond(*id, std::move(reply)); };
    if (!dispatch_command(service, request.cmd, std::move(request.args), answer))
        answer(std::unexpected(command_not_found_message(request.cmd)));
}

}  // namespace brisvane
