// The desktop window: one GTK window showing the page in a WebKit view, the
// page's files served from memory, and the bridge between page and service.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace brisvane {

// What the bridge answers a message that is no request, whatever its fault.
inline constexpr std::string_view malformed_bridge_message = "malformed bridge message";

// Delivers a service event to the page's listeners. Callable from any thread.
using PageEventEmitter = std::function<void(const std::string &event)>;

struct ShellHooks {
    // Runs on the main thread once the web view exists, before the page is
    // loaded. Test programs use it to add their own scripts.
    std::function<void(WebKitWebView *view, PageEventEmitter emit)> on_view_created;
};

// Claims the data folder (claim_data_folder), makes the service, opens the
// window, starts the stick watch once the event loop runs, and returns when
// the application quits. A failure to start is returned as an error; when
// another program holds the data folder, or its lock file cannot be used,
// that error comes after a dialog that says so has been closed (shown when a
// display can be opened).
[[nodiscard]] Result<> run_shell(int argc, char **argv, ShellHooks hooks = {});

}  // namespace brisvane
