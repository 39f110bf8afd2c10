// The driver run with the failing malloc preloaded (tests/preload), to see
// what it does when memory runs out at each point of a request's way.
//
//   FailingDriver run = start_failing_driver(line, 12, 1);  // allocation 12 fails
//   finish(run, std::chrono::steady_clock::now() + std::chrono::seconds(120));
//   if (auto fault = fault_of(run, unfailed)) ADD_FAILURE() << *fault;
//
// A scripted run sends several requests, each once the one before has been
// answered, and arms the failures at the request of its choice:
//
//   ScriptedFailure failure;
//   failure.arm_at_read = 2;  // the second request's line
//   failure.from = 12;
//   failure.count = 3;
//   ScriptedRun run = run_script(env, {unlock_step, swept_step, status_step}, failure, deadline);
//   if (auto fault = ending_fault(run)) ADD_FAILURE() << *fault;
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace brisvane {

// One driver with the failing malloc preloaded, given one request line and
// then the end of its input.
struct FailingDriver {
    size_t from;
    std::unique_ptr<TempDir> home;
    std::unique_ptr<ChildProcess> child;
    std::string output;
    std::optional<ExitStatus> status;
};

// Starts a driver on a data folder of its own whose allocations `from` to
// `from + count - 1` fail, counted from its first read of a request (count
// 0: every one from `from` on); nothing fails without `from`.
FailingDriver start_failing_driver(std::string_view line, std::optional<size_t> from, size_t count);

// Reads the driver's output to its end and waits for it to end, until the
// deadline; a driver still running then is killed when `run` goes.
void finish(FailingDriver &run, std::chrono::steady_clock::time_point deadline);

// The answers among the output's lines (events left out), each with the
// data folder's path written "<home>"; a line that is no JSON as it stands.
std::vector<std::string> answers_of(const FailingDriver &run);

// What is wrong with the run, or nothing: the request answered exactly once,
// as it is without failures, with "out of memory" (its id null only then) or
// with the command's other answer, and the driver ended with 0 at the end of
// its input.
std::optional<std::string> fault_of(const FailingDriver &run, const std::string &unfailed,
                                    std::string_view also = {});

// ---- scripted runs

// One request of a script, {"cmd":...,"args":...}, made from the answers to
// the requests before it; the run adds its id, its place in the script from 1.
using ScriptStep = std::function<nlohmann::json(const std::vector<nlohmann::json> &answers)>;

// Which allocations of a scripted run fail.
struct ScriptedFailure {
    // The line whose read arms the failures (1 for the first request), or 0
    // for the start of the driver's main function.
    size_t arm_at_read = 1;
    std::optional<size_t> from;  // nothing fails without it
    size_t count = 0;            // 0: every allocation from `from` on
};

struct ScriptedRun {
    size_t steps = 0;                       // the requests of the script
    std::vector<std::string> sent;          // the request lines sent, in order
    std::vector<std::string> answer_lines;  // the answer to each request sent, as written ("" when none came)
    std::vector<nlohmann::json> answers;    // the same parsed (null when none came or no JSON)
    std::vector<std::string> extra_lines;   // answers beyond one per request sent
    std::string errors;                     // what the driver wrote on standard error
    std::optional<ExitStatus> status;       // nothing when it did not end in time
    // The allocations counted from arming to each later read of a request's
    // line: the first is what the armed request (or, armed at main, the
    // start) took, other threads' allocations meanwhile included.
    std::vector<size_t> allocations;
};

// Runs the driver (the failing malloc preloaded, with the environment given)
// through the steps, one request at a time: each is sent once the one before
// has been answered, and none once the driver has ended. Then ends its input
// and waits for it to end, until the deadline.
ScriptedRun run_script(const Environment &env, const std::vector<ScriptStep> &steps, const ScriptedFailure &failure,
                       std::chrono::steady_clock::time_point deadline);

// The line the driver ends with when it cannot go on, on standard error,
// with exit code kFatalExitCode (70): "brisvane-driver: out of memory".
inline constexpr std::string_view kDriverOutOfMemoryLine = "brisvane-driver: out of memory\n";

// What is wrong with how the run went, or nothing. It went right when every
// request was answered exactly once (each answer a JSON object with "ok" or
// "err", its own id, or a null id with "out of memory") and the driver ended
// with 0 and wrote nothing on standard error; or when it ended plainly: with
// exit code 70 and the one line kDriverOutOfMemoryLine (at start-up also
// "fatal: cannot start the stick watch: <reason>", whose thread start the
// system refuses when memory runs out), every request sent before the last
// answered once; or, before any request was answered, with exit code 1 and
// the one line "brisvane-driver: setting up the libraries failed: <reason>".
// Never a signal, a hang, "terminate called", another code.
std::optional<std::string> ending_fault(const ScriptedRun &run);

}  // namespace brisvane
