// A small file system of its own under a folder, seen by one thread alone: a
// stand-in for a full disk.
//
//   std::string why;
//   const bool ran = with_private_tmpfs(home.path(), 1 << 20, [&] {
//       ... files under home now live on a 1 MiB tmpfs ...
//   }, why);
//   if (!ran) GTEST_SKIP() << why;
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace brisvane {

// Runs `body` on a new thread that has a mount namespace of its own, with a
// tmpfs of `bytes` mounted on `folder` (which must exist): the thread sees
// the tmpfs there, every other thread the folder as it was, and the mount
// goes with the thread. Waits for the body to end. False, with the reason in
// `why` and the body not run, when this machine cannot do it (it needs root
// and a private mount namespace). `more_options` are further mount options
// of tmpfs ("nr_inodes=1": room for no file at all).
[[nodiscard]] bool with_private_tmpfs(const std::string &folder, size_t bytes, const std::function<void()> &body,
                                      std::string &why, const std::string &more_options = "");

}  // namespace brisvane
