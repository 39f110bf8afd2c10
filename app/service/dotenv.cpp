/*
 * Turns the text of a .env file into key/value entries and loads them into the process
 * environment. parse_env_text first drops each carriage return that comes before a line feed. An
 * EnvParser then walks the normalised text with one cursor, skipping blank and comment lines and
 * reading one entry per line until the end or the first malformed entry. find_env_file climbs from
 * a folder towards the root looking for a regular .env file, and load_env_file sets each parsed
 * variable that is not already set.
 */
#include "service/dotenv.hpp"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

#include "base/files.hpp"

namespace brisvane {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9'); }

// Walks the text of one file; every reader returns nullopt for a malformed
// entry and leaves the position wherever it stopped.
class EnvParser {
public:
    // Holds only a view, so the text must outlive the parser; in parse_env_text the local
    // normalised string does this for the whole parse.
    explicit EnvParser(std::string_view text) : text_(text) {}

    EnvFile parse() {
        EnvFile out;
        for (;;) {
            skip_blanks();
            if (at_end()) break;
            if (peek() == '\n') {
                ++pos_;
                continue;
            }
            if (peek() == '#') {
                skip_line();
                continue;
            }
            // A bad entry ends the walk instead of skipping its line, so every entry after it is
            // dropped, even a well-formed one.
            auto entry = read_entry();
            if (!entry) {
                out.complete = false;
                break;
            }
            out.entries.push_back(std::move(*entry));
        }
        return out;
    }

private:
    std::optional<EnvEntry> read_entry() {
        skip_export();
        EnvEntry entry;
        // A key must start with a letter or '_', so "1A=x" returns nullopt here and ends the file.
        if (at_end() || !is_key_start(peek())) return std::nullopt;
        while (!at_end() && is_key_char(peek())) entry.key += text_[pos_++];
        skip_blanks();
        if (at_end() || peek() != '=') return std::nullopt;
        ++pos_;
        skip_blanks();

        std::optional<std::string> value;
        if (!at_end() && peek() == '\'') {
            value = read_single_quoted();
            // A closed quote must be followed on its line only by blanks or a comment, so "KEY='a'
            // b" fails even though the quoted part was read.
            if (value && !rest_of_line_is_empty()) return std::nullopt;
        } else if (!at_end() && peek() == '"') {
            value = read_double_quoted();
            if (value && !rest_of_line_is_empty()) return std::nullopt;
        } else {
            value = read_unquoted();
        }
        // The environment cannot hold a NUL byte.
        if (!value || value->find('\0') != std::string::npos) return std::nullopt;
        entry.value = std::move(*value);
        return entry;
    }

    void skip_export() {
        constexpr std::string_view word = "export";
        // The word counts as a prefix only when a blank follows it, so "export=1" and "exporter=1"
        // are read as keys named export and exporter.
        if (text_.substr(pos_).starts_with(word) && pos_ + word.size() < text_.size() &&
            is_blank(text_[pos_ + word.size()])) {
            pos_ += word.size();
            skip_blanks();
        }
    }

    std::optional<std::string> read_single_quoted() {
        ++pos_;
        // There are no escapes here: everything up to the next single quote, including line feeds,
        // is the value, and a missing closing quote fails the entry.
        auto close = text_.find('\'', pos_);
        if (close == std::string_view::npos) return std::nullopt;
        std::string value(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
        return value;
    }

    std::optional<std::string> read_double_quoted() {
        ++pos_;
        std::string value;
        while (!at_end()) {
            char c = text_[pos_++];
            if (c == '"') return value;
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash as the last character of the text leaves the value unclosed.
            if (at_end()) return std::nullopt;
            switch (text_[pos_++]) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case '"': value += '"'; break;
            case '\\': value += '\\'; break;
            // Any other escape, such as \x, makes the entry malformed rather than being kept as
            // written.
            default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Up to the end of the line or a '#' after a blank; trailing blanks dropped.
    std::string read_unquoted() {
        std::string value;
        while (!at_end() && peek() != '\n') {
            // '#' starts a comment only at the value's start or after a blank: "a#b" stays "a#b",
            // while "a #b" becomes "a" once the trailing blank is trimmed below.
            if (peek() == '#' && (value.empty() || is_blank(value.back()))) {
                skip_line();
                break;
            }
            value += text_[pos_++];
        }
        while (!value.empty() && is_blank(value.back())) value.pop_back();
        return value;
    }

    // After a closing quote only blanks and a comment may follow.
    bool rest_of_line_is_empty() {
        skip_blanks();
        // skip_line moves past the line feed, so the next entry starts on a fresh line; a '#'
        // right after the quote also counts as a comment.
        if (at_end() || peek() == '\n' || peek() == '#') {
            skip_line();
            return true;
        }
        return false;
    }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }
    void skip_line() {
        auto end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    }
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    std::string_view text_;
    size_t pos_ = 0;
};

std::string without_carriage_returns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the CR of a CRLF pair is dropped, so "A=1\r\n" reads as value "1" and not "1\r"; a
        // lone CR stays in the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

EnvFile parse_env_text(std::string_view text) {
    std::string normalised = without_carriage_returns(text);
    return EnvParser(normalised).parse();
}

std::optional<std::string> find_env_file(const std::string &folder) {
    std::string dir = folder;
    for (;;) {
        std::string candidate = join_path(dir, ".env");
        struct stat st {};
        // A .env that exists but is not a regular file, such as a directory, falls through to the
        // parent, but a stat error other than ENOENT, such as EACCES, stops the search.
        if (::stat(candidate.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) return candidate;
        } else if (errno != ENOENT) {
            return std::nullopt;
        }
        std::string up = parent_path(dir);
        // The climb stops once parent_path yields an empty or unchanged path, which keeps it from
        // looping at the top.
        if (up.empty() || up == dir) return std::nullopt;
        dir = std::move(up);
    }
}

void load_env_file(const std::string &path) {
    auto text = read_file(path);
    if (!text) return;
    // Because overwrite is 0, a variable present at launch wins over the file, and for a key given
    // twice in the file the first entry wins, since the later setenv changes nothing. A failing
    // setenv is ignored.
    for (const auto &entry : parse_env_text(*text).entries)
        ::setenv(entry.key.c_str(), entry.value.c_str(), /*overwrite=*/0);
}

}  // namespace brisvane
