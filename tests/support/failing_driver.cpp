/*
 * Runs the driver with LD_PRELOAD set to the library at BRISVANE_FAILING_MALLOC_PATH, configured
 * through BRISVANE_FAIL_ALLOC_* variables, and judges how it ended. start_failing_driver sends one
 * line and closes the input; finish collects the output and the exit status by a deadline;
 * fault_of then asks for exactly one non-event answer, either the expected one or an out-of-memory
 * error, and a zero exit. run_script instead sends requests one at a time, each built from the
 * answers so far, and keeps standard error and an allocation-count file. ending_fault accepts only
 * a few ways for such a run to end.
 */
#include "failing_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "service/fatal_end.hpp"

namespace brisvane {

FailingDriver start_failing_driver(std::string_view line, std::optional<size_t> from, size_t count) {
    FailingDriver run;
    // Without from, the FROM and COUNT variables are not set and from is recorded as 0. The home
    // folder is owned by the run, so it outlives the child.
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
    // Closing the input right after the one line lets the driver see the end of its input.
    run.child->close_input();
    return run;
}

// Output is read until its end or the deadline. The exit is waited for only once the output has
// ended, with at least 1000 ms even when the deadline has passed; otherwise status stays empty and
// fault_of reports the time limit.
void finish(FailingDriver &run, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = [&] {
        return std::max(milliseconds(0), duration_cast<milliseconds>(deadline - steady_clock::now()));
    };
    while (!run.child->output_ended() && left().count() > 0) run.child->read_output(run.output, left());
    if (run.child->output_ended()) run.status = run.child->wait(std::max(left(), milliseconds(1000)));
}

// A last line without its line feed is kept, and an empty line in the middle is kept as an empty
// answer; for example, a, empty, b gives three answers. Event lines are skipped, and each
// occurrence of the home path becomes <home>, so answers can be compared with fixed text.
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

// The checks run in order: time limit, number of answers, content, signal, exit code. The answer
// may be unfailed, also when also is non-empty, or out of memory with id 7 or null.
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

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, so it can be passed straight on as a timeout.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

bool is_event_line(const std::string &line) {
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    return !parsed.is_discarded() && parsed.is_object() && parsed.contains("event");
}

// Takes the driver's output line by line, events left out.
class AnswerLines {
public:
    explicit AnswerLines(ChildProcess &child) : child_(child) {}

    // The next answer line; nothing once the output has ended (a last line
    // without its line feed is given first) or at the deadline.
    std::optional<std::string> next(Clock::time_point deadline) {
        for (;;) {
            // Complete lines come first, even after the output has ended.
            if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (is_event_line(line)) continue;
                return line;
            }
            if (child_.output_ended()) {
                if (buffer_.empty()) return std::nullopt;
                // The trailing fragment is handed out once and the buffer emptied, so the next
                // call gives nothing.
                return std::exchange(buffer_, std::string());
            }
            // The deadline is checked before reading, so an expired one never polls; read_output's
            // result is ignored because the loop checks the buffer, the end and the deadline
            // again.
            if (left_until(deadline).count() == 0) return std::nullopt;
            child_.read_output(buffer_, left_until(deadline));
        }
    }

private:
    ChildProcess &child_;
    std::string buffer_;
};

std::vector<size_t> read_counts(const std::string &path) {
    std::vector<size_t> counts;
    std::istringstream lines(read_test_file(path));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) counts.push_back(std::stoul(line));
    return counts;
}

}  // namespace

ScriptedRun run_script(const Environment &env, const std::vector<ScriptStep> &steps, const ScriptedFailure &failure,
                       std::chrono::steady_clock::time_point deadline) {
    ScriptedRun run;
    run.steps = steps.size();
    TempDir files;
    ChildOptions options;
    options.program = BRISVANE_DRIVER_PATH;
    // The report and stderr files sit inside files, which is removed when run_script returns, so
    // both are read before that.
    options.env = with(env, {{"LD_PRELOAD", BRISVANE_FAILING_MALLOC_PATH},
                             {"BRISVANE_FAIL_ALLOC_ARM_AT_READ", std::to_string(failure.arm_at_read)},
                             {"BRISVANE_FAIL_ALLOC_REPORT", files / "allocations"}});
    if (failure.from) {
        options.env["BRISVANE_FAIL_ALLOC_FROM"] = std::to_string(*failure.from);
        options.env["BRISVANE_FAIL_ALLOC_COUNT"] = std::to_string(failure.count);
    }
    options.error_file = files / "stderr";
    ChildProcess child(options);
    AnswerLines lines(child);
    for (size_t i = 0; i < steps.size() && !child.output_ended(); ++i) {
        // Each step sees the answers so far and can build on them; its id is then set to its
        // 1-based position, the id ending_fault expects back.
        nlohmann::json request = steps[i](run.answers);
        request["id"] = i + 1;
        const std::string line = request.dump();
        // A failed write stops the script without recording the line as sent.
        if (!child.write_input(line + "\n")) break;  // the driver has gone
        run.sent.push_back(line);
        std::optional<std::string> answer = lines.next(deadline);
        // A missing answer is stored as an empty line and null, and an unparsable one becomes
        // null, so sent, answer_lines and answers keep the same length.
        run.answer_lines.push_back(answer.value_or(""));
        run.answers.push_back(answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json());
        if (run.answers.back().is_discarded()) run.answers.back() = nullptr;
        if (!answer) break;
    }
    // The input is closed only after the last step; any line that comes after that is an extra
    // answer.
    child.close_input();
    while (auto extra = lines.next(deadline)) run.extra_lines.push_back(std::move(*extra));
    // Same rule as finish: the exit is waited for only after the output ends, with a 1000 ms
    // floor.
    if (child.output_ended()) run.status = child.wait(std::max(left_until(deadline), std::chrono::milliseconds(1000)));
    run.errors = read_test_file(files / "stderr");
    run.allocations = read_counts(files / "allocations");
    return run;
}

std::optional<std::string> ending_fault(const ScriptedRun &run) {
    // Every fault message carries the exchange so far, each line cut to 300 characters, and
    // standard error cut to 500.
    std::ostringstream told;
    for (size_t i = 0; i < run.sent.size(); ++i)
        told << "\n  > " << run.sent[i].substr(0, 300) << "\n  < " << run.answer_lines[i].substr(0, 300);
    for (const std::string &line : run.extra_lines) told << "\n  < " << line.substr(0, 300);
    told << "\n  standard error: " << run.errors.substr(0, 500);
    const auto fault = [&](const std::string &what) { return what + told.str(); };

    if (!run.status) return fault("the driver did not end within its time limit");
    if (!run.status->exited) return fault("ended by signal " + std::to_string(run.status->signal));
    // A run whose standard error holds this std::terminate report fails even when it exited.
    if (run.errors.find("terminate called") != std::string::npos) return fault("\"terminate called\"");
    if (!run.extra_lines.empty()) return fault("more answers than requests");
    size_t answered = 0;
    // Answers are counted in order up to the first missing one. Each must be an object of exactly
    // two keys: id and either ok or err.
    for (size_t i = 0; i < run.sent.size(); ++i) {
        const nlohmann::json &answer = run.answers[i];
        if (run.answer_lines[i].empty()) break;
        ++answered;
        if (!answer.is_object() || answer.size() != 2 || !answer.contains("id") ||
            answer.contains("ok") == answer.contains("err"))
            return fault("request " + std::to_string(i + 1) + " was answered with no answer line");
        const bool own_id = answer["id"] == i + 1;
        // An out-of-memory error with a null id is accepted in place of the request's own id.
        const bool out_of_memory = answer["id"].is_null() && answer.contains("err") && answer["err"] == "out of memory";
        if (!own_id && !out_of_memory) return fault("request " + std::to_string(i + 1) + " was answered for another");
    }
    const bool plain_line = run.errors == kDriverOutOfMemoryLine ||
                            (run.errors.starts_with("fatal: cannot start the stick watch: ") &&
                             std::ranges::count(run.errors, '\n') == 1 && run.errors.ends_with('\n'));
    if (run.status->code == kFatalExitCode) {
        if (!plain_line) return fault("ended with " + std::to_string(kFatalExitCode) + " without its one line");
        // The last request may be the one being handled when the driver ended. For example, 5 sent
        // and 4 answered passes; 3 answered fails.
        if (answered + 1 < run.sent.size()) return fault("a request before the last went unanswered");
        return std::nullopt;
    }
    // The libraries are set up before any request is read.
    const bool one_line = std::ranges::count(run.errors, '\n') == 1 && run.errors.ends_with('\n');
    if (run.status->code == 1 && one_line && run.errors.starts_with("brisvane-driver: setting up the libraries failed: ")) {
        // That failure is accepted only if no request had been answered yet.
        if (answered > 0) return fault("the libraries were set up after a request was answered");
        return std::nullopt;
    }
    if (run.status->code != 0) return fault("ended with " + std::to_string(run.status->code));
    if (!run.errors.empty()) return fault("ended with 0 after writing on standard error");
    // answered is compared with the number of steps, not with what was sent, so a script cut short
    // fails even with exit 0.
    if (answered != run.steps) return fault("ended with 0 with a request unanswered");
    return std::nullopt;
}

}  // namespace brisvane
