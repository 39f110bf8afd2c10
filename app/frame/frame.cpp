#include "frame/frame.hpp"

#include <exception>

#include "base/secret.hpp"

namespace brisvane {

Call::Call(std::string_view command, SecretJson args, std::shared_ptr<Inner> state)
    : command_(command), args_(std::move(args)), state_(std::move(state)) {}

Call::~Call() { release_tree(args_); }

std::string task_failure_message(std::string_view what) { return "task failed: " + std::string(what); }

namespace {

// Kept out of run_command's frame, so that the wipe after it reaches
// everything the handler put on the stack.
[[nodiscard, gnu::noinline]] Reply run_handler(const CommandRow &row, SecretJson args,
                                               std::shared_ptr<Inner> state) {
    try {
        Call call(row.name, std::move(args), std::move(state));
        CommandResult result = row.handler(call);
        if (!result) return std::unexpected(result.error().render());
        return std::move(*result);
    } catch (const std::exception &e) {
        return std::unexpected(task_failure_message(e.what()));
    } catch (...) {
        return std::unexpected(task_failure_message("unknown exception"));
    }
}

}  // namespace

Reply run_command(const CommandRow &row, SecretJson args, std::shared_ptr<Inner> state) {
    Reply reply = run_handler(row, std::move(args), std::move(state));
    // The handler's frames and the registers may still hold a password, a
    // key or the stick secret; the thread waits for its next request next.
    wipe_thread_residue();
    return reply;
}

}  // namespace brisvane
