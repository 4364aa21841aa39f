/*
 * Makes a transfer callback that turns byte counts into "upload-progress" events, at most one per
 * 100 ms, always letting through the first call that reaches the total and dropping every call
 * after it.
 */
#include "app/sync/progress_events.hpp"

#include <chrono>
#include <memory>

namespace vorlane {

net::ProgressFn byte_progress(EventSink& events, const std::string& take_id, const char* status,
                              const char* count_field) {
    static constexpr auto interval = std::chrono::milliseconds(100);
    // Shared, so every copy of the callback keeps one clock and one finished flag; the zero time
    // point lets the first report through.
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    auto finished = std::make_shared<bool>(false);
    return [&events, take_id, status, count_field, last, finished](uint64_t done, uint64_t total) {
        if (total == 0 || *finished) return;
        auto now = std::chrono::steady_clock::now();
        bool complete = done >= total;
        if (!complete && now - *last < interval) return;
        *last = now;
        *finished = complete;
        events.emit("upload-progress",
                    Json{{"take_id", take_id}, {"status", status}, {count_field, done}, {"bytes_total", total}});
    };
}

}  // namespace vorlane
