// An event sink that keeps every event, with the thread that emitted it.
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/core/event_sink.hpp"

namespace vorlane::test {

struct RecordedEvent {
    std::string name;
    Json payload;
    pid_t thread;  // kernel thread id: unlike std::thread::id, not reused at once after a join
};

class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, ::gettid()});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

}  // namespace vorlane::test
