// The driver's line reader over standard input, in a process of its own, so
// that a test can preload a malloc that fails (tests/preload).
//   line_reader_probe MAX_LINE
// prints, for each line the reader gives, "<kind> <bytes> <buffer size> <text>"
// (kind: text, too_long or no_memory; the text's first 16 bytes), written
// without allocating.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "driver/driver.hpp"

namespace {

void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n <= 0) std::_Exit(2);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void write_number(size_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    write_all(std::string_view(digits, static_cast<size_t>(end - digits)));
}

std::string_view kind_name(brisvane::LineReader::Line::Kind kind) {
    switch (kind) {
    case brisvane::LineReader::Line::Kind::text: return "text";
    case brisvane::LineReader::Line::Kind::too_long: return "too_long";
    case brisvane::LineReader::Line::Kind::no_memory: return "no_memory";
    }
    return "?";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    brisvane::LineReader reader(STDIN_FILENO, std::strtoull(argv[1], nullptr, 10));
    while (auto line = reader.next()) {
        write_all(kind_name(line->kind));
        write_all(" ");
        write_number(line->bytes);
        write_all(" ");
        write_number(reader.buffer_size());
        write_all(" ");
        write_all(line->text.substr(0, 16));
        write_all("\n");
    }
    return 0;
}
