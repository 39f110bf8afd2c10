// The service as the window (or the test driver) sees it.
//
// Start-up loads the .env files, makes one Service, hands every command the
// page sends to dispatch_command, and starts the stick watch once the event
// loop is ready. Replies and events may be produced on any thread; the front
// end (window or driver) is responsible for bringing them to its own thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisvane {

// A command's answer: compact JSON text on success, one message on failure.
using Reply = std::expected<std::string, std::string>;
// Receives the one reply of one request. May be called from any thread.
using Responder = std::function<void(Reply)>;
// Receives an event name ("wallet-state"); the payload is always null.
using EventSink = std::function<void(const std::string &event)>;

class Service;

// Loads the working folder's nearest .env, then the data folder's .env;
// variables already in the environment are never replaced.
void load_startup_env();

// The shared state, the command table and the blocking pool, created empty.
std::shared_ptr<Service> make_service(EventSink emit);

// Answers one request. Returns false, without responding, for a name that is
// not in the table; otherwise the request is answered exactly once. The
// argument object may carry a password or a phrase: every string in it is
// wiped on every path, left in place (emptied) when the name is not found.
[[nodiscard]] bool dispatch_command(Service &service, std::string_view name, nlohmann::json &&args,
                                    Responder respond);

// Starts the detached stick-watch thread (a pass every second).
void start_stick_watcher(Service &service);

// The text a front end answers for a name that is not in the table.
std::string command_not_found_message(std::string_view name);

}  // namespace brisvane
