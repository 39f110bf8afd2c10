#include "driver/driver.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>

#include <unistd.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json_write.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "service/front_door.hpp"

namespace brisvane {

namespace {

std::string json_string(std::string_view text) {
    JsonWriter<std::string> out;
    out.string(display_text(text));
    return std::move(out).finish().value_or("\"\"");
}

// Counts requests whose reply has not been written yet.
struct Outstanding {
    std::mutex mutex;
    std::condition_variable settled;
    size_t count = 0;

    void add() {
        std::lock_guard guard(mutex);
        ++count;
    }
    void done() {
        std::lock_guard guard(mutex);
        --count;
        settled.notify_all();
    }
    void wait_for_none() {
        std::unique_lock guard(mutex);
        settled.wait(guard, [this] { return count == 0; });
    }
};

}  // namespace

void LineOutput::write_line(std::string_view line) {
    // A reply may carry a new phrase: the line goes out from a wiped buffer.
    SecretString whole;
    whole.reserve(line.size() + 1);
    whole += line;
    whole += '\n';
    std::lock_guard guard(mutex_);
    (void)write_all(fd_, whole);
}

SecretString reply_line(const SecretJson &id, const Reply &reply) {
    SecretString line("{\"id\":");
    line += compact_sorted(id).view();
    if (reply) {
        line += ",\"ok\":";
        line += *reply;
    } else {
        line += ",\"err\":";
        line += json_string(reply.error());
    }
    line += '}';
    return line;
}

std::string event_line(std::string_view event) {
    return "{\"event\":" + json_string(event) + ",\"payload\":null}";
}

namespace {

constexpr size_t kFirstBufferSize = 16 * 1024;

std::string driver_fault_text(RequestFault fault) {
    return "invalid request: " + std::string(request_fault_text(fault));
}

// Kept out of the loop's frame, so that the wipe after it reaches everything
// the line's parsing put on the stack.
[[gnu::noinline]] void serve_line(Service &service, std::string_view line, LineOutput &out,
                                  const std::shared_ptr<Outstanding> &outstanding) {
    outstanding->add();
    answer_request(service, line, driver_fault_text, [&out, outstanding](const SecretJson &id, Reply reply) {
        out.write_line(reply_line(id, reply).view());
        if (reply) wipe_string(*reply);
        outstanding->done();
    });
}

}  // namespace

LineReader::~LineReader() { forget_handed_line(); }

void LineReader::forget_handed_line() noexcept {
    wipe(buffer_.data() + begin_, handed_);
    begin_ += handed_;
    handed_ = 0;
    if (begin_ == end_) begin_ = end_ = 0;
}

std::optional<std::string_view> LineReader::next() {
    forget_handed_line();
    size_t scanned = begin_;
    for (;;) {
        const auto *data = reinterpret_cast<const char *>(buffer_.data());
        const void *feed = end_ > scanned ? std::memchr(data + scanned, '\n', end_ - scanned) : nullptr;
        if (feed != nullptr) {
            const size_t length = static_cast<size_t>(static_cast<const char *>(feed) - (data + begin_));
            handed_ = length + 1;
            return std::string_view(data + begin_, length);
        }
        scanned = end_;
        if (end_ == buffer_.size()) {
            if (begin_ > 0) {
                // Move the part line to the front; the bytes it leaves are wiped.
                const size_t kept = end_ - begin_;
                std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
                wipe(buffer_.data() + kept, end_ - kept);
                begin_ = 0;
                end_ = scanned = kept;
            } else {
                // A longer line: the block left behind is wiped by its allocator.
                buffer_.resize(std::max(kFirstBufferSize, buffer_.size() * 2));
            }
        }
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (end_ == begin_) return std::nullopt;
            handed_ = end_ - begin_;
            return std::string_view(reinterpret_cast<const char *>(buffer_.data()) + begin_, handed_);
        }
        end_ += static_cast<size_t>(n);
    }
}

void serve_requests(Service &service, int in_fd, LineOutput &out) {
    auto outstanding = std::make_shared<Outstanding>();
    LineReader lines(in_fd);
    while (auto line = lines.next()) {
        serve_line(service, *line, out, outstanding);
        wipe_thread_residue();
    }
    outstanding->wait_for_none();
}

int run_driver(const ServiceFactory &make) {
    load_startup_env();
    auto out = std::make_shared<LineOutput>(STDOUT_FILENO);
    std::shared_ptr<Service> service = make([out](const std::string &event) { out->write_line(event_line(event)); });
    start_stick_watcher(*service);
    serve_requests(*service, STDIN_FILENO, *out);
    return 0;
}

}  // namespace brisvane
