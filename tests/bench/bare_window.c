/* The yardstick of the window start-up benchmark: the least a GTK 3 +
 * WebKitGTK 4.1 program does to show a page. One 920 x 800 window, the
 * default web context and settings apart from hardware acceleration (off, as
 * in the real window), and a small inline page.
 *
 *   brisvane-bare-window [SCRIPT.js]
 *
 * SCRIPT.js, when given, is injected at document start exactly as the window
 * probe injects its script, with the same "shellProbe" message channel; a
 * message {"kind":"painted"} prints "painted-at MS" (wall clock), as the probe
 * does. The program runs until it is killed or its window is closed. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

static const char page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body><h1>Bare window</h1><p>One window, one inline page.</p></body></html>";

/* Not answered: WebKit replies undefined on its own, as for the probe. */
static gboolean on_probe_message(WebKitUserContentManager *content, JSCValue *value,
                                 WebKitScriptMessageReply *reply, gpointer data) {
    (void)content;
    (void)reply;
    (void)data;
    char *text = jsc_value_to_string(value);
    if (text && strstr(text, "\"kind\":\"painted\"")) {
        printf("painted-at %lld\n", (long long)(g_get_real_time() / 1000));
        fflush(stdout);
    }
    g_free(text);
    return FALSE;
}

static char *read_script(const char *path) {
    char *text = NULL;
    GError *error = NULL;
    if (!g_file_get_contents(path, &text, NULL, &error)) {
        fprintf(stderr, "cannot read %s: %s\n", path, error->message);
        g_error_free(error);
        return NULL;
    }
    return text;
}

int main(int argc, char **argv) {
    if (argc > 2) {
        fprintf(stderr, "usage: brisvane-bare-window [SCRIPT.js]\n");
        return 2;
    }
    char *script = argc == 2 ? read_script(argv[1]) : NULL;
    if (argc == 2 && !script) return 2;
    gtk_init(NULL, NULL);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 920, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitSettings *settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, NULL);
    GtkWidget *view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);

    if (script) {
        WebKitUserContentManager *content =
            webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        g_signal_connect(content, "script-message-with-reply-received::shellProbe",
                         G_CALLBACK(on_probe_message), NULL);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "shellProbe",
                                                                              NULL);
        WebKitUserScript *user_script = webkit_user_script_new(
            script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            NULL, NULL);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        g_free(script);
    }

    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
