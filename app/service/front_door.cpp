#include "service/front_door.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/json_read.hpp"

namespace brisvane {

std::string_view request_fault_text(RequestFault fault) {
    switch (fault) {
    case RequestFault::too_long: return "too long (over 4194304 bytes)";
    case RequestFault::not_json: return "not valid JSON";
    case RequestFault::not_object: return "not a JSON object";
    case RequestFault::cmd_not_string: return "\"cmd\" must be a string";
    case RequestFault::args_not_object: return "\"args\" must be an object";
    }
    return "not a request";
}
static_assert(kMaxRequestBytes == 4194304, "request_fault_text names the bound");

SecretString request_id_json(const RequestId &id) {
    if (!id.text.empty()) return id.text;
    if (!id.wide_integer.empty()) return id.wide_integer;
    return compact_sorted(*id.value);
}

ParsedRequest parse_request(std::string_view text) {
    ParsedRequest out;
    if (text.size() > kMaxRequestBytes) {
        out.request = std::unexpected(RequestFault::too_long);
        return out;
    }
    std::optional<RequestJson> parsed = parse_request_json(text);
    if (!parsed) {
        out.request = std::unexpected(RequestFault::not_json);
        return out;
    }
    SecretJson &value = *parsed->value;
    if (!value.is_object()) {
        out.request = std::unexpected(RequestFault::not_object);
        return out;
    }
    if (auto id = value.find("id"); id != value.end()) {
        out.id.value = RequestTree(std::move(*id));
        out.id.wide_integer = std::move(parsed->wide_id);
    }
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string()) {
        out.request = std::unexpected(RequestFault::cmd_not_string);
        return out;
    }
    Request request;
    request.cmd = std::string(cmd->get_ref<const SecretString &>().view());
    auto args = value.find("args");
    if (args == value.end() || args->is_null()) {
        request.args = RequestTree(SecretJson::object());
    } else if (args->is_object()) {
        request.args = RequestTree(std::move(*args));
    } else {
        out.request = std::unexpected(RequestFault::args_not_object);
        return out;
    }
    out.request = std::move(request);
    return out;
}

namespace {

// Whether a reply, once given, may be replaced by the out-of-memory answer:
// not the reply of a command whose change may be made.
enum class Replaceable { yes, no };

// Gives the reply through `respond`; a reply that cannot be handed over for
// want of memory is replaced by the out-of-memory answer, or, when it must
// not be, ends the program (the handler sees the want of memory and says so).
void give_answer(const RequestResponder &respond, const RequestId &id, Reply reply,
                 Replaceable replaceable = Replaceable::yes) noexcept {
    try {
        respond(id, std::move(reply));
        return;
    } catch (const std::bad_alloc &) {
        if (replaceable == Replaceable::no) std::terminate();
    }
    try {
        respond(id, out_of_memory_reply());
    } catch (const std::bad_alloc &) {
        // Nothing can be said: the front end has no memory to say it.
    }
}

// The one answer of one request, shared by every copy of its responder: the
// first reply given goes out, the later ones are dropped.
class OneAnswer {
public:
    OneAnswer(RequestId id, RequestResponder respond, Replaceable replaceable)
        : id_(std::move(id)), respond_(std::move(respond)), replaceable_(replaceable) {}
    OneAnswer(const OneAnswer &) = delete;
    OneAnswer &operator=(const OneAnswer &) = delete;

    void give(Reply reply) noexcept {
        if (!given_.exchange(true)) give_answer(respond_, id_, std::move(reply), replaceable_);
    }

private:
    std::atomic<bool> given_ = false;
    RequestId id_;
    RequestResponder respond_;
    Replaceable replaceable_;
};

}  // namespace

void answer_request(Service &service, std::string_view text, FaultWording word_fault, RequestResponder respond) {
    std::shared_ptr<OneAnswer> answer;
    try {
        ParsedRequest parsed = parse_request(text);
        // The id's text now, so that the answer needs no memory for it.
        parsed.id.text = request_id_json(parsed.id);
        const CommandRow *row = parsed.request ? service.find(parsed.request->cmd) : nullptr;
        const Replaceable replaceable =
            row != nullptr && row->changes == Changes::made ? Replaceable::no : Replaceable::yes;
        answer = std::make_shared<OneAnswer>(std::move(parsed.id), std::move(respond), replaceable);
        if (!parsed.request) {
            answer->give(std::unexpected(word_fault(parsed.request.error())));
            return;
        }
        Request &request = *parsed.request;
        Responder reply = [answer](Reply r) { answer->give(std::move(r)); };
        if (!dispatch_command(service, request.cmd, std::move(*request.args), std::move(reply)))
            answer->give(std::unexpected(command_not_found_message(request.cmd)));
    } catch (const std::bad_alloc &) {
        // Before `answer` was made, `respond` was not moved from.
        if (answer)
            answer->give(out_of_memory_reply());
        else
            give_answer(respond, RequestId{}, out_of_memory_reply());
    }
}

void answer_unread_request(Unread why, FaultWording word_fault, const RequestResponder &respond) {
    Reply reply = out_of_memory_reply();
    if (why == Unread::too_long) {
        try {
            reply = std::unexpected(word_fault(RequestFault::too_long));
        } catch (const std::bad_alloc &) {
        }
    }
    give_answer(respond, RequestId{}, std::move(reply));
}

}  // namespace brisvane
