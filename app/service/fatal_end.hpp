// How the programs end when going on cannot be made sound.
//
// Most of what fails is answered: a request that memory runs out for is
// answered "out of memory" (front_door.hpp). Some failures leave nothing
// sound to go on from: memory running out while a tree of the JSON library
// is released (its release allocates, and a destructor cannot report the
// failure), the driver's reader finding no memory for its first buffer, or
// any other fault that ends the process through std::terminate. Then the
// program ends at once, with one line on standard error and a fixed code:
//   brisvane-driver: out of memory     (the window: "brisvane: out of memory")
//   brisvane-driver: internal fault    (a fault other than want of memory)
// and exit code kFatalExitCode (70). It ends through _exit (end_with_line):
// no destructor, flush or handler runs, and the line is written without
// allocating. The window ends so only where a failure reaches this handler
// or end_out_of_memory: GLib's own failures to allocate abort inside GLib,
// with no line. Either way no core file is written, which could hold a
// secret: each program sets its core file limit to 0 first thing
// (start_up.hpp), so an abort leaves none either.
#pragma once

#include "service/plain_end.hpp"

namespace brisvane {

inline constexpr int kFatalExitCode = 70;

// Makes the std::terminate handler end the program as above. The first
// thing main does, before any other thread is started.
void end_plainly_on_fatal_faults(ProgramName program) noexcept;

// Ends the program now for want of memory, as above.
[[noreturn]] void end_out_of_memory(ProgramName program) noexcept;

}  // namespace brisvane
