// The data folder and the one safe way its files are replaced.
//
// Paths are byte strings (std::string), not necessarily UTF-8, and are never
// converted; display_text() turns one into text for a message.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace brisvane {

// Puts one '/' between folder and name, unless the folder is empty (the bare
// name, resolved against the working folder) or already ends in '/'.
std::string join_path(std::string_view folder, std::string_view name);

// Closes a file descriptor on every path out of a scope.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor();
};

// The folder part of a path ("" for a bare name, "/" for a file at the root).
std::string parent_path(std::string_view path);

// The target's path with its extension replaced by "tmp" ("vault.json" ->
// "vault.tmp"; a name without extension gets ".tmp" added).
std::string temp_path_for(std::string_view target);

// BRISVANE_HOME when set and valid UTF-8 (used unchanged, empty meaning the
// working folder); else "Library/Application Support/brisvane" under HOME or
// the user database's home; else "./brisvane". Computed afresh on each call.
std::string data_dir();
std::string vault_path();
// True only when the vault path leads (links followed) to a regular file.
bool vault_exists();
// True when the path leads (links followed) to a folder; never for a path
// with a NUL byte in it.
bool is_directory(const std::string &path);

// True when the path leads (links followed) to a regular file; never for a
// path with a NUL byte in it.
bool is_regular_file(const std::string &path);

// The writer lock of one file, for a read-change-write of it (load, change,
// save): while one holder has it, no other writer of the same file in this
// process can save between its load and its save and so undo its change, nor
// have its own change undone. Every read-change-write of a file of the data
// folder holds its file's lock, and holds it no longer than the load, the
// change and the save. Keyed by the path as spelled; one lock per path for
// the life of the process. Taken before write_atomic's own lock of the
// target, which write_atomic takes inside. A holder of it takes no lock of
// the shared state.
[[nodiscard]] std::unique_lock<std::mutex> lock_file_writers(const std::string &path);

// Replaces `target` with `bytes`: parent folders created, the temporary file
// written and fully synced, renamed over the target, and the folder synced so
// the rename itself survives a power cut. Writes of one target never overlap.
// Failures are the bare I/O error of the step that failed; a failed write
// leaves no temporary file behind.
[[nodiscard]] Result<> write_atomic(const std::string &target, std::string_view bytes);

// Keeps `bytes` as a new file of `folder` named <stem>-<now_secs>.json; when
// that name is taken (by anything, a link to nowhere included) the file is
// <stem>-<now_secs>-2.json, -3 and so on up to -1000: an earlier copy is
// never overwritten, and nothing is written through a link. Writers in
// other threads and processes may copy the same stem in the same second:
// each copy gets a name of its own, and no writer removes a file it did not
// make. The copy is written and fully synced as a file without a name
// (O_TMPFILE) and only then linked under its name; where the file system has
// no such files, under a temporary name of the writer's own
// (<stem>-<now_secs>.writing-<pid>-<thread>.tmp), renamed without replacing
// anything (or hard-linked); either way a copy's name always stands on the
// whole copy. Only where the file system has neither hard links nor such a
// rename is the copy written under its own name, which a crash can leave
// cut off. Its folder is synced before the path is returned. Failures are
// the bare I/O error (EEXIST once every name of that second is taken), and
// leave nothing behind.
//
//   write_backup_copy(data_dir(), "vault.replaced", unix_now_secs(), old_vault_bytes)
//     -> ".../vault.replaced-1700000000.json"
[[nodiscard]] Result<std::string> write_backup_copy(const std::string &folder, std::string_view stem,
                                                    uint64_t now_secs, std::string_view bytes);

// Creates `path` and every missing ancestor (mode 0777 before the umask).
[[nodiscard]] Result<> create_dirs(const std::string &path);

// Flushes an open file to the storage device itself, retrying interrupts.
[[nodiscard]] Result<> full_sync(int fd);

// Writes every byte to fd, retrying partial and interrupted writes.
[[nodiscard]] Result<> write_all(int fd, std::string_view bytes);

// Reads a whole regular file; failures are the bare I/O error (a folder gives
// EISDIR, a pipe or device EINVAL, without waiting on it).
[[nodiscard]] Result<std::string> read_file(const std::string &path);
// The same into a buffer that is wiped when released (key files).
[[nodiscard]] Result<SecretBytes> read_secret_file(const std::string &path);

// Whole seconds since the Unix epoch; 0 for a clock before 1970.
uint64_t unix_now_secs();

}  // namespace brisvane
