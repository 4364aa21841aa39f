/*
 * Builds the single application window, a menu bar over a WebKit view, and takes every close
 * through a fixed sequence. build connects the view to the bridge, the window events, the
 * navigation rules and console forwarding before it loads the start address. A close runs
 * request_close, which gives the page up to kPageFarewellSeconds to finish.
 * stop_recording_then_close then uses the bridge to stop a running take. close_unless_transfers
 * asks about running transfers and destroys the window, whose destroy signal ends the GTK main
 * loop.
 */
#include "shell/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk_desktop.hpp"
#include "shell/navigation.hpp"
#include "shell/page_console.hpp"
#include "shell/window_events.hpp"

namespace vorlane::shell {
namespace {

constexpr const char* kTitle = "Vorlane";
constexpr int kWidth = 1200;
constexpr int kHeight = 800;

// Scripts only from the application's own files; the server and the live session are reached
// over http(s) and ws(s); pictures (profile photos) and previews come from servers.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: http: https:; media-src http: https:; connect-src http: https: ws: wss:";

// How long the page may take to put its work away (stop and save a take) before the window
// closes without it.
constexpr unsigned kPageFarewellSeconds = 10;

// The page may write to the clipboard ("Copy" of an invitation link); it never gets the
// microphone (talkback records natively), the location, notifications or anything else.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Returning TRUE marks each request as decided here, so WebKit applies no default of its own.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log("[shell] the page's process ended ({}); reloading the interface",
        reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    // Reloading brings the interface back in place of the ended page.
    webkit_web_view_reload(view);
}

GtkWidget* add_menu(GtkWidget* bar, const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
}

GtkWidget* add_item(GtkWidget* menu, GtkAccelGroup* accelerators, const char* label, guint key,
                    GCallback activate, gpointer data) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    // A key of 0 gives the item no shortcut; any other key is bound as Ctrl plus that key.
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accelerators, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    // Swapped, so `data` comes first: the callbacks get the view, the window or the MainWindow as
    // their only argument.
    g_signal_connect_swapped(item, "activate", activate, data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// The editing command is a template argument so each menu item can use a plain function as its
// callback. The arrays below exist because a string literal cannot itself be a template argument.
template <const char* Command>
void run_editing_command(WebKitWebView* view) {
    webkit_web_view_execute_editing_command(view, Command);
}
constexpr char kCut[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kCopy[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kPaste[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char kSelectAll[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

void show_about(GtkWindow* window) {
    gtk_show_about_dialog(window, "program-name", kTitle, "version", VORLANE_VERSION, "comments",
                          "Record together into shared projects.", nullptr);
}

GtkWidget* menu_bar(GtkWindow* window, WebKitWebView* view, MainWindow* main) {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* file = add_menu(bar, "_File");
    // Quit takes the same way out as closing the window.
    add_item(file, accelerators, "_Quit", GDK_KEY_q, G_CALLBACK(+[](MainWindow* m) { m->request_close(); }), main);
    GtkWidget* edit = add_menu(bar, "_Edit");
    add_item(edit, accelerators, "Cu_t", GDK_KEY_x, G_CALLBACK(run_editing_command<kCut>), view);
    add_item(edit, accelerators, "_Copy", GDK_KEY_c, G_CALLBACK(run_editing_command<kCopy>), view);
    add_item(edit, accelerators, "_Paste", GDK_KEY_v, G_CALLBACK(run_editing_command<kPaste>), view);
    add_item(edit, accelerators, "Select _All", GDK_KEY_a, G_CALLBACK(run_editing_command<kSelectAll>), view);
    GtkWidget* help = add_menu(bar, "_Help");
    add_item(help, accelerators, "_About Vorlane", 0, G_CALLBACK(show_about), window);
    // The window keeps its own reference to the group, so this one is dropped.
    g_object_unref(accelerators);
    return bar;
}

std::string start_address(const Origins& origins) {
    // Both addresses end in "/", so the root of the interface is loaded.
    return origins.development ? std::string(kDevServerOrigin) + "/" : std::string(kAppOrigin) + "/";
}

}  // namespace

MainWindow::MainWindow() : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
    gtk_window_set_title(window_, kTitle);
    gtk_window_set_default_size(window_, kWidth, kHeight);
    gtk_widget_set_name(GTK_WIDGET(window_), "main");
    gtk_window_set_role(window_, "main");
}

void MainWindow::build(Bridge& bridge, WindowEvents& events, WindowOptions options) {
    bridge_ = &bridge;
    options_ = std::move(options);

    // The page's storage and cache go to the folders in options_. The context takes its own
    // reference to the manager, so the local one is dropped at once.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.data_folder.c_str(), "base-cache-directory", options_.cache_folder.c_str(),
        nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_asset_scheme(context);

    // Clipboard access serves the page's Copy, media may start without a click, and the inspector
    // exists only in development.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-access-clipboard", TRUE, "media-playback-requires-user-gesture", FALSE,
        "enable-developer-extras", options_.origins.development ? TRUE : FALSE, nullptr);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The dev server injects inline scripts for hot reloading, so only the packed interface
    // runs under the policy.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, "website-policies", policies,
        "user-content-manager", content, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
        "default-content-security-policy", options_.origins.development ? nullptr : kContentSecurityPolicy, nullptr));
    // The view now holds the content manager, policies and settings, so the local references go.
    g_object_unref(content);
    g_object_unref(policies);
    g_object_unref(settings);

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, MainWindow* main) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, kTitle);
                             webkit_application_info_set_version(info, VORLANE_VERSION_MAJOR, VORLANE_VERSION_MINOR,
                                                                 VORLANE_VERSION_PATCH);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, MainWindow* m) {
                                                  // WebDriver gets the one existing view instead of a
                                                  // new one, so tests drive the real interface.
                                                  return GTK_WIDGET(m->view_);
                                              }),
                                              main);
                         }),
                         this);
    }
    g_object_unref(context);  // the view holds it

    keep_to_own_pages(view_, options_.origins);
    forward_page_console(view_, options_.origins);
    bridge.attach(view_);
    events.attach(view_);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_process_ended), nullptr);
    // window.close() from the page, and WebDriver closing the window.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](MainWindow* m) { m->request_close(); }), this);
    g_signal_connect_swapped(window_, "delete-event", G_CALLBACK(+[](MainWindow* m) {
                                 m->request_close();
                                 // TRUE stops GTK from destroying the window; request_close
                                 // decides whether and when it goes.
                                 return TRUE;
                             }),
                             this);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The menu bar keeps its natural height; the view takes all remaining space.
    gtk_box_pack_start(GTK_BOX(box), menu_bar(window_, view_, this), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    webkit_web_view_load_uri(view_, start_address(options_.origins).c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Focus starts in the view, so typing reaches the page without a click.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::present() {
    log("[shell] another launch: presenting the window");
    gtk_window_present(window_);
}

void MainWindow::request_close(bool ask) {
    // ask_ only ever falls here. Once any caller passes false, the transfer question stays skipped
    // for this close, even when a close is already under way.
    ask_ = ask_ && ask;
    // A close already in progress is not restarted; only the ask_ update above takes effect.
    if (closing_) return;
    closing_ = true;
    GCancellable* patience = g_cancellable_new();
    // The timer holds its own reference to `patience` and cancels it after kPageFarewellSeconds,
    // which ends the script call with an error.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kPageFarewellSeconds,
        [](gpointer data) {
            g_cancellable_cancel(G_CANCELLABLE(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(patience), g_object_unref);
    // The text is the body of an async function, so it may await the page's hook; without the hook
    // it returns true at once.
    webkit_web_view_call_async_javascript_function(
        view_, "if (window.__vorlaneBeforeQuit) await window.__vorlaneBeforeQuit(); return true;", -1, nullptr,
        nullptr, nullptr, patience,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value != nullptr) g_object_unref(value);
            if (error != nullptr) {
                log("[shell] the page did not finish before closing: {}", error->message);
                g_error_free(error);
            }
            // The close goes on whether the page finished, threw or ran out of time; only the
            // error is logged.
            static_cast<MainWindow*>(data)->stop_recording_then_close();
        },
        this);
    g_object_unref(patience);
}

void MainWindow::stop_recording_then_close() {
    // A take the page left running is stopped here, so its file is complete on disk.
    bridge_->call("is_recording", Json::object(), [this](CommandResult recording) {
        // A failed query, or an answer without a true "recording" member, counts as not recording.
        if (!recording || !recording->value("recording", false)) {
            close_unless_transfers();
            return;
        }
        bridge_->call("stop_recording", Json::object(), [this](CommandResult stopped) {
            if (stopped) {
                log("[shell] stopped the recording before closing: {}", stopped->value("wav_path", ""));
            } else {
                log("[shell] could not stop the recording before closing: {}", stopped.error());
            }
            // The close goes on even when stopping failed.
            close_unless_transfers();
        });
    });
}

void MainWindow::close_unless_transfers() {
    const int transfers = bridge_->transfers_in_flight();
    // No transfers, or a close that may not ask, quits without a question.
    bool quit = transfers == 0 || !ask_;
    if (!quit && options_.automation_answers != nullptr) {
        // Under automation the answers file decides: any non-empty content quits, and an empty or
        // missing file keeps the window.
        quit = options_.automation_answers->answer().has_value();
    } else if (!quit) {
        GtkWidget* question = gtk_message_dialog_new(
            window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
            transfers == 1 ? "An upload or download is still running." : "Uploads or downloads are still running.");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                                 "Quitting now stops them unfinished; they can be started again later.");
        gtk_dialog_add_buttons(GTK_DIALOG(question), "_Keep Working", GTK_RESPONSE_CANCEL, "_Quit", GTK_RESPONSE_ACCEPT,
                               nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
        // gtk_dialog_run blocks in a nested loop until a button is pressed or the dialog is
        // closed; anything but Quit, including Escape, keeps working.
        quit = gtk_dialog_run(GTK_DIALOG(question)) == GTK_RESPONSE_ACCEPT;
        gtk_widget_destroy(question);
    }
    if (!quit) {
        // Resetting both flags lets a later close run the whole sequence again, asking as usual.
        closing_ = false;
        ask_ = true;
        return;
    }
    // Destroying the window fires its destroy handler, which quits the main loop.
    gtk_widget_destroy(GTK_WIDGET(window_));
}

}  // namespace vorlane::shell
