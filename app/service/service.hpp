// The service as the window (or the test driver) sees it: the shared state,
// the command table and the blocking pool in one Service.
//
// Start-up loads the .env files, claims the data folder, makes one Service,
// hands every command the page sends to dispatch_command, and starts the
// stick watch once the event loop is ready. Replies and events may be
// produced on any thread; the front end (window or driver) is responsible
// for bringing them to its own thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/folder_lock.hpp"
#include "base/secret_json.hpp"
#include "frame/frame.hpp"
#include "service/pool.hpp"
#include "service/state.hpp"

namespace brisvane {

// Receives the one reply of one request. May be called from any thread.
using Responder = std::function<void(Reply)>;
// Receives an event name ("wallet-state"); the payload is always null.
using EventSink = std::function<void(const std::string &event)>;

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

// Loads the working folder's nearest .env, then the data folder's .env;
// variables already in the environment are never replaced.
void load_startup_env();

// The data folder kept to this program while it runs: at start-up, after the
// .env files (one may move the folder) and before anything else, a front end
// locks the folder (lock_folder: made when missing, as the first wallet would
// make it) and holds the claim until it ends. A second program on the same
// folder, another user's included, is refused at its start instead of
// writing the folder's files beside the first; so is a program that finds a
// lock file it cannot use (a symbolic link, not a regular file, a file it
// can neither write nor read), as it cannot tell whether another holds the
// folder. A folder that truly cannot hold a lock keeps today's start: one
// that cannot be made (a file in its place), one without a lock file where
// none can be made (a folder that cannot be written, a read-only file
// system), one on a file system without locks. The program then runs
// without the lock, and `unheld` says why.
struct DataFolderClaim {
    std::optional<FolderLock> lock;  // empty when the folder could not be locked
    std::optional<Error> unheld;     // why not, then, for a note on standard error
};

// Why a front end does not start on its data folder, in a message that
// names the folder (on one line, display_line):
//   in use: "the data folder /home/ann/wallet is in use by another running
//            Brisvane (one program at a time can use a data folder)"
//   else:   "the data folder /home/ann/wallet is not used, as it cannot be
//            locked against a second program: cannot open or lock
//            /home/ann/wallet/brisvane.lock: it is a symbolic link"
struct DataFolderDeclined {
    bool in_use = false;  // another program holds it; else its lock file cannot be used
    Error error;
};

[[nodiscard]] std::expected<DataFolderClaim, DataFolderDeclined> claim_data_folder();

// The shared state, the table and the blocking pool, created empty, over
// any table (the program's own is make_service, commands/commands.hpp).
std::shared_ptr<Service> make_service_with(std::span<const CommandRow> table, EventSink emit);

// Answers one request. Returns false, without responding, for a name that is
// not in the table; otherwise the request is answered exactly once, "out of
// memory" when memory runs out in its handler. Throws std::bad_alloc, without
// responding, when memory runs out before the request is handed to its
// handler or queued for the pool. The argument object may carry a password
// or a phrase; it is a SecretJson, so whatever path it takes it is wiped as
// it is released.
[[nodiscard]] bool dispatch_command(Service &service, std::string_view name, SecretJson args, Responder respond);

// Starts the detached stick-watch thread (a pass every second).
void start_stick_watcher(Service &service);

// The text a front end answers for a name that is not in the table.
std::string command_not_found_message(std::string_view name);

}  // namespace brisvane
