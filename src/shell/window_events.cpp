#include "shell/window_events.hpp"

#include <webkit2/webkit2.h>

#include "shell/main_thread.hpp"
#include "shell/page_script.hpp"

namespace vorlane::shell {

void WindowEvents::attach(WebKitWebView* view) {
    view_ = view;
    // Events still in flight when the window closes must not reach a view that is gone.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
}

void WindowEvents::emit(std::string_view event, const Json& payload) {
    std::string literal = event_literal(event, payload);  // the costly part, on the emitting thread
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(literal));
        schedule = !std::exchange(delivery_scheduled_, true);
    }
    if (schedule) on_main_thread([this] { deliver(); });
}

void WindowEvents::deliver() {
    std::vector<std::string> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queued_);
        delivery_scheduled_ = false;
    }
    if (view_ == nullptr || batch.empty()) return;
    const std::string script = event_batch_script(batch);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace vorlane::shell
