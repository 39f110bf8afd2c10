#include "failing_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace brisvane {

FailingDriver start_failing_driver(std::string_view line, std::optional<size_t> from, size_t count) {
    FailingDriver run;
    run.from = from.value_or(0);
    run.home = std::make_unique<TempDir>();
    ChildOptions options;
    options.program = BRISVANE_DRIVER_PATH;
    Environment env = with(minimal_environment(),
                           {{"BRISVANE_HOME", run.home->path()}, {"LD_PRELOAD", BRISVANE_FAILING_MALLOC_PATH}});
    if (from) {
        env["BRISVANE_FAIL_ALLOC_FROM"] = std::to_string(*from);
        env["BRISVANE_FAIL_ALLOC_COUNT"] = std::to_string(count);
    }
    options.env = std::move(env);
    run.child = std::make_unique<ChildProcess>(options);
    EXPECT_TRUE(run.child->write_input(std::string(line) + "\n"));
    run.child->close_input();
    return run;
}

void finish(FailingDriver &run, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = [&] {
        return std::max(milliseconds(0), duration_cast<milliseconds>(deadline - steady_clock::now()));
    };
    while (!run.child->output_ended() && left().count() > 0) run.child->read_output(run.output, left());
    if (run.child->output_ended()) run.status = run.child->wait(std::max(left(), milliseconds(1000)));
}

std::vector<std::string> answers_of(const FailingDriver &run) {
    std::vector<std::string> answers;
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        std::string line = run.output.substr(start, end - start);
        start = end + 1;
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("event")) continue;
        for (size_t at; (at = line.find(run.home->path())) != std::string::npos;)
            line.replace(at, run.home->path().size(), "<home>");
        answers.push_back(std::move(line));
    }
    return answers;
}

std::optional<std::string> fault_of(const FailingDriver &run, const std::string &unfailed, std::string_view also) {
    if (!run.status) return "the driver did not end within its time limit; output: " + run.output;
    const std::vector<std::string> answers = answers_of(run);
    if (answers.size() != 1) return std::to_string(answers.size()) + " answers: " + run.output;
    const std::string &answer = answers.front();
    const bool out_of_memory = answer == R"({"id":7,"err":"out of memory"})" ||
                               answer == R"({"id":null,"err":"out of memory"})";
    if (answer != unfailed && !out_of_memory && (also.empty() || answer != also)) return "answered " + answer;
    if (!run.status->exited) return "ended by signal " + std::to_string(run.status->signal);
    if (run.status->code != 0) return "ended with " + std::to_string(run.status->code);
    return std::nullopt;
}

}  // namespace brisvane
