/*
 * Reads one request text into its command name, its argument object and its id, checking the form
 * in the order RequestFault lists and stopping at the first fault. The parsed tree lives in a
 * WipedOnExit, so whatever is not moved out is wiped on every return. Request's destructor wipes
 * the arguments that were handed on. read_bridge_request reduces any fault to one fixed message.
 */
#include "frame/request.hpp"

#include <optional>
#include <utility>

#include "base/json_read.hpp"
#include "frame/args.hpp"

namespace brisvane {

namespace {

// Whatever is left of the parsed text when it goes away.
struct WipedOnExit {
    nlohmann::json value;
    // This runs on every exit from parse_request, including an exception.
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
    // Reached only for a value outside the enumeration.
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
    // The id is taken before cmd is checked, so {"id":7,"cmd":3} still answers with id 7 alongside
    // cmd_not_string.
    if (auto id = value.find("id"); id != value.end()) out.id = std::move(*id);
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string()) {
        out.request = std::unexpected(RequestFault::cmd_not_string);
        return out;
    }
    Request request;
    // This is a copy; the original in parsed is wiped on exit.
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

std::expected<Request, std::string> read_bridge_request(std::string_view text) {
    ParsedRequest parsed = parse_request(text);
    // The bridge does not echo ids, so this one is wiped at once.
    arg::wipe_strings(parsed.id);
    if (!parsed.request) return std::unexpected(std::string(malformed_bridge_message));
    return std::move(*parsed.request);
}

}  // namespace brisvane
