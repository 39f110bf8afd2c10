/*
 * Mounts a tmpfs of a given size over a folder inside a mount namespace that one new thread
 * unshares, runs the body there and joins the thread. A failure before the body leaves ran false,
 * with the reason in why.
 */
#include "private_tmpfs.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace brisvane {

bool with_private_tmpfs(const std::string &folder, size_t bytes, const std::function<void()> &body,
                        std::string &why, const std::string &more_options) {
    // Checked up front, so a run without root skips without starting a thread.
    if (::geteuid() != 0) {
        why = "mounting a file system in a private mount namespace needs root";
        return false;
    }
    bool ran = false;
    std::thread thread([&] {
        // A namespace for this thread alone, whose mounts reach no one else.
        if (::unshare(CLONE_NEWNS) != 0) {
            why = std::string("no private mount namespace here: ") + std::strerror(errno);
            return;
        }
        // Making every mount private, recursively, keeps the tmpfs mount from propagating to other
        // namespaces.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("mounts cannot be made private here: ") + std::strerror(errno);
            return;
        }
        std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (!more_options.empty()) options += "," + more_options;
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
            return;
        }
        ran = true;
        body();
    });
    // ran and why are read only after the join, so no lock is needed.
    thread.join();
    return ran;
}

}  // namespace brisvane
