// Every library symbol bound when the program starts, none later.
//
// The dynamic linker normally binds a call into a shared library the first
// time it is made, through a trampoline that saves all of the caller's
// vector registers on the caller's stack; registers that hold key bytes at
// that moment (a key derivation on a pool thread, say) are copied there and
// left behind. The programs are linked with -z now, but that binds only the
// program's own calls: each library's calls follow the library's own flags,
// and several of ours (the C++ runtime, libsecp256k1, libargon2, the C
// library itself) are built for lazy binding. With LD_BIND_NOW in the
// environment when the process starts, the linker binds every library at
// load time, those opened later with dlopen included.
#pragma once

namespace brisvane {

// Call first thing in main, before any thread starts. Without LD_BIND_NOW in
// the environment, sets it and runs the program again in place (the same
// process, arguments and descriptors). With it, removes it from the
// environment, so that programs started from here (the web view's helper
// processes) do not inherit it, and returns. When the program cannot be run
// again it says so on standard error and goes on with lazy binding.
void bind_library_symbols_now(char **argv) noexcept;

}  // namespace brisvane
