// Optional KEY=VALUE files read at start-up.
//
// The dialect, one entry per line:
//   # a comment                 blank lines and comment lines are skipped
//   KEY=value                   unquoted: trimmed; " #" starts a comment
//   export KEY=value            a leading "export " is allowed
//   KEY='literal $ \ text'      single quotes: taken as written, may span lines
//   KEY="a\nb \"c\""            double quotes: \n \r \t \" \\ escapes, may span lines
// Keys are letters, digits and '_', not starting with a digit. Nothing is
// expanded. The first entry that breaks these rules ends the file; the
// entries before it stand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

struct EnvEntry {
    std::string key;
    std::string value;
};

struct EnvFile {
    std::vector<EnvEntry> entries;  // in file order, up to the first bad entry
    bool complete = true;           // false when a malformed entry ended reading
};

[[nodiscard]] EnvFile parse_env_text(std::string_view text);

// The nearest regular file named ".env" in `folder` or one of its ancestors.
// A ".env" that is not a regular file is passed over; a lookup that fails for
// any reason but "does not exist" ends the search with nothing.
[[nodiscard]] std::optional<std::string> find_env_file(const std::string &folder);

// Sets each variable of the file that the environment does not hold yet.
// Every failure is silent: a missing or unreadable file sets nothing.
void load_env_file(const std::string &path);

}  // namespace brisvane
