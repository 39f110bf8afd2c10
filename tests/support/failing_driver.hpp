// The driver run with the failing malloc preloaded (tests/preload), to see
// what it does when memory runs out at each point of a request's way.
//
//   FailingDriver run = start_failing_driver(line, 12, 1);  // allocation 12 fails
//   finish(run, std::chrono::steady_clock::now() + std::chrono::seconds(120));
//   if (auto fault = fault_of(run, unfailed)) ADD_FAILURE() << *fault;
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace brisvane
