// The frame every command runs in: the table row, the call a handler sees
// and the run of one handler to its reply. The service (service/service.hpp)
// matches a request's name against a table of these rows and decides the
// thread each runs on.
//
// A command is one row of the table (commands/) and one handler:
//
//   CommandResult get_balances(Call &call) {
//       auto args = call.read(arg::text("network"), arg::u32("account"));
//       if (!args) return pass(args);
//       auto &[network, account] = *args;
//       ...                                   // the body; failures as Error
//       JsonWriter<std::string> out;
//       ...                                   // the result, keys in order
//       return std::move(out).finish();
//   }
//
// Rows marked Runs::main_thread run inside the service's dispatch_command on
// the caller's thread. Rows marked Runs::blocking_pool are handed to the
// service's blocking pool at once; the handler, argument reading included,
// runs on a pool thread, several at a time. Either way the request is
// answered exactly once: the JSON text on success, the rendered Error on
// failure, "out of memory" when memory runs out on the way (the handler's
// std::bad_alloc), and "task failed: " with the exception's text when a
// handler throws anything else (locks it held are released by their guards
// and stay usable).
//
// A command that changes something (Changes::made on its row) calls
// call.commit() the moment its change is made: the vault or settings saved,
// a transaction handed to its node. From then on nothing may answer as if
// nothing happened: its answer is the one it gives (the success, or for a
// send the "It may have been sent" failure made before the broadcast), and
// where that answer cannot be made or given for want of memory, or the
// handler fails in any other way, the program ends at once with its one line
// and exit code 70 (service/fatal_end.hpp). A user who read "out of memory"
// for a saved change or a transaction the node holds would do it again.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.hpp"
#include "base/secret_json.hpp"
#include "frame/args.hpp"

namespace brisvane {

// The shared state (service/state.hpp); handlers that use it include it.
struct Inner;

// A command's answer: compact JSON text on success, one message on failure.
using Reply = std::expected<std::string, std::string>;

// A handler's outcome: the result as compact JSON text, or the failure.
using CommandResult = Result<std::string>;

// One request as its handler sees it.
class Call {
public:
    Call(std::string_view command, SecretJson args, std::shared_ptr<Inner> state) noexcept;
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // The shared state; a call holds its own reference while it runs.
    Inner &state() const { return *state_; }
    // The page's argument object as sent; it wipes itself as it goes away.
    SecretJson &args() { return *args_; }

    // Reads the arguments in the order given. The first that is missing or
    // does not fit ends the reading with its argument error; keys that are
    // not asked for are ignored.
    template <class... Readers>
    [[nodiscard]] Result<std::tuple<typename Readers::value_type...>> read(const Readers &...readers);

    // The command's change is made (saved, or handed to a node): a failure
    // from here on ends the program rather than answer as if it were not.
    void commit() noexcept { committed_ = true; }
    bool committed() const noexcept { return committed_; }

private:
    std::string_view command_;
    bool committed_ = false;
    // Goes without allocating: a command may end because memory ran short.
    RequestTree args_;
    std::shared_ptr<Inner> state_;
};

template <class... Readers>
Result<std::tuple<typename Readers::value_type...>> Call::read(const Readers &...readers) {
    std::optional<Error> failure;
    auto one = [&]<class Reader>(const Reader &reader) -> typename Reader::value_type {
        if (failure) return {};
        auto value = reader.read(*args_, command_);
        if (!value) {
            failure = std::move(value.error());
            return {};
        }
        return std::move(*value);
    };
    // A braced list evaluates its elements in order, so the readers run in
    // the order they are listed.
    std::tuple<typename Readers::value_type...> values{one(readers)...};
    if (failure) return std::unexpected(std::move(*failure));
    return values;
}

using Handler = CommandResult (*)(Call &call);

enum class Runs { main_thread, blocking_pool };

// Whether a command changes what outlives it (the files of the data folder,
// a transaction on a network). The answer of one that does cannot be
// replaced by "out of memory" (front_door.hpp): where it cannot be given, the
// program ends.
enum class Changes { nothing, made };

struct CommandRow {
    std::string_view name;
    Runs runs;
    Handler handler;
    Changes changes = Changes::nothing;
};

// The text a request gets when its handler threw.
std::string task_failure_message(std::string_view what);

// The answer to a request that memory ran out for, on its way to its handler
// or in it.
inline constexpr std::string_view out_of_memory_message = "out of memory";
// That answer, made without allocating: its text fits in the string's own
// buffer.
[[nodiscard]] Reply out_of_memory_reply() noexcept;

// Runs one command to its end on the calling thread and gives its reply,
// whatever fails: when not even the text of a failure can be made, the reply
// is out_of_memory_reply().
[[nodiscard]] Reply run_command(const CommandRow &row, SecretJson args, std::shared_ptr<Inner> state) noexcept;

}  // namespace brisvane
