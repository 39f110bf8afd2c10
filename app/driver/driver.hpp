// The service without a window, driven through standard input and output.
//
// Start-up is the program's own (the .env files, the data folder's lock, the
// service, the stick watch); then each line of input is one request
//   {"id":7,"cmd":"get_balances","args":{"network":"base","account":0}}
// and each line of output one reply or one event:
//   {"id":7,"ok":<the result's JSON>}
//   {"id":7,"err":"<message>"}
//   {"event":"wallet-state","payload":null}
// The id is echoed as sent (null when the request cannot be read), an
// integer exactly below 2^1024 - 2^970, where a double overflows; a line
// with a number of that magnitude or more anywhere (every integer of 310
// digits or more, those of 309 from 2^1024 - 2^970 on, 1e309) is no JSON,
// answered as such with a null id. Replies of async commands come in the
// order they finish. A line that is not a request, or is longer than
// kMaxRequestBytes, is answered with an error line and the driver goes on.
//
// When memory runs out, every request is answered exactly once wherever that
// can be made sound: on the request's way (read, handed on, run, its answer
// made) the answer is "out of memory", and a line that cannot be made at all
// is written as {"id":null,"err":"out of memory"}, which needs no
// allocation; nothing else ends. A reply with its result, or with a message
// of up to 4 KiB once quoted, is written without allocating (the
// id's text is made before the request goes on). A command whose change is
// made (frame/frame.hpp, Changes::made) is answered with what it did or not
// at all: where going on cannot be made sound, the driver ends at once
// instead, with one line on standard error and exit code 70 (kFatalExitCode,
// service/fatal_end.hpp):
//   brisvane-driver: out of memory
// That is when memory runs out at start-up, for the reader's first buffer,
// after a command's change is made, or while a command releases a tree of the JSON library that it built (a
// node's answer among them: the library's release allocates, inside a
// destructor). Any other fault that would end the process through
// std::terminate ends it the same way with "brisvane-driver: internal
// fault", and a stick watch whose thread cannot be started at start-up with
// "fatal: cannot start the stick watch: <reason>". It ends through _exit: no
// core is dumped and nothing else is written; the answers given stand, and a
// request not answered by then gets none. Otherwise, at the end of input the
// driver waits for every outstanding reply, then ends with 0; when standard
// input cannot be read, it waits the same way, then ends with 1 after one
// line on standard error (run_driver).
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/secret.hpp"
#include "base/secret_json.hpp"
#include "commands/commands.hpp"
#include "service/front_door.hpp"
#include "service/service.hpp"

namespace brisvane {

// Writes whole lines to a file descriptor, one writer at a time, each line
// handed to the system as soon as it is complete. A descriptor in
// non-blocking mode is waited for (poll) whenever it takes no more, its mode
// left as it is. Write failures are ignored: when whatever reads the lines
// has gone, the work under way still finishes. A line is written as it
// stands, without a copy of it being made.
class LineOutput {
public:
    explicit LineOutput(int fd) : fd_(fd) {}
    void write_line(std::string_view line) noexcept;
    // One line made of these pieces, in one call (at most kMostPieces).
    void write_line(std::initializer_list<std::string_view> pieces) noexcept;
    static constexpr size_t kMostPieces = 8;

private:
    std::mutex mutex_;
    int fd_;
};

// Reads lines straight from a file descriptor with read(2), so that no
// stdio buffer keeps a copy of the bytes, into one buffer of its own (lines
// carry passwords and phrases). The bytes of a line are wiped once the line
// has been handled, that is when the next one is asked for, forget_line() is
// called or the reader goes away; bytes read beyond it wait in the buffer for
// the next call. A line longer than the reader's bound is read past without
// being held, as is one the buffer cannot grow for, and is given as such.
// A descriptor in non-blocking mode is waited for (poll) while it has nothing
// to give, its mode left as it is. A read error ends the input as its end
// does (a part line held is still given), and read_error() tells it.
class LineReader {
public:
    // One line: its text, or why it was read past.
    struct Line {
        enum class Kind { text, too_long, no_memory };
        Kind kind = Kind::text;
        std::string_view text;  // empty unless kind is text
        size_t bytes = 0;       // how many bytes the line took, its line feed not counted
    };

    // `max_line`: the longest line held, its line feed not counted.
    LineReader(int fd, size_t max_line) : fd_(fd), max_line_(max_line) {}
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line (a last line without a line feed counts too); nothing at
    // the end of the input or on a read error. The text stays valid until
    // the next call or forget_line(). Throws std::bad_alloc when there is no
    // memory for the reader's first buffer: nowhere to read into at all.
    [[nodiscard]] std::optional<Line> next();

    // Wipes the line handed out last and gives back a buffer that grew for a
    // long line, once what waits in it fits the first size again.
    void forget_line() noexcept;

    // The size of the buffer now held (for tests).
    size_t buffer_size() const { return buffer_.size(); }

    // The system's error that ended the input (EISDIR for a folder, EBADF
    // for a descriptor open only for writing, ...); 0 when the input ended
    // or has not.
    [[nodiscard]] int read_error() const noexcept { return read_error_; }

private:
    // Makes room for more bytes; false when the buffer cannot grow.
    [[nodiscard]] bool make_room() noexcept;
    // Drops what the buffer holds of a line being read past.
    void drop_pending() noexcept;

    int fd_;
    size_t max_line_;
    SecretBytes buffer_;
    size_t begin_ = 0;   // first byte not handed out yet
    size_t end_ = 0;     // one past the last byte read
    size_t handed_ = 0;  // bytes of the line handed out, from begin_, its line feed included
    // Set while a line is being read past: why, and its bytes so far.
    std::optional<Line::Kind> skipping_;
    size_t skipped_ = 0;
    int read_error_ = 0;
};

// The reply to a request as one line: its id, then "ok" or "err". In a wiped
// buffer, as a reply may carry a new phrase.
SecretString reply_line(const RequestId &id, const Reply &reply);
std::string event_line(std::string_view event);
// Writes the event's line (event_line); for the service's own event names
// without allocating, so that an event still goes out when memory has run
// short.
void write_event(LineOutput &out, std::string_view event) noexcept;

// Answers the requests read from the file descriptor until its input ends,
// then waits until every reply has been written. When the descriptor cannot
// be read (a folder, one open only for writing), the input ends there, and
// once every reply has been written the system's error is given. Without memory for the
// reader's first buffer it ends the driver at once (end_out_of_memory). Each line's bytes are wiped
// once it has been dispatched, and so is what its handling left on this
// thread's stack and registers. A line longer than kMaxRequestBytes is read
// past without being held and refused; after a long line the memory it took
// is given back to the system.
[[nodiscard]] Result<void> serve_requests(Service &service, int in_fd, LineOutput &out);

using ServiceFactory = std::function<std::shared_ptr<Service>(EventSink)>;

// The whole driver on the process's standard input and output (main has
// opened any of them that was closed onto /dev/null, open_standard_streams,
// so the lock file takes none of their places). The factory builds the
// service (make_service for the program's own table). The data folder is
// claimed first (claim_data_folder) and held until the end: when another
// program holds it, or its lock file cannot be used (a symbolic link, not a
// regular file, a file this user can neither write nor read), the driver
// writes one line to standard error, the folder named on one line,
//   brisvane-driver: the data folder /d is in use by another running Brisvane (...)
//   brisvane-driver: the data folder /d is not used, as it cannot be locked
//     against a second program: cannot open or lock /d/brisvane.lock: <why>
// and ends with 1 before reading any request. A folder that cannot hold a
// lock at all gets one line saying it is not locked, and is served. A reader
// of the output that goes away ends nothing: SIGPIPE is ignored, and the
// driver ends with 0 once its input ends. Standard input and output may be
// in non-blocking mode: the driver waits on them as it would in blocking
// mode, and leaves their mode as it is (it is shared with whoever gave
// them). A standard input that cannot be read (a folder, a descriptor open
// only for writing) ends the input; once every request read before is
// answered the driver writes one line to standard error,
//   brisvane-driver: cannot read standard input: Is a directory
// and ends with 1. Returns the exit status.
int run_driver(const ServiceFactory &make = make_service);

}  // namespace brisvane
