#include "frame/frame.hpp"

#include <exception>
#include <new>

#include "base/secret.hpp"

namespace brisvane {

Call::Call(std::string_view command, SecretJson args, std::shared_ptr<Inner> state) noexcept
    : command_(command), args_(std::move(args)), state_(std::move(state)) {}

std::string task_failure_message(std::string_view what) { return "task failed: " + std::string(what); }

// libstdc++ keeps up to 15 characters in the string object itself.
static_assert(out_of_memory_message.size() <= 15, "the out-of-memory reply is made without allocating");

Reply out_of_memory_reply() noexcept { return std::unexpected(std::string(out_of_memory_message)); }

namespace {

// "task failed: " and the exception's text, or the out-of-memory reply
// when there is no memory for that text.
[[nodiscard]] Reply task_failure_reply(std::string_view what) noexcept {
    try {
        return std::unexpected(task_failure_message(what));
    } catch (const std::bad_alloc &) {
        return out_of_memory_reply();
    }
}

// Kept out of run_command's frame, so that the wipe after it reaches
// everything the handler put on the stack.
[[nodiscard, gnu::noinline]] Reply run_handler(const CommandRow &row, SecretJson args,
                                               std::shared_ptr<Inner> state) noexcept {
    Call call(row.name, std::move(args), std::move(state));
    try {
        CommandResult result = row.handler(call);
        if (!result) return std::unexpected(result.error().render());
        return std::move(*result);
    } catch (const std::bad_alloc &) {
        // A change that was made is never answered as not made: the
        // program ends, saying it is out of memory.
        if (call.committed()) std::terminate();
        return out_of_memory_reply();
    } catch (const std::exception &e) {
        if (call.committed()) std::terminate();
        return task_failure_reply(e.what());
    } catch (...) {
        if (call.committed()) std::terminate();
        return task_failure_reply("unknown exception");
    }
}

}  // namespace

Reply run_command(const CommandRow &row, SecretJson args, std::shared_ptr<Inner> state) noexcept {
    Reply reply = run_handler(row, std::move(args), std::move(state));
    // The handler's frames and the registers may still hold a password, a
    // key or the stick secret; the thread waits for its next request next.
    wipe_thread_residue();
    return reply;
}

}  // namespace brisvane
