// How both hubs end when the server stops: close every connection, then give them a while
// to leave on their own before forgetting whichever remain.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace vorlane::server::live {

// Calls `close_every` under `mutex`, then waits up to `wait` for `rooms` to empty; clears
// `rooms` and `room_of` if it does not.
template <class Rooms, class RoomOf, class CloseEvery>
void end_rooms(std::mutex& mutex, Rooms& rooms, RoomOf& room_of, std::chrono::milliseconds wait,
               CloseEvery close_every) {
    {
        std::lock_guard lock(mutex);
        close_every();
    }
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (rooms.empty()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    rooms.clear();
    room_of.clear();
}

}  // namespace vorlane::server::live
