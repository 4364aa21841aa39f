// One connection's messages waiting to be written, bounded so that a peer that stops reading
// cannot grow the server's memory: audio beyond its limit pushes out the oldest audio (late
// audio is worthless), and text beyond its limit is refused (the caller closes the connection).
// Pushed from any thread, taken by the connection's writer.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorlane::server::live {

using Shared = std::shared_ptr<const std::string>;

class Outbox {
public:
    Outbox(size_t max_text, size_t max_audio) : max_text_(max_text), max_audio_(max_audio) {}

    struct Item {
        Shared bytes;
        bool binary = false;
    };
    // False when the text queue is full (nothing is queued).
    bool push_text(Shared text);
    // Whether the oldest queued audio had to go to make room.
    bool push_audio(Shared packet);
    std::optional<Item> pop();
    size_t audio_queued() const;

private:
    mutable std::mutex mutex_;
    std::deque<Item> items_;
    size_t text_ = 0;
    size_t audio_ = 0;
    const size_t max_text_;
    const size_t max_audio_;
};

}  // namespace vorlane::server::live
