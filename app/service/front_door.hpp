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
// keys are ignored; of a key given twice the last value counts. An integer
// that fits 64 bits is read as an integer; any other number (a wider
// integer, a fraction, an exponent) is read as a double, and one whose
// magnitude reaches 2^1024 - 2^970, where a double overflows (every integer
// of 310 digits or more, those of 309 from 2^1024 - 2^970 on, 1e309), as
// the id or anywhere else, makes the text no JSON (RequestFault::not_json),
// with a null id; a longer number of smaller magnitude, such as a fraction
// of 311 digits, is read. Every part of the text is read into a SecretJson,
// so whatever is not handed on (a request refused for its form, keys nobody
// reads, the id, the earlier value of a key given twice) is wiped as it is
// released, since it may carry a password or a phrase; and it is released
// without allocating (release_tree), so that memory running short cannot
// stop it.
//
// The answer of a command that changes something (Changes::made on its row,
// frame/frame.hpp) is never replaced: where the front end cannot give it for
// want of memory, the program ends at once with its one line and exit code
// 70 (service/fatal_end.hpp), as "out of memory" could read as a change not
// made or a transaction not sent.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/secret_json.hpp"
#include "service/service.hpp"

namespace brisvane {

// The longest request text the front door reads: far above the largest
// request a user can make (an imported vault file with thousands of
// accounts), and little enough that holding and reading one costs no more
// than some tens of megabytes. A longer text is refused unread.
inline constexpr size_t kMaxRequestBytes = size_t{4} << 20;  // 4 MiB

// Why a text is not a request, in the order the checks run.
enum class RequestFault { too_long, not_json, not_object, cmd_not_string, args_not_object };

// The fault as the driver words it after "invalid request: ".
[[nodiscard]] std::string_view request_fault_text(RequestFault fault);

// A request's "id", to be echoed as sent.
struct RequestId {
    RequestTree value;  // null when absent or when the text is no object
    // The exact text of an integer id too wide for 64 bits (`value` then
    // holds the nearest double); empty otherwise.
    SecretString wide_integer;
    // request_id_json, made by answer_request before the request goes on, so
    // that an answer can be written without allocating; empty before that,
    // and for the null id of an answer given without one.
    SecretString text;
};

// The id as JSON text: an integer exactly as sent, at any size the reader
// takes (below 2^1024 - 2^970); any other value as compact_sorted writes it.
// In a wiped buffer, as the id is part of a text that may carry a secret.
[[nodiscard]] SecretString request_id_json(const RequestId &id);

struct Request {
    std::string cmd;
    RequestTree args;  // always an object
};

struct ParsedRequest {
    RequestId id;
    std::expected<Request, RequestFault> request;
};

// The request reader. Throws std::bad_alloc when memory runs out.
[[nodiscard]] ParsedRequest parse_request(std::string_view text);

// How a front end words a text that is no request.
using FaultWording = std::string (*)(RequestFault fault);

// Receives the one answer to one request text with the "id" the text carried
// (null when it had none or could not be read). May be called from any
// thread.
using RequestResponder = std::function<void(const RequestId &id, Reply reply)>;

// Reads one request text and answers it exactly once through `respond`: a
// text longer than kMaxRequestBytes or that is no request with `word_fault`'s
// text for its fault, a name that is not in the table with
// command_not_found_message, before this returns; any other request as
// dispatch_command answers it. When memory runs out anywhere on the way (the
// request read or handed on, its handler, its answer made), and however long
// it stays out, the answer is out_of_memory_message, with a null id when
// there is no memory to keep the id; nothing else is ended by it. Should
// `respond` itself find no memory for the answer it is given (it throws
// std::bad_alloc), it is called once more, with out_of_memory_message,
// unless the command changes something (above): then the program ends. The one exception: where memory
// runs out while a handler releases a tree of the JSON library that it built
// (a node's answer), which cannot be answered soundly, the program ends at
// once with exit code 70 and one line on standard error, "brisvane-driver:
// out of memory" ("brisvane: out of memory" for the window), as
// service/fatal_end.hpp says.
void answer_request(Service &service, std::string_view text, FaultWording word_fault, RequestResponder respond);

// Why a front end read past a request's text without holding it.
enum class Unread { too_long, no_memory };

// Answers, once and before this returns, a request whose text the front end
// did not hold: one longer than kMaxRequestBytes as answer_request refuses
// it, one it found no memory for with out_of_memory_message. The id is null.
void answer_unread_request(Unread why, FaultWording word_fault, const RequestResponder &respond);

}  // namespace brisvane
