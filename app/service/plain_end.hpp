// The one way a program ends with a line: the line's parts written to
// standard error, then the process ended at once with a code.
#pragma once

#include <initializer_list>
#include <string_view>

namespace brisvane {

// Which program is running, for the name its lines start with.
enum class ProgramName { driver, window };

// "brisvane-driver" or "brisvane": the name each program calls itself in its
// lines, whatever it was started as.
[[nodiscard]] std::string_view program_name_text(ProgramName program) noexcept;

// Writes the parts, then a line feed, to standard error in one writev (taken
// up again after a signal or a short write), then ends the process with
// _exit(code): no destructor, flush, atexit handler or core dump. Allocates
// nothing and is async-signal-safe, so a signal handler may end with it. At
// most eight parts. Only the first thread to come here writes; another that
// comes meanwhile waits for the end.
[[noreturn]] void end_with_line(int code, std::initializer_list<std::string_view> parts) noexcept;

}  // namespace brisvane
