// The driver's request reader on a real pipe: lines as they were written
// however the writes cut them, and each line's bytes wiped in the reader's
// own buffer once the next line is asked for.
#include "driver/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "child_process.hpp"
#include "patience.hpp"

namespace brisvane {
namespace {

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        close_writer();
        ::close(fds_[0]);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    int reader() const { return fds_[0]; }
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fds_[1], bytes.data(), bytes.size());
            ASSERT_GT(n, 0);
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }
    void close_writer() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// Longer than any line the tests below send whole.
constexpr size_t kMaxLine = 1 << 20;

std::vector<std::string> all_lines(LineReader &reader) {
    std::vector<std::string> out;
    while (auto line = reader.next()) out.emplace_back(line->text);
    return out;
}

TEST(LineReader, GivesTheLinesAsWrittenHoweverTheWritesCutThem) {
    Pipe pipe;
    LineReader reader(pipe.reader(), kMaxLine);
    // The writer sends in pieces, from another thread, while the reader reads.
    std::thread writer([&] {
        for (std::string_view piece : {"{\"id\":1}\n{\"id\"", ":2}\r\n\n", "{\"id\":3,", "\"cmd\":\"x\"}\nlast"}) {
            pipe.write(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pipe.close_writer();
    });
    const std::vector<std::string> lines = all_lines(reader);
    writer.join();
    // A carriage return stays part of its line; a last line without a line
    // feed still counts.
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}\r", "", "{\"id\":3,\"cmd\":\"x\"}", "last"}));
    EXPECT_FALSE(reader.next().has_value());
}

TEST(LineReader, LinesLongerThanItsBufferArriveWhole) {
    Pipe pipe;
    LineReader reader(pipe.reader(), kMaxLine);
    const std::string long_line(100000, 'a');
    std::thread writer([&] {
        pipe.write("short\n" + long_line + "\n" + std::string(40000, 'b'));
        pipe.close_writer();
    });
    const std::vector<std::string> lines = all_lines(reader);
    writer.join();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "short");
    EXPECT_EQ(lines[1], long_line);
    EXPECT_EQ(lines[2], std::string(40000, 'b'));
}

// The text handed out points into the reader's own buffer; asking for the
// next line wipes it, line feed included, while what follows is kept.
TEST(LineReader, AHandledLineIsWipedWhenTheNextIsAskedFor) {
    Pipe pipe;
    LineReader reader(pipe.reader(), kMaxLine);
    pipe.write("{\"password\":\"first secret\"}\n{\"password\":\"x\"}\n");
    auto first = reader.next();
    ASSERT_TRUE(first.has_value());
    const char *first_bytes = first->text.data();
    const size_t first_size = first->text.size();
    auto second = reader.next();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->text, "{\"password\":\"x\"}");
    EXPECT_TRUE(std::all_of(first_bytes, first_bytes + first_size + 1, [](char c) { return c == '\0'; }));

    const char *second_bytes = second->text.data();
    const size_t second_size = second->text.size();
    pipe.close_writer();
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_TRUE(std::all_of(second_bytes, second_bytes + second_size + 1, [](char c) { return c == '\0'; }));
}

// A line longer than the reader's bound is read past without being held and
// given as too long, with its length; the lines around it arrive whole, a
// last one without its line feed too. The buffer never grows past the bound
// and its line feed, and goes back to its first size after a long line.
TEST(LineReader, LinesPastTheBoundAreReadPastAndGivenAsTooLong) {
    constexpr size_t kBound = 100'000;
    using Kind = LineReader::Line::Kind;
    struct Seen {
        Kind kind;
        std::string text;
        size_t bytes;
        bool operator==(const Seen &) const = default;
    };
    const std::string at_bound(kBound, 'a'), over(kBound + 1, 'b'), far_over(10 * kBound, 'c');
    Pipe pipe;
    LineReader reader(pipe.reader(), kBound);
    std::thread writer([&] {
        pipe.write("first\n" + over + "\n" + at_bound + "\nsecond\n" + far_over + "\nthird\n" + far_over);
        pipe.close_writer();
    });
    std::vector<Seen> seen;
    size_t largest_buffer = 0;
    while (auto line = reader.next()) {
        largest_buffer = std::max(largest_buffer, reader.buffer_size());
        seen.push_back({line->kind, std::string(line->text), line->bytes});
    }
    writer.join();
    // Nothing waits in the buffer any more: it is back to its first size.
    EXPECT_EQ(reader.buffer_size(), 16u * 1024);
    const std::vector<Seen> expected = {
        {Kind::text, "first", 5},
        {Kind::too_long, "", kBound + 1},
        {Kind::text, at_bound, kBound},
        {Kind::text, "second", 6},
        {Kind::too_long, "", 10 * kBound},
        {Kind::text, "third", 5},
        {Kind::too_long, "", 10 * kBound},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(seen[i] == expected[i]) << "line " << i;
    EXPECT_LE(largest_buffer, kBound + 1 + 16 * 1024);
}

// A line the buffer cannot grow for is read past without being held and
// given as such, with its length; the lines around it arrive whole, and the
// buffer keeps its first size. The reader runs in a process of its own with
// a preloaded malloc (tests/preload) that fails the allocations counted from
// its first read on: the first of them is the buffer's growth.
TEST(LineReader, ALineTheBufferCannotGrowForIsReadPastAndGivenAsNoMemory) {
    if (std::getenv("BRISVANE_SANITIZED") != nullptr)
        GTEST_SKIP() << "a preloaded malloc cannot stand beside the sanitizers' own allocators";
    // The last line, without its line feed, grows the buffer when only one
    // allocation fails.
    const std::string input = "first\n" + std::string(40000, 'x') + "\nlast\n" + std::string(20000, 'y');
    const std::string lines = "text 5 16384 first\nno_memory 40000 16384 \ntext 4 16384 last\n";
    const struct {
        const char *count;  // allocations failing; 0: every one
        std::string output;
    } cases[] = {
        {"1", lines + "text 20000 32768 yyyyyyyyyyyyyyyy\n"},
        {"0", lines + "no_memory 20000 16384 \n"},
    };
    for (const auto &[count, expected] : cases) {
        ChildOptions options;
        options.program = test_program_path("line_reader_probe");
        options.args = {std::to_string(kMaxLine)};
        options.env = with(minimal_environment(), {{"LD_PRELOAD", BRISVANE_FAILING_MALLOC_PATH},
                                                   {"BRISVANE_FAIL_ALLOC_FROM", "1"},
                                                   {"BRISVANE_FAIL_ALLOC_COUNT", count}});
        ChildProcess probe(options);
        ASSERT_TRUE(probe.write_input(input));
        probe.close_input();
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!probe.output_ended() && std::chrono::steady_clock::now() < deadline)
            probe.read_output(output, kPatience);
        auto status = probe.wait(kPatience);
        ASSERT_TRUE(status.has_value()) << "count " << count << ": the probe did not end";
        EXPECT_TRUE(status->exited && status->code == 0) << "count " << count;
        EXPECT_EQ(output, expected) << "count " << count;
    }
}

}  // namespace
}  // namespace brisvane
