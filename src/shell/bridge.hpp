// The page's calls into the native side. The page posts one JSON text per call,
// {"cmd": name, "args": {...}}, through the "native" script message handler and gets a promise
// of one JSON text back, {"ok": result} or {"error": text}. Every command runs off the main
// loop, so a long one never freezes the window; its answer is delivered on the main loop.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/core/command_registry.hpp"
#include "base/task_pool.hpp"
#include "shell/origins.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace vorlane::shell {

inline constexpr const char* kBridgeHandler = "native";

class Bridge {
public:
    // `automation` adds the test-only commands (see automation_commands.hpp).
    Bridge(CommandRegistry& registry, EventSink& events, Origins origins, bool automation);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Answers the calls of `view`'s page from now on (main thread).
    void attach(WebKitWebView* view);

    // Uploads, downloads and exports that have not answered yet.
    int transfers_in_flight() const { return transfers_.load(); }

    // Runs one command by name off the main loop and hands its answer to `done` on the main
    // loop; for the window's own needs (stopping a recording on the way out).
    void call(std::string name, Json args, std::function<void(CommandResult)> done);

    // The page's call as it arrives, with where to send the answer text (main thread);
    // public for the signal handler only.
    void receive(const std::string& message, std::function<void(std::string)> answer);

private:
    void run(std::string name, Json args, std::function<void(CommandResult)> done);

    CommandRegistry& registry_;
    EventSink& events_;
    Origins origins_;
    bool automation_;
    WebKitWebView* view_ = nullptr;
    std::atomic<int> transfers_{0};
    TaskPool pool_;  // last: its queued calls finish before the rest goes away
};

}  // namespace vorlane::shell
