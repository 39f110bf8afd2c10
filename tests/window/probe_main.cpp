// The window test's probe: the real window, service and page, plus one test
// script (probe.js) that drives the page through the real bridge and reports
// each check back over its own message channel.
//
//   brisvane-window-probe PROBE.js PHASE TOKEN
//
// PHASE "write" stores TOKEN in the page's local storage, "read" expects to
// find it there (a second run, to see storage survive a restart). With
// BRISVANE_TEST_MOUNT set, "write" also walks the setup screens to pair a
// wallet with that folder, waits for the stick watch's event, unlocks through
// the unlock form and prints "shot" while the wallet view holds still; then
// walks the road on Sepolia (BRISVANE_RPC_SEPOLIA, a test node): "fund ADDR"
// asks the run script for 1 ETH there, the page sends part of it, prints
// "shot NAME" at the review sheet (each picture answered by a line "took" on
// its standard input once the run script has taken it), "sent HASH" and "balance AMOUNT"; then, with a
// second account, "fund-long ADDR" asks for long balances and a token with a
// 16-character symbol, "resize W H" for the smallest window, and the send made
// there is "sent-long HASH". Prints one
// line per check, "ok - NAME" or "not ok - NAME: DETAIL", and "painted-at MS"
// (wall clock) once the page has painted; exits 0 when every check passed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "service/start_up.hpp"
#include "service/front_door.hpp"
#include "service/service.hpp"
#include "shell.hpp"

namespace {

// A picture asked for and not yet taken: answered once the run script says
// it has taken it (a line "took" on standard input).
struct PendingShot {
    WebKitScriptMessageReply *reply;
    JSCContext *context;
};

struct Probe {
    brisvane::PageEventEmitter emit;
    int passed = 0;
    int failed = 0;
    bool done = false;
    std::deque<PendingShot> shots;
    bool input_closed = false;
};

Probe probe;

void quit() {
    if (GApplication *app = g_application_get_default()) g_application_quit(app);
}

void answer_shot(PendingShot shot) {
    JSCValue *taken = jsc_value_new_boolean(shot.context, TRUE);
    webkit_script_message_reply_return_value(shot.reply, taken);
    g_object_unref(taken);
    webkit_script_message_reply_unref(shot.reply);
    g_object_unref(shot.context);
}

// The run script's lines: "took" for each picture taken, in the order asked.
// At the end of its input every picture still asked for is answered.
gboolean on_run_script_line(GIOChannel *input, GIOCondition, gpointer) {
    gchar *line = nullptr;
    const GIOStatus status = g_io_channel_read_line(input, &line, nullptr, nullptr, nullptr);
    const bool took = status == G_IO_STATUS_NORMAL && line && g_str_has_prefix(line, "took");
    g_free(line);
    if (took && !probe.shots.empty()) {
        answer_shot(probe.shots.front());
        probe.shots.pop_front();
    }
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        probe.input_closed = true;
        for (const PendingShot &shot : probe.shots) answer_shot(shot);
        probe.shots.clear();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Not answered but for "shot": WebKit replies undefined on its own.
gboolean on_probe_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
                          gpointer) {
    char *text = jsc_value_to_string(value);
    auto message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    const std::string kind = message.value("kind", "");
    if (kind == "check") {
        const bool ok = message.value("ok", false);
        (ok ? probe.passed : probe.failed) += 1;
        if (ok)
            std::printf("ok - %s\n", message.value("name", "?").c_str());
        else
            std::printf("not ok - %s: %s\n", message.value("name", "?").c_str(),
                        message.value("detail", "").c_str());
    } else if (kind == "painted") {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("painted-at %lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    } else if (kind == "click") {
        // A real pointer click at a point of the page, done by the run script.
        std::printf("click %d %d\n", message.value("x", 0), message.value("y", 0));
    } else if (kind == "clipboard") {
        // What the system clipboard should hold now; the run script compares.
        std::printf("clipboard %s\n", message.value("text", "").c_str());
    } else if (kind == "shot") {
        // The page holds still until the run script has taken its picture.
        const std::string name = message.value("name", "");
        if (name.empty())
            std::printf("shot\n");
        else
            std::printf("shot %s\n", name.c_str());
        std::fflush(stdout);
        if (probe.input_closed) return FALSE;
        probe.shots.push_back({webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
        return TRUE;
    } else if (kind == "fund" || kind == "fund-long" || kind == "sent" || kind == "sent-long" ||
               kind == "balance") {
        // For the run script: the address to fund on the test node (with the
        // long balances and the long-symbol token), the hash to look up
        // there, the balance the page shows afterwards.
        const char *field = kind.starts_with("fund") ? "address"
                            : kind.starts_with("sent") ? "hash"
                                                       : "amount";
        std::printf("%s %s\n", kind.c_str(), message.value(field, "").c_str());
    } else if (kind == "resize") {
        // The run script gives the window this size, as a user's drag would.
        std::printf("resize %d %d\n", message.value("width", 0), message.value("height", 0));
    } else if (kind == "emit") {
        // From another thread, as the stick watch does.
        std::thread([name = message.value("event", "")] { probe.emit(name); }).detach();
    } else if (kind == "done") {
        probe.done = true;
        quit();
    }
    std::fflush(stdout);
    return FALSE;
}

std::string read_text(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char **argv) {
    brisvane::set_up_libraries_or_exit(brisvane::ProgramName::window);
    if (argc != 4) {
        std::fprintf(stderr, "usage: brisvane-window-probe PROBE.js PHASE TOKEN\n");
        return 2;
    }
    const std::string script = read_text(argv[1]);
    if (script.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const nlohmann::json config = {
        {"phase", argv[2]},
        {"token", argv[3]},
        {"notFound", brisvane::command_not_found_message("no_such_command")},
        {"maxRequestBytes", brisvane::kMaxRequestBytes},
        {"mount", g_getenv("BRISVANE_TEST_MOUNT") ? g_getenv("BRISVANE_TEST_MOUNT") : ""},
    };
    const std::string source = "const probeConfig = " + config.dump(-1, ' ', true) + ";\n" + script;

    brisvane::ShellHooks hooks;
    hooks.on_view_created = [&source](WebKitWebView *view, brisvane::PageEventEmitter emit) {
        probe.emit = std::move(emit);
        WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
        g_signal_connect(content, "script-message-with-reply-received::shellProbe",
                         G_CALLBACK(on_probe_message), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "shellProbe",
                                                                              nullptr);
        WebKitUserScript *user_script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        // Far beyond what the walk needs on a loaded machine: only a probe
        // that hangs meets it.
        g_timeout_add_seconds(900, [](gpointer) -> gboolean {
            std::printf("not ok - probe finished in time: no answer after 900 s\n");
            probe.failed += 1;
            quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    };

    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_run_script_line, nullptr);
    g_io_channel_unref(input);

    brisvane::load_startup_env();
    auto ran = brisvane::run_shell(argc > 0 ? 1 : 0, argv, std::move(hooks));
    if (!ran) {
        std::fprintf(stderr, "running the application failed: %s\n", ran.error().render().c_str());
        return 1;
    }
    return probe.done && probe.failed == 0 ? 0 : 1;
}
