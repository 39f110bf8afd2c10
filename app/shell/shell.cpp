#include "shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "app_config.hpp"
#include "assets.hpp"
#include "base/secret.hpp"
#include "bridge_script.hpp"
#include "bridge_text.hpp"
#include "reply_handover.hpp"
#include "commands/commands.hpp"
#include "service/front_door.hpp"
#include "service/service.hpp"
#include "window_icon.hpp"

namespace brisvane {
namespace {

constexpr char bridge_handler[] = "shellBridge";

struct Shell {
    ShellHooks hooks;
    std::shared_ptr<Service> service;
    GtkWidget *window = nullptr;
    WebKitWebView *view = nullptr;  // owned by the window; null once it is gone
    bool watch_started = false;
};

// Queues work made beforehand for the main loop, without allocating (GLib
// ends the program when its own allocation fails). Callable from any thread;
// the work runs only while the loop runs, never on the calling thread.
void queue_on_main(std::unique_ptr<MainWork> work) noexcept {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<MainWork *>(data))();
            return G_SOURCE_REMOVE;
        },
        work.release(), [](gpointer data) { delete static_cast<MainWork *>(data); });
}

// Queues `work` for the main loop, as queue_on_main. Throws std::bad_alloc
// when there is no memory to hold it.
void run_on_main(MainWork work) { queue_on_main(std::make_unique<MainWork>(std::move(work))); }

std::string own_origin() {
    return std::string(app_config.scheme) + "://" + std::string(app_config.host);
}

// True for URLs of the page's own origin (scheme and host, no port or user).
bool is_own_origin(const char *uri) {
    if (!uri) return false;
    GUri *parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char *scheme = g_uri_get_scheme(parsed), *host = g_uri_get_host(parsed);
    bool own = scheme && host && app_config.scheme == scheme && app_config.host == host &&
               g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
    g_uri_unref(parsed);
    return own;
}

// ---- serving the page's files --------------------------------------------

void finish_with(WebKitURISchemeRequest *request, AssetResponse answer) {
    auto *body = new std::string(std::move(answer.body));
    GBytes *bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string *>(p); },
                                               body);
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse *response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto &[name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_asset_request(WebKitURISchemeRequest *request, gpointer) {
    if (!is_own_origin(webkit_uri_scheme_request_get_uri(request))) {
        finish_with(request, serve_asset(""));  // not ours: answered as not found
        return;
    }
    finish_with(request, serve_asset(webkit_uri_scheme_request_get_path(request)));
}

// ---- the bridge ------------------------------------------------------------

// One request's reply object. The service may answer on any thread; WebKit
// objects are touched only on the main thread.
struct PendingReply {
    WebKitScriptMessageReply *reply;
    JSCContext *context;
    bool answered = false;

    void answer(const Reply &result) {
        if (answered) return;
        answered = true;
        if (result) {
            JSCValue *value = jsc_value_new_string(context, result->c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, result.error().c_str());
        }
    }
};

Responder make_responder(WebKitScriptMessageReply *reply, JSCContext *context) {
    auto *pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(context))};
    // The last copy of the responder may be dropped on a pool thread; the
    // release is moved to the main thread.
    std::shared_ptr<PendingReply> handle(pending, [](PendingReply *p) {
        run_on_main([p] {
            p->answer(std::unexpected(std::string("the command ended without an answer")));
            webkit_script_message_reply_unref(p->reply);
            g_object_unref(p->context);
            delete p;
        });
    });
    // A reply may carry a new phrase: wiped once handed over, and on every
    // way out should there be no memory to queue it.
    return [handle](Reply result) {
        hand_over_reply(
            std::move(result), [handle](const Reply &given) { handle->answer(given); },
            [](std::unique_ptr<MainWork> work) noexcept { queue_on_main(std::move(work)); });
    };
}

// The bridge's one answer to a message that is no request, whatever its fault.
std::string bridge_fault_text(RequestFault) { return std::string(malformed_bridge_message); }

void reject_now(WebKitScriptMessageReply *reply, const std::string &message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
}

// Kept out of the signal handler's frame, so that the wipe after it reaches
// everything the request's parsing and an inline command put on the stack.
[[gnu::noinline]] void handle_bridge_message(JSCValue *value, WebKitScriptMessageReply *reply, Shell *shell) {
    // Navigation is held to our own origin, so the page in the view is ours;
    // this refuses messages should anything else ever be shown.
    if (!shell->view || !is_own_origin(webkit_web_view_get_uri(shell->view))) {
        reject_now(reply, "the bridge serves only the application's own page");
        return;
    }
    // A message longer than any request is refused before a copy of it is
    // made. The text carries passwords and phrases: wiped as it is released,
    // after the request is answered.
    const BridgeText message = take_bridge_text(value);
    if (message.refusal() == BridgeRefusal::not_text) {
        reject_now(reply, std::string(malformed_bridge_message));
        return;
    }
    // Whatever else the message carried (keys nobody reads, the id, which
    // the bridge has no use for) goes no further and is wiped as it is
    // released.
    RequestResponder respond = [respond = make_responder(reply, jsc_value_get_context(value))](
                                   const RequestId &, Reply result) { respond(std::move(result)); };
    if (message.refusal() == BridgeRefusal::too_long) {
        answer_unread_request(Unread::too_long, bridge_fault_text, respond);
        return;
    }
    answer_request(*shell->service, message.text(), bridge_fault_text, std::move(respond));
}

gboolean on_bridge_message(WebKitUserContentManager *, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
    handle_bridge_message(value, reply, static_cast<Shell *>(data));
    // The request may have carried a password or a phrase.
    wipe_thread_residue();
    return TRUE;
}

void on_event_delivered(GObject *view, GAsyncResult *result, gpointer) {
    GError *error = nullptr;
    JSCValue *value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // no page loaded yet: nobody was listening
}

void deliver_event(const std::weak_ptr<Shell> &weak, const std::string &event) {
    run_on_main([weak, event] {
        auto shell = weak.lock();
        if (!shell || !shell->view) return;
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert(&dict, "event", "s", event.c_str());
        // WebKit does not sink the arguments: the floating reference is
        // taken here and dropped after the call, or every event would leak.
        GVariant *args = g_variant_ref_sink(g_variant_dict_end(&dict));
        // The name travels as an argument, never as script text.
        static constexpr char body[] =
            "if (typeof __shellBridgeEmit === 'function') __shellBridgeEmit(event);";
        webkit_web_view_call_async_javascript_function(shell->view, body, -1, args, nullptr,
                                                       nullptr, nullptr, on_event_delivered,
                                                       nullptr);
        g_variant_unref(args);
    });
}

// ---- the window -------------------------------------------------------------

// The page is drawn on the CPU (hardware acceleration is off below) and the
// window shows nothing else, so this process needs no GL at all. Left alone,
// GTK would open GL once to choose its visuals (unless an earlier program
// left its choice on the X root window), and WebKit would open a GL display
// at start-up to offer GPU buffers between its processes and to name the GPU
// the web process should draw on; with a software GL each loads the whole
// LLVM-backed driver into this process (about 20 MB and a good part of the
// start-up). A value already in the environment wins. Must run before GTK
// and WebKit start and before any other thread does.
void skip_gpu_setup() {
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    const char *dmabuf_off = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    // Read only for GPU buffers, which are off: no device is named.
    if (dmabuf_off && std::strcmp(dmabuf_off, "0") != 0)
        g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null/no-gpu-buffers", FALSE);
}

std::string storage_dir(const char *base) {
    gchar *path = g_build_filename(base, "brisvane", "webkit", nullptr);
    std::string result = path;
    g_free(path);
    return result;
}

WebKitWebContext *make_web_context() {
    // Local storage, caches and every other web data stay in folders of ours.
    const std::string data = storage_dir(g_get_user_data_dir());
    const std::string cache = storage_dir(g_get_user_cache_dir());
    WebKitWebsiteDataManager *manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    // The smallest model that keeps WebKit's memory cache: without it (the
    // document-viewer model) every use of a file is fetched and decoded again,
    // the preloaded font, the logo shown three times and the script the
    // preload scanner already fetched.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    const std::string scheme(app_config.scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, nullptr,
                                           nullptr);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return context;
}

WebKitUserContentManager *make_content_manager(Shell &shell) {
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    const std::string signal = std::string("script-message-with-reply-received::") + bridge_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler,
                                                                          nullptr);
    const std::string pattern = own_origin() + "/*";
    const char *allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript *script = webkit_user_script_new(
        bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
}

// Only our own origin is ever shown: other navigations, new windows and
// responses the view cannot display (downloads) are refused.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (is_own_origin(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

WebKitWebView *make_web_view(Shell &shell) {
    WebKitWebContext *context = make_web_context();
    WebKitUserContentManager *content = make_content_manager(shell);
    WebKitSettings *settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "javascript-can-open-windows-automatically", FALSE, nullptr);
    auto *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings",
                                              settings, nullptr));
    // The view holds its own references from here on.
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    // The page's own night colour, so nothing flashes white before it paints.
    const GdkRGBA night{0x11 / 255.0, 0x12 / 255.0, 0x14 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &night);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    return view;
}

GdkPixbuf *window_icon() {
    return gdk_pixbuf_new_from_data(window_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                    window_icon_size, window_icon_size, window_icon_size * 4,
                                    nullptr, nullptr);
}

void open_window(GtkApplication *app, Shell &shell, const std::weak_ptr<Shell> &weak) {
    const auto &config = app_config.window;
    GtkWidget *window = gtk_application_window_new(app);
    gtk_widget_set_name(window, std::string(config.label).c_str());
    gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    // Below this the page's frame no longer fits; the window manager is told
    // through the size hints, and GTK keeps to it when none is running.
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

    WebKitWebView *view = make_web_view(shell);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    shell.window = window;
    shell.view = view;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                         auto *s = static_cast<Shell *>(data);
                         s->view = nullptr;
                         s->window = nullptr;
                     }),
                     &shell);

    if (shell.hooks.on_view_created)
        shell.hooks.on_view_created(view, [weak](const std::string &event) { deliver_event(weak, event); });

    const std::string start = own_origin() + std::string(app_config.start_path);
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
}

struct ActivateData {
    Shell *shell;
    std::weak_ptr<Shell> weak;
};

void on_activate(GtkApplication *app, gpointer data) {
    auto *activate = static_cast<ActivateData *>(data);
    Shell &shell = *activate->shell;
    if (shell.window) {
        gtk_window_present(GTK_WINDOW(shell.window));
        return;
    }
    open_window(app, shell, activate->weak);
    // The loop is running: time for the stick watch.
    if (!shell.watch_started) {
        shell.watch_started = true;
        start_stick_watcher(*shell.service);
    }
}

// The page's scripts are small and run on clicks and events, where the
// interpreter is quick enough; without the JIT the web process and this one
// keep no compilers' code or writable executable memory (a few MB less).
// Set before the script engine starts in either process; a value already in
// the environment wins.
void interpret_scripts() { g_setenv("JSC_useJIT", "0", FALSE); }

// Tells the user, in a dialog of its own, why this program does not start:
// another one holds the data folder, or its lock file cannot be used.
// Returns once the dialog is closed.
void show_folder_declined(const DataFolderDeclined &declined) {
    std::string detail = declined.error.render();
    if (!detail.empty()) detail[0] = g_ascii_toupper(detail[0]);
    detail += declined.in_use ? ". Close that one first, or go on in it." : ".";
    const char *title = declined.in_use ? "Brisvane is already running" : "Brisvane cannot use its data folder";
    GtkWidget *dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", title);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(app_config.product_name).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace

Result<> run_shell(int argc, char **argv, ShellHooks hooks) {
    skip_gpu_setup();
    interpret_scripts();
    // Before the service exists: one program at a time on the data folder.
    auto claim = claim_data_folder();
    if (!claim) {
        if (gtk_init_check(&argc, &argv)) show_folder_declined(claim.error());
        return pass(std::move(claim.error().error));
    }
    if (claim->unheld) g_printerr("%s\n", claim->unheld->render().c_str());
    // Held until the process ends, as the service below is used until then.
    [[maybe_unused]] static auto *keep_claim = new DataFolderClaim(std::move(*claim));
    auto shell = std::make_shared<Shell>();
    shell->hooks = std::move(hooks);
    std::weak_ptr<Shell> weak = shell;
    shell->service = make_service([weak](const std::string &event) { deliver_event(weak, event); });
    // The service lives as long as the process: the stick watch and any
    // command still running keep using it after the window is gone.
    [[maybe_unused]] static auto *keep_service = new std::shared_ptr<Service>(shell->service);

    if (!gtk_init_check(&argc, &argv)) {
        const char *display = gdk_get_display_arg_name();
        if (!display) display = g_getenv("DISPLAY");
        return fail(display ? std::string("cannot open display ") + display
                            : std::string("no display to open (DISPLAY is not set)"));
    }
    const std::string name(app_config.product_name), id(app_config.identifier);
    g_set_application_name(name.c_str());
    GdkPixbuf *icon = window_icon();
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);

    GtkApplication *app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    ActivateData activate{shell.get(), weak};
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &activate);
    GError *error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
        Error failure(error ? error->message : "cannot register the application");
        if (error) g_error_free(error);
        g_object_unref(app);
        return std::unexpected(std::move(failure));
    }
    const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
    if (shell->window) gtk_widget_destroy(shell->window);
    g_object_unref(app);
    if (status != 0) return fail("the event loop ended with status " + std::to_string(status));
    return {};
}

}  // namespace brisvane
