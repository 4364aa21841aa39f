// Native events on their way to the page: emitted from any thread, delivered on the main
// loop in the order they were emitted, batched so a burst costs one script evaluation.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/core/event_sink.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace vorlane::shell {

class WindowEvents final : public EventSink {
public:
    // Events emitted before a view is attached, or after it is gone, reach nobody.
    void attach(WebKitWebView* view);  // main thread
    void emit(std::string_view event, const Json& payload) override;

private:
    void deliver();  // main thread

    std::mutex mutex_;
    std::vector<std::string> queued_;  // event literals, in emission order
    bool delivery_scheduled_ = false;
    WebKitWebView* view_ = nullptr;    // main thread only
};

}  // namespace vorlane::shell
