/*
 * Keeps text and audio in one deque so they leave in the order they came, with a separate count
 * for each checked against its own limit, all under one mutex.
 */
#include "server/live/outbox.hpp"

#include <algorithm>

namespace vorlane::server::live {

bool Outbox::push_text(Shared text) {
    std::lock_guard lock(mutex_);
    if (text_ >= max_text_) return false;
    items_.push_back({std::move(text), false});
    ++text_;
    return true;
}

bool Outbox::push_audio(Shared packet) {
    std::lock_guard lock(mutex_);
    bool dropped = false;
    if (audio_ >= max_audio_) {
        // Removes only the oldest audio packet and leaves queued text in place: with a limit of
        // 64, the 65th packet removes the first and the count stays at 64.
        auto oldest = std::find_if(items_.begin(), items_.end(), [](const Item& item) { return item.binary; });
        items_.erase(oldest);
        --audio_;
        dropped = true;
    }
    items_.push_back({std::move(packet), true});
    ++audio_;
    return dropped;
}

std::optional<Outbox::Item> Outbox::pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    --(item.binary ? audio_ : text_);
    return item;
}

size_t Outbox::audio_queued() const {
    std::lock_guard lock(mutex_);
    return audio_;
}

}  // namespace vorlane::server::live
