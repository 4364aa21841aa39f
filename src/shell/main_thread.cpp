#include "shell/main_thread.hpp"

#include <glib.h>

namespace vorlane::shell {

void on_main_thread(std::function<void()> work) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) {
        work();
        return;
    }
    // Always queued, never run here: g_main_context_invoke would run it on this thread
    // whenever the main loop happens to be between iterations, and GTK is not thread-safe.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, main);
    g_source_unref(source);
}

}  // namespace vorlane::shell
