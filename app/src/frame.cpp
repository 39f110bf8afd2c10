#include "frame.hpp"

#include <exception>
#include <system_error>

#include "secret.hpp"

namespace brisvane {

Call::Call(std::string_view command, nlohmann::json args, std::shared_ptr<Inner> state)
    : command_(command), args_(std::move(args)), state_(std::move(state)) {}

Call::~Call() { arg::wipe_strings(args_); }

std::string task_failure_message(std::string_view what) { return "task failed: " + std::string(what); }

namespace {

Reply run_handler(const CommandRow &row, nlohmann::json args, std::shared_ptr<Inner> state) {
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

Reply run_command(const CommandRow &row, nlohmann::json args, std::shared_ptr<Inner> state) {
    Reply reply = run_handler(row, std::move(args), std::move(state));
    // The handler's frames and the registers may still hold a password, a
    // key or the stick secret; the thread waits for its next request next.
    wipe_thread_residue();
    return reply;
}

BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto &thread : threads_) thread.join();
}

bool BlockingPool::submit(std::function<void()> task) {
    std::unique_lock guard(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Without any thread nothing would ever run it.
            if (threads_.empty()) {
                queue_.pop_back();
                return false;
            }
        }
    }
    guard.unlock();
    wake_.notify_one();
    return true;
}

void BlockingPool::work() {
    std::unique_lock guard(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        try {
            task();
        } catch (...) {
            // A task answers its own failures; nothing may end the thread.
        }
        task = nullptr;
        guard.lock();
    }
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

}  // namespace brisvane
