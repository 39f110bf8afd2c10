// The window-less driver with commands that exist only to exercise the
// command frame: every argument type, slow and failing async bodies, the
// shared state's locks, the environment after start-up, and events.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "service/start_up.hpp"
#include "driver/driver.hpp"
#include "frame/frame.hpp"
#include "base/json_write.hpp"
#include "patience.hpp"

namespace brisvane {
namespace {

// Assigned from the sink in main's factory lambda before that sink is moved into the service, so
// emit_event can send events through the same channel without reaching into the service.
EventSink event_sink;  // set once at start-up, before any command runs

// Command results are JSON text, as the bare "null" and "true" replies elsewhere show, so plain
// text must be quoted and escaped through JsonWriter before it is returned.
CommandResult json_string(std::string_view text) {
    JsonWriter<std::string> out;
    out.string(text);
    return std::move(out).finish();
}

CommandResult echo_args(Call &call) {
    // All five arguments are read in one call; if any is missing or mistyped, the reader's error
    // is passed back unchanged and nothing is echoed.
    auto args = call.read(arg::text("text"), arg::boolean("flag"), arg::u32("small"), arg::u64("big"),
                          arg::optional_text("note"));
    if (!args) return std::unexpected(args.error());
    auto &[text, flag, small, big, note] = *args;
    JsonWriter<std::string> out;
    out.begin_object();
    out.member("text", text);
    out.member("flag", flag);
    out.member("small", small);
    out.member("big", big);
    out.member("note", note);
    out.end_object();
    return std::move(out).finish();
}

CommandResult sleep_then_answer(Call &call) {
    auto args = call.read(arg::u64("ms"), arg::text("tag"));
    if (!args) return std::unexpected(args.error());
    auto &[ms, tag] = *args;
    // This body sleeps only under the blocking_pool row, so a test can start several and check
    // that they overlap while main-thread commands still answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return json_string(tag);
}

// Replaces the session, then throws while it still holds the session lock.
CommandResult fail_holding_session(Call &call) {
    // The guard stays alive until the throw, so the exception leaves while the session lock is
    // held; unwinding must release it, or a later session_wallet call would block.
    auto session = call.state().session.lock();
    drop_session(*session);
    SecretArray<64> seed;
    // The seed is a fixed byte value, so a later session_wallet can tell this replacement session
    // apart.
    seed.bytes.fill(7);
    session->emplace("left-by-failure", seed);
    throw std::runtime_error("boom");
}

CommandResult session_wallet(Call &call) {
    auto session = call.state().session.lock();
    if (!*session) return std::string("null");
    return json_string((*session)->wallet_id);
}

CommandResult lock(Call &call) {
    {
        auto session = call.state().session.lock();
        drop_session(*session);
    }
    call.state().pending_send.lock()->reset();
    return std::string("null");
}

CommandResult get_env(Call &call) {
    auto args = call.read(arg::text("name"));
    if (!args) return std::unexpected(args.error());
    const char *value = std::getenv(std::get<0>(*args).c_str());
    if (value == nullptr) return std::string("null");
    return json_string(value);
}

CommandResult emit_event(Call &call) {
    auto args = call.read(arg::text("name"));
    if (!args) return std::unexpected(args.error());
    event_sink(std::get<0>(*args));
    return std::string("null");
}

// Answers true once `count` calls of it are running at the same time; false
// when the others do not turn up in time.
CommandResult rendezvous(Call &call) {
    static std::mutex mutex;
    static std::condition_variable arrived;
    static uint64_t present = 0;
    auto args = call.read(arg::u64("count"));
    if (!args) return std::unexpected(args.error());
    // For example, with count 3, the first two callers wait; the third raises present to 3 and
    // notifies, and all three see 3 >= 3 and answer true. present is never lowered, so later calls
    // in the same process also count earlier arrivals.
    const uint64_t count = std::get<0>(*args);
    std::unique_lock guard(mutex);
    ++present;
    arrived.notify_all();
    bool met = arrived.wait_for(guard, kPatience, [&] { return present >= count; });
    return std::string(met ? "true" : "false");
}

CommandResult fail_with_chain(Call &) {
    // The context is added innermost first, giving a three-level chain for the test to check how
    // the frame renders it.
    return std::unexpected(Error("inner cause").with_context("middle step").with_context("outer step"));
}

CommandResult throw_inline(Call &) { throw std::logic_error("inline body broke"); }

CommandResult run_out_of_memory(Call &) { throw std::bad_alloc(); }

// Reads a secret and tells what stayed behind in the argument object.
CommandResult secret_probe(Call &call) {
    auto args = call.read(arg::secret_text("password"), arg::text("label"));
    if (!args) return std::unexpected(args.error());
    auto &[password, label] = *args;
    JsonWriter<std::string> out;
    out.begin_object();
    out.member("length", password.size());
    // The member is read again after secret_text has taken it, so the reply shows whatever the
    // reader left behind.
    out.member("left_in_args", call.args()["password"].get<std::string>());
    out.member("label", label);
    out.end_object();
    return std::move(out).finish();
}

// echo_args and run_out_of_memory each appear under both Runs values, so the same body can be
// compared on the main thread and on the blocking pool.
const CommandRow test_commands[] = {
    {"echo_args", Runs::main_thread, echo_args},
    {"echo_args_async", Runs::blocking_pool, echo_args},
    {"sleep", Runs::blocking_pool, sleep_then_answer},
    {"fail_holding_session", Runs::blocking_pool, fail_holding_session},
    {"session_wallet", Runs::blocking_pool, session_wallet},
    {"lock", Runs::main_thread, lock},
    {"getenv", Runs::main_thread, get_env},
    {"emit_event", Runs::main_thread, emit_event},
    {"rendezvous", Runs::blocking_pool, rendezvous},
    {"fail_with_chain", Runs::main_thread, fail_with_chain},
    {"throw_inline", Runs::main_thread, throw_inline},
    {"run_out_of_memory", Runs::main_thread, run_out_of_memory},
    {"run_out_of_memory_async", Runs::blocking_pool, run_out_of_memory},
    {"secret_probe", Runs::blocking_pool, secret_probe},
};

}  // namespace
}  // namespace brisvane

int main() {
    brisvane::set_up_libraries_or_exit(brisvane::ProgramName::driver);
    int status = brisvane::run_driver([](brisvane::EventSink sink) {
        brisvane::event_sink = sink;
        return brisvane::make_service_with(brisvane::test_commands, std::move(sink));
    });
    // std::_Exit skips static destructors, atexit handlers and stdio flushing; the process ends
    // with the driver's status.
    std::_Exit(status);
}
