// The frame every command runs in: the table row, the call a handler sees,
// and the Service that ties the shared state, the table and the blocking pool
// (pool.hpp) that runs the slow bodies together.
//
// A command is one row of the table (commands.cpp) and one handler:
//
//   CommandResult get_balances(Call &call) {
//       auto args = call.read(arg::text("network"), arg::u32("account"));
//       if (!args) return std::unexpected(args.error());
//       auto &[network, account] = *args;
//       ...                                   // the body; failures as Error
//       JsonWriter<std::string> out;
//       ...                                   // the result, keys in order
//       return std::move(out).finish();
//   }
//
// Rows marked Runs::main_thread run inside dispatch_command on the caller's
// thread. Rows marked Runs::blocking_pool are handed to the pool at once; the
// handler, argument reading included, runs on a pool thread, several at a
// time. Either way the request is answered exactly once: the JSON text on
// success, the rendered Error on failure, and "task failed: " with the
// exception's text when a handler throws (locks it held are released by their
// guards and stay usable).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "frame/args.hpp"
#include "frame/pool.hpp"
#include "service/service.hpp"
#include "service/state.hpp"

namespace brisvane {

// A handler's outcome: the result as compact JSON text, or the failure.
using CommandResult = Result<std::string>;

// One request as its handler sees it.
class Call {
public:
    Call(std::string_view command, nlohmann::json args, std::shared_ptr<Inner> state);
    // Overwrites every string of the argument object, read or not.
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    std::string_view command() const { return command_; }
    // The shared state; a call holds its own reference while it runs.
    Inner &state() const { return *state_; }
    // The page's argument object as sent.
    nlohmann::json &args() { return args_; }

    // Reads the arguments in the order given. The first that is missing or
    // does not fit ends the reading with its argument error; keys that are
    // not asked for are ignored.
    template <class... Readers>
    [[nodiscard]] Result<std::tuple<typename Readers::value_type...>> read(const Readers &...readers);

private:
    std::string_view command_;
    nlohmann::json args_;
    std::shared_ptr<Inner> state_;
};

template <class... Readers>
Result<std::tuple<typename Readers::value_type...>> Call::read(const Readers &...readers) {
    std::optional<Error> failure;
    auto one = [&]<class Reader>(const Reader &reader) -> typename Reader::value_type {
        if (failure) return {};
        auto value = reader.read(args_, command_);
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

struct CommandRow {
    std::string_view name;
    Runs runs;
    Handler handler;
};

// The text a request gets when its handler threw.
std::string task_failure_message(std::string_view what);

class Service {
public:
    Service(std::span<const CommandRow> table, EventSink emit);

    const std::shared_ptr<Inner> &inner() const { return inner_; }
    // Where events go; the stick watch keeps its own copy, since it outlives
    // this object.
    const EventSink &event_sink() const { return emit_; }
    const CommandRow *find(std::string_view name) const;
    BlockingPool &pool() { return pool_; }

private:
    std::span<const CommandRow> table_;
    EventSink emit_;
    std::shared_ptr<Inner> inner_;
    BlockingPool pool_;  // declared last: joined before the rest goes away
};

// A service over any table (the program's own is command_table()).
std::shared_ptr<Service> make_service_with(std::span<const CommandRow> table, EventSink emit);

// Runs one command to its end on the calling thread and gives its reply.
[[nodiscard]] Reply run_command(const CommandRow &row, nlohmann::json args, std::shared_ptr<Inner> state);

}  // namespace brisvane
