// The front door: the one way a request text from outside reaches the
// service, so that the window's bridge and the window-less driver can never
// take the same text differently. It reads the text (the one caller of the
// request reader), dispatches the request and delivers exactly one answer.
//
// A request is the JSON text of one object (read by the wiping request
// reader, parse_request_json):
//   {"cmd": "<command name>", "args": {...}, "id": <any>}
// "cmd" must be a string and "args" an object; a missing or null "args"
// reads as the empty object. "id" is the driver's own, echoed as sent; other
// keys are ignored. Every part of the text is read into a SecretJson, so
// whatever is not handed on (a request refused for its form, keys nobody
// reads, the id) is wiped as it is released, since it may carry a password
// or a phrase.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/secret_json.hpp"
#include "service/service.hpp"

namespace brisvane {

// Why a text is not a request, in the order the checks run.
enum class RequestFault { not_json, not_object, cmd_not_string, args_not_object };

// The fault as the driver words it after "invalid request: ".
[[nodiscard]] std::string_view request_fault_text(RequestFault fault);

struct Request {
    std::string cmd;
    SecretJson args;  // always an object
};

struct ParsedRequest {
    SecretJson id;  // as sent; null when absent or when the text is no object
    std::expected<Request, RequestFault> request;
};

// The request reader.
[[nodiscard]] ParsedRequest parse_request(std::string_view text);

// How a front end words a text that is no request.
using FaultWording = std::string (*)(RequestFault fault);

// Receives the one answer to one request text with the "id" the text carried
// (null when it had none or could not be read). May be called from any
// thread.
using RequestResponder = std::function<void(const SecretJson &id, Reply reply)>;

// Reads one request text and answers it exactly once through `respond`: a
// text that is no request with `word_fault`'s text for its fault, a name that
// is not in the table with command_not_found_message, before this returns;
// any other request as dispatch_command answers it.
void answer_request(Service &service, std::string_view text, FaultWording word_fault, RequestResponder respond);

}  // namespace brisvane
