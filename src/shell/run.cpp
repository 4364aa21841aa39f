#include "shell/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/core/audio_state.hpp"
#include "app/core/command_registry.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk_desktop.hpp"
#include "shell/main_window.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_events.hpp"

namespace vorlane::shell {
namespace {

// The one option: under it WebKitWebDriver may drive the window, dialogs answer from a file
// and the test commands exist. Everything else about a run comes from the environment.
constexpr std::string_view kAutomation = "--automation";

std::filesystem::path xdg_folder(const char* variable, const char* fallback_under_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/") / fallback_under_home;
}

Origins origins() {
#ifdef VORLANE_DEV_SERVER
    return Origins{.development = true};
#else
    return Origins{.development = false};
#endif
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "Vorlane: running the application failed: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

int run(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) fail("no display to show the window on (is DISPLAY set?)");
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == kAutomation) {
            automation = true;
        } else {
            std::fprintf(stderr, "vorlane takes no options (it was given \"%s\")\n", argv[i]);
            return 2;
        }
    }

    auto instance = SingleInstance::claim(SingleInstance::default_folder());
    if (!instance) fail(instance.error());
    if (*instance == nullptr) return 0;  // the running window was brought forward

    AudioState state;
    WindowEvents events;
    MainWindow window;
    std::unique_ptr<AutomationDesktop> answers;
    std::unique_ptr<Desktop> desktop;
    if (automation) {
        const char* file = std::getenv("VORLANE_AUTOMATION_DIALOG_ANSWERS");
        answers = std::make_unique<AutomationDesktop>(file != nullptr ? file : "");
    } else {
        desktop = std::make_unique<GtkDesktop>(window.gtk_window());
    }
    CommandRegistry registry(state, events, answers ? *answers : *desktop);
    Bridge bridge(registry, events, origins(), automation);

    const auto data = xdg_folder("XDG_DATA_HOME", ".local/share") / "vorlane" / "webview";
    const auto cache = xdg_folder("XDG_CACHE_HOME", ".cache") / "vorlane" / "webview";
    window.build(bridge, events,
                 {.origins = origins(), .automation = automation, .data_folder = data, .cache_folder = cache,
                  .automation_answers = answers.get()});
    (*instance)->listen([&window] { window.present(); });
    // Logging out or shutting down ends the session with a signal: the take being recorded is
    // stopped and completed on the way out, as when the window closes.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer main) -> gboolean {
                static_cast<MainWindow*>(main)->request_close(false);
                return G_SOURCE_CONTINUE;
            },
            &window);
    }

    gtk_main();
    // The window is closed: a recording was stopped and transfers were let go on the way out.
    // Commands still running (a transfer the user chose to cut short) end with the process
    // rather than holding it open.
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace vorlane::shell
