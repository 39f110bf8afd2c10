#include "service/front_door.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "base/json_read.hpp"

namespace brisvane {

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
    std::optional<SecretJson> parsed = parse_request_json(text);
    if (!parsed) {
        out.request = std::unexpected(RequestFault::not_json);
        return out;
    }
    SecretJson &value = *parsed;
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
    request.cmd = std::string(cmd->get_ref<const SecretString &>().view());
    auto args = value.find("args");
    if (args == value.end() || args->is_null()) {
        request.args = SecretJson::object();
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
        return;
    }
    Request &request = *parsed.request;
    // Every copy of the responder shares the one id.
    auto id = std::make_shared<const SecretJson>(std::move(parsed.id));
    Responder answer = [respond = std::move(respond), id](Reply reply) { respond(*id, std::move(reply)); };
    if (!dispatch_command(service, request.cmd, std::move(request.args), answer))
        answer(std::unexpected(command_not_found_message(request.cmd)));
}

}  // namespace brisvane
