// The window "main": a menu bar over the web view that shows the interface, and the way out
// that keeps a running take and asks before cutting transfers short.
#pragma once

#include <filesystem>

#include "shell/origins.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vorlane::shell {

class Bridge;
class WindowEvents;
class AutomationDesktop;

struct WindowOptions {
    Origins origins;
    bool automation = false;
    std::filesystem::path data_folder;   // the page's storage, kept across starts
    std::filesystem::path cache_folder;
    const AutomationDesktop* automation_answers = nullptr;  // answers the quit question under automation
};

class MainWindow {
public:
    MainWindow();  // the bare window, so dialogs have a parent before the rest exists
    GtkWindow* gtk_window() const { return window_; }

    // Builds the menu and the web view, connects the bridge and the events, and loads the
    // interface. Nothing here runs a command.
    void build(Bridge& bridge, WindowEvents& events, WindowOptions options);
    void present();
    // The way out of every close and quit: asks the page to finish (a running take is stopped
    // and saved), stops a recording the page left running, asks before cutting transfers
    // short, then closes the window, which ends the main loop. When the system ends the
    // session (a signal), `ask` is false: nobody may be there to answer.
    void request_close(bool ask = true);

private:
    void stop_recording_then_close();
    void close_unless_transfers();

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    Bridge* bridge_ = nullptr;
    WindowOptions options_;
    bool closing_ = false;
    bool ask_ = true;
};

}  // namespace vorlane::shell
