// The one reading of a request that a front end hands to the service, so
// that the window's bridge and the window-less driver can never take the
// same text differently.
//
// A request is the JSON text of one object (read by the wiping request
// reader, parse_request_json):
//   {"cmd": "<command name>", "args": {...}, "id": <any>}
// "cmd" must be a string and "args" an object; a missing or null "args"
// reads as the empty object. "id" is the driver's own, echoed as sent; other
// keys are ignored. Whatever of the text is not handed on (a request refused
// for its form, keys nobody reads) is wiped, since it may carry a password or
// a phrase.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisvane {

// Why a text is not a request, in the order the checks run.
enum class RequestFault { not_json, not_object, cmd_not_string, args_not_object };

// The fault as the driver words it after "invalid request: ".
[[nodiscard]] std::string_view request_fault_text(RequestFault fault);

struct Request {
    std::string cmd;
    nlohmann::json args;  // always an object; its strings are wiped with it

    Request() = default;
    Request(Request &&) = default;
    Request &operator=(Request &&) = default;
    ~Request();
};

struct ParsedRequest {
    nlohmann::json id;  // as sent; null when absent or when the text is no object
    std::expected<Request, RequestFault> request;
};

[[nodiscard]] ParsedRequest parse_request(std::string_view text);

// What the window's bridge answers a message that is no request, whatever
// its fault.
inline constexpr std::string_view malformed_bridge_message = "malformed bridge message";

// The bridge's reading of one message text from the page: the request, or
// malformed_bridge_message. The id, which the bridge has no use for, is
// wiped with the rest of what is not handed on.
[[nodiscard]] std::expected<Request, std::string> read_bridge_request(std::string_view text);

}  // namespace brisvane
