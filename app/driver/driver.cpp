#include "driver/driver.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include <malloc.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json_write.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "service/fatal_end.hpp"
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

// The answer line when not even the reply line can be made.
constexpr std::string_view kOutOfMemoryLine = R"({"id":null,"err":"out of memory"})";

// A failure's message up to this long (quoted) is quoted on the stack.
constexpr size_t kQuotedOnStack = 4096;

// Waits until a descriptor that said "try again" (one in non-blocking mode,
// as a caller may hand the driver) can be read or written; its mode is the
// caller's too, so it is left as it is. 0, or the system's error.
int wait_until_ready(int fd, short events) noexcept {
    pollfd ready{fd, events, 0};
    for (;;) {
        if (::poll(&ready, 1, -1) >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

bool try_again(int code) noexcept { return code == EAGAIN || code == EWOULDBLOCK; }

}  // namespace

void LineOutput::write_line(std::string_view line) noexcept { write_line(std::initializer_list<std::string_view>{line}); }

void LineOutput::write_line(std::initializer_list<std::string_view> pieces) noexcept {
    // The line goes out as it stands (a reply may carry a new phrase: no copy
    // of it is made here), its line feed with it in the same call, so that
    // the program ending on another thread cannot leave a line without it.
    // Partial and interrupted writes are retried, and a descriptor in
    // non-blocking mode is waited for until it takes more; no allocation is
    // made, so that an answer can still go out when memory has run short.
    std::lock_guard guard(mutex_);
    char feed = '\n';
    std::array<iovec, kMostPieces + 1> parts{};
    size_t count = 0;
    for (std::string_view piece : pieces)
        if (count < kMostPieces) parts[count++] = {const_cast<char *>(piece.data()), piece.size()};
    parts[count++] = {&feed, 1};
    size_t first = 0;
    while (first < count) {
        const ssize_t n = ::writev(fd_, parts.data() + first, static_cast<int>(count - first));
        if (n < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            if (try_again(code) && wait_until_ready(fd_, POLLOUT) == 0) continue;
            return;
        }
        if (n == 0) return;
        // What a partial write left goes in the next call.
        size_t done = static_cast<size_t>(n);
        while (first < count && done >= parts[first].iov_len) done -= parts[first++].iov_len;
        if (first < count) {
            parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + done;
            parts[first].iov_len -= done;
        }
    }
}

SecretString reply_line(const RequestId &id, const Reply &reply) {
    SecretString line("{\"id\":");
    line += request_id_json(id).view();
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

void write_event(LineOutput &out, std::string_view event) noexcept {
    // The service's own names (letters, digits, '-', '_') need no escaping:
    // their line is put together on the stack.
    constexpr std::string_view head = "{\"event\":\"", tail = "\",\"payload\":null}";
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    std::array<char, 128> line;
    if (head.size() + event.size() + tail.size() <= line.size() && std::ranges::all_of(event, plain)) {
        char *end = std::ranges::copy(head, line.data()).out;
        end = std::ranges::copy(event, end).out;
        end = std::ranges::copy(tail, end).out;
        out.write_line(std::string_view(line.data(), static_cast<size_t>(end - line.data())));
        return;
    }
    try {
        out.write_line(event_line(event));
    } catch (const std::bad_alloc &) {
        // Lost: there is no memory to say it.
    }
}

namespace {

constexpr size_t kFirstBufferSize = 16 * 1024;
// After a line this long, what its reading took is given back to the system.
constexpr size_t kGiveBackAfter = 64 * 1024;

// Gives the heap's free pages back to the system after a line of
// `line_bytes` that was long. It runs twice for such a line, and timing is
// why (malloc_trim goes through every thread's heap, so it is not a matter
// of which thread runs it): the main thread trims once it has handed the
// line on, but a command on the pool may release the line's tree only
// after that, and its answer may go out before the main thread has even
// trimmed; so the answer trims too, before it goes out.
void trim_after_long_line(size_t line_bytes) noexcept {
    if (line_bytes > kGiveBackAfter) ::malloc_trim(0);
}

std::string driver_fault_text(RequestFault fault) {
    return "invalid request: " + std::string(request_fault_text(fault));
}

// Writes the reply line. A success, and a failure whose message is short,
// go out without allocating: the id's text was made before the request went
// on (answer_request), the result's text is the command's, and the message
// is quoted on the stack. Only a long message, or one that is not UTF-8, is
// quoted into memory of its own; when there is none, std::bad_alloc goes
// back to the front door, which gives the out-of-memory answer instead (or
// ends the program, for a command whose change may be made).
void write_reply(LineOutput &out, const RequestId &id, const Reply &reply) {
    const std::string_view id_text = id.text.empty() ? std::string_view("null") : id.text.view();
    if (reply) {
        out.write_line({"{\"id\":", id_text, ",\"ok\":", *reply, "}"});
        return;
    }
    std::array<char, kQuotedOnStack> quoted;
    if (auto length = json_string_into(reply.error(), quoted)) {
        out.write_line({"{\"id\":", id_text, ",\"err\":", std::string_view(quoted.data(), *length), "}"});
        return;
    }
    out.write_line({"{\"id\":", id_text, ",\"err\":", json_string(reply.error()), "}"});
}

// Kept out of the loop's frame, so that the wipe after it reaches everything
// the line's parsing put on the stack.
[[gnu::noinline]] void serve_line(Service &service, const LineReader::Line &line, LineOutput &out,
                                  const std::shared_ptr<Outstanding> &outstanding) {
    RequestResponder respond;
    try {
        respond = [&out, outstanding, line_bytes = line.bytes](const RequestId &id, Reply reply) {
            // The command has released the request's tree by now.
            trim_after_long_line(line_bytes);
            // A reply that cannot be written goes back to the front door
            // unanswered (std::bad_alloc), which answers again.
            struct Wiped {
                Reply &reply;
                ~Wiped() {
                    if (reply) wipe_string(*reply);
                }
            } wiped{reply};
            write_reply(out, id, reply);
            outstanding->done();
        };
    } catch (const std::bad_alloc &) {
        out.write_line(kOutOfMemoryLine);
        return;
    }
    outstanding->add();
    switch (line.kind) {
    case LineReader::Line::Kind::text: answer_request(service, line.text, driver_fault_text, std::move(respond)); break;
    case LineReader::Line::Kind::too_long: answer_unread_request(Unread::too_long, driver_fault_text, respond); break;
    case LineReader::Line::Kind::no_memory: answer_unread_request(Unread::no_memory, driver_fault_text, respond); break;
    }
}

}  // namespace

LineReader::~LineReader() { forget_line(); }

void LineReader::forget_line() noexcept {
    wipe(buffer_.data() + begin_, handed_);
    begin_ += handed_;
    handed_ = 0;
    if (begin_ == end_) begin_ = end_ = 0;
    // A buffer grown for a long line goes back once what waits in it fits
    // the first size; the big block is wiped by its allocator.
    if (buffer_.size() > kFirstBufferSize && end_ - begin_ <= kFirstBufferSize) {
        try {
            SecretBytes small(kFirstBufferSize);
            std::memcpy(small.data(), buffer_.data() + begin_, end_ - begin_);
            wipe(buffer_.data() + begin_, end_ - begin_);
            buffer_.swap(small);
            end_ -= begin_;
            begin_ = 0;
        } catch (const std::bad_alloc &) {
            // Kept as it is; tried again after the next line.
        }
    }
}

void LineReader::drop_pending() noexcept {
    skipped_ += end_ - begin_;
    wipe(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_ = 0;
}

bool LineReader::make_room() noexcept {
    if (begin_ > 0) {
        // Move the part line to the front; the bytes it leaves are wiped.
        const size_t kept = end_ - begin_;
        std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
        wipe(buffer_.data() + kept, end_ - kept);
        begin_ = 0;
        end_ = kept;
        return true;
    }
    // A longer line: a buffer twice the size, up to what the longest line
    // held and its line feed need. The block left behind is wiped by its
    // allocator.
    const size_t most = std::max(kFirstBufferSize, max_line_ + 1);
    const size_t size = std::min(most, std::max(kFirstBufferSize, buffer_.size() * 2));
    if (size <= buffer_.size()) return false;
    try {
        SecretBytes bigger(size);
        if (end_ > 0) std::memcpy(bigger.data(), buffer_.data(), end_);
        buffer_.swap(bigger);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

std::optional<LineReader::Line> LineReader::next() {
    using Kind = Line::Kind;
    forget_line();
    size_t scanned = begin_;
    for (;;) {
        const auto *data = reinterpret_cast<const char *>(buffer_.data());
        // Nothing new to scan: an empty buffer is a null pointer, which no
        // memchr may be given, even for no bytes.
        const void *feed = end_ > scanned ? std::memchr(data + scanned, '\n', end_ - scanned) : nullptr;
        if (feed != nullptr) {
            const size_t length = static_cast<size_t>(static_cast<const char *>(feed) - (data + begin_));
            handed_ = length + 1;
            if (skipping_) {
                const Line line{*skipping_, {}, skipped_ + length};
                skipping_.reset();
                skipped_ = 0;
                return line;
            }
            if (length > max_line_) return Line{Kind::too_long, {}, length};
            return Line{Kind::text, std::string_view(data + begin_, length), length};
        }
        // No line feed in what is held: a line too long to hold is read past.
        if (!skipping_ && end_ - begin_ > max_line_) skipping_ = Kind::too_long;
        if (skipping_) drop_pending();
        if (end_ == buffer_.size() && !make_room()) {
            if (buffer_.empty()) throw std::bad_alloc();  // nowhere to read into at all
            skipping_ = Kind::no_memory;
            drop_pending();
        }
        scanned = end_;
        // After a read error nothing more is read: the input has ended.
        ssize_t n = 0;
        if (read_error_ == 0) {
            n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (n < 0) {
                const int code = errno;
                if (code == EINTR) continue;
                // A descriptor in non-blocking mode with nothing yet: wait.
                if (try_again(code)) {
                    read_error_ = wait_until_ready(fd_, POLLIN);
                    continue;
                }
                read_error_ = code;
            }
        }
        if (n <= 0) {
            if (skipping_) {
                const Line line{*skipping_, {}, skipped_ + (end_ - begin_)};
                drop_pending();
                skipping_.reset();
                skipped_ = 0;
                return line;
            }
            if (end_ == begin_) return std::nullopt;
            handed_ = end_ - begin_;
            if (handed_ > max_line_) return Line{Kind::too_long, {}, handed_};
            // The buffer may have moved since `data` was taken.
            return Line{Kind::text, std::string_view(reinterpret_cast<const char *>(buffer_.data()) + begin_, handed_),
                        handed_};
        }
        end_ += static_cast<size_t>(n);
    }
}

Result<void> serve_requests(Service &service, int in_fd, LineOutput &out) {
    auto outstanding = std::make_shared<Outstanding>();
    LineReader lines(in_fd, kMaxRequestBytes);
    for (;;) {
        std::optional<LineReader::Line> line;
        try {
            line = lines.next();
        } catch (const std::bad_alloc &) {
            // No buffer to read a request into: none could ever be answered.
            end_out_of_memory(ProgramName::driver);
        }
        if (!line) break;
        serve_line(service, *line, out, outstanding);
        wipe_thread_residue();
        // The line's parsing and a refused request's tree are gone by now,
        // and with this its bytes and a buffer grown for it.
        lines.forget_line();
        trim_after_long_line(line->bytes);
    }
    outstanding->wait_for_none();
    if (const int code = lines.read_error(); code != 0) return std::unexpected(Error::from_errno(code));
    return {};
}

int run_driver(const ServiceFactory &make) {
    // Whatever reads the answers may go away; the writes then fail, and are
    // ignored, instead of ending the driver in the middle of a command.
    std::signal(SIGPIPE, SIG_IGN);
    load_startup_env();
    // Held until the driver ends: no other program writes the data folder
    // meanwhile, and none is started on it.
    auto claim = claim_data_folder();
    if (!claim) {
        std::fprintf(stderr, "brisvane-driver: %s\n", claim.error().error.render().c_str());
        return 1;
    }
    if (claim->unheld) std::fprintf(stderr, "brisvane-driver: %s\n", claim->unheld->render().c_str());
    auto out = std::make_shared<LineOutput>(STDOUT_FILENO);
    std::shared_ptr<Service> service = make([out](const std::string &event) { write_event(*out, event); });
    start_stick_watcher(*service);
    if (auto served = serve_requests(*service, STDIN_FILENO, *out); !served) {
        std::fprintf(stderr, "brisvane-driver: %s\n",
                     std::move(served.error()).with_context("cannot read standard input").render().c_str());
        return 1;
    }
    return 0;
}

}  // namespace brisvane
