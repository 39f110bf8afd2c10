#include "service/service.hpp"

#include <cerrno>
#include <optional>

#include <unistd.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "service/dotenv.hpp"

namespace brisvane {

namespace {

[[nodiscard]] std::optional<std::string> working_folder() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

void load_startup_env() {
    if (auto folder = working_folder())
        if (auto found = find_env_file(*folder)) load_env_file(*found);
    // Only now, so that a BRISVANE_HOME from the first file moves the folder.
    load_env_file(join_path(data_dir(), ".env"));
}

std::expected<DataFolderClaim, DataFolderDeclined> claim_data_folder() {
    using Why = FolderLockFailure::Why;
    std::string folder = data_dir();
    const std::string shown = display_line(folder.empty() ? "." : folder);
    auto held = lock_folder(folder);
    if (held) return DataFolderClaim{std::move(*held), std::nullopt};
    switch (held.error().why) {
    case Why::in_use:
        return std::unexpected(DataFolderDeclined{
            true, Error("the data folder " + shown +
                        " is in use by another running Brisvane (one program at a time can use a data folder)")});
    case Why::unusable:
        return std::unexpected(DataFolderDeclined{
            false, std::move(held.error().error)
                       .with_context("the data folder " + shown +
                                     " is not used, as it cannot be locked against a second program")});
    case Why::no_lock:
        break;
    }
    return DataFolderClaim{std::nullopt, std::move(held.error().error)
                                             .with_context("the data folder " + shown +
                                                           " is not locked against a second program")};
}

Service::Service(std::span<const CommandRow> table, EventSink emit)
    : table_(table), emit_(std::move(emit)), inner_(std::make_shared<Inner>()) {}

const CommandRow *Service::find(std::string_view name) const {
    for (const auto &row : table_)
        if (row.name == name) return &row;
    return nullptr;
}

std::shared_ptr<Service> make_service_with(std::span<const CommandRow> table, EventSink emit) {
    return std::make_shared<Service>(table, std::move(emit));
}

bool dispatch_command(Service &service, std::string_view name, SecretJson args, Responder respond) {
    const CommandRow *row = service.find(name);
    if (row == nullptr) {
        release_tree(args);
        return false;
    }
    if (row->runs == Runs::main_thread) {
        respond(run_command(*row, std::move(args), service.inner()));
        return true;
    }
    // The task keeps its own reference to the shared state while it runs.
    // Its arguments go without allocating whether it runs or is dropped: it
    // may be dropped because memory ran short. run_command gives a reply
    // whatever fails, so the task never throws.
    auto task = [row, args = RequestTree(std::move(args)), respond, state = service.inner()]() mutable {
        respond(run_command(*row, std::move(*args), std::move(state)));
    };
    if (!service.pool().submit(std::move(task)))
        respond(std::unexpected(task_failure_message("no thread available to run the command")));
    return true;
}

std::string command_not_found_message(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

}  // namespace brisvane
