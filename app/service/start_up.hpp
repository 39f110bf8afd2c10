// What each program does at start, before anything else, and how a start
// that fails ends: one line on standard error, exit code 1.
#pragma once

#include "service/plain_end.hpp"

namespace brisvane {

// The first call in main. Sets the process's core file size limit, soft and
// hard, to 0, so that however the program ends (an abort inside GLib or a
// library included) the kernel writes no core file, which would hold the
// session's secrets; the programs started from here inherit the limit and
// cannot raise it. A core handler the kernel pipes dumps to is told the
// limit, and one that honours it (systemd-coredump does) keeps no core.
// Memory can still be read by a debugger of the same user (gcore), which the
// limit does not touch. When the limit cannot be set, writes
// "<program>: cannot turn core dumps off: <why>" and ends with 1.
void keep_out_of_core_dumps(ProgramName program) noexcept;

// Right after the standard streams and the fault handlers are in place:
// set_up_libraries (base/libraries.hpp), and when it fails, one line on
// standard error, "<program>: setting up the libraries failed: <error>", and
// the end of the program with exit code 1. A fault inside a library while it
// sets up (OpenSSL's, when memory runs out under it) ends it the same way,
// with "a library faulted (memory may have run out)" for the error. The
// program's name is the one it calls itself (program_name_text), whatever
// name it was started under.
void set_up_libraries_or_exit(ProgramName program) noexcept;

}  // namespace brisvane
