// A TCP relay on loopback that holds each chunk it forwards for a random 0..jitter before
// passing it on, in order (a stream link cannot reorder): a rough link between a client and a
// server on the same machine. For benchmarks only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorlane::bench {

// Relays every connection accepted on a loopback port to `target_port` on loopback, using two
// `Pump`s per connection, one for each direction. In each pump a reader thread stamps every
// received chunk with a release time of now plus a random delay of up to `jitter`, and a writer
// thread sends each chunk once its time comes. The acceptor thread adds `Link`s under `mutex_`.
// The destructor stops the acceptor first, then shuts every socket so blocked `recv` calls return,
// then clears the list, which joins the pumps. Binding port 0 lets the kernel pick a free port,
// which `port()` reports.
class JitterProxy {
public:
    // The listener is bound to port 0 and `getsockname` then reads back the port the kernel chose.
    // A failure of socket, bind, listen or getsockname throws.
    JitterProxy(uint16_t target_port, std::chrono::milliseconds jitter) : target_port_(target_port), jitter_(jitter) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the jitter proxy cannot listen");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
    }
    ~JitterProxy() {
        // Assigning an empty jthread requests stop and joins the acceptor, which can take up to
        // its 100 ms poll timeout. After this no new `Link` can appear.
        acceptor_ = {};
        std::lock_guard lock(mutex_);
        // Shutting the sockets makes each reader's `recv` return 0, so it marks `ended` and the
        // writer can finish. Without this the pump joins in `clear()` could block forever.
        for (auto& link : links_) link.close();
        links_.clear();  // joins the pumps
        ::close(listener_);
    }
    JitterProxy(const JitterProxy&) = delete;
    JitterProxy& operator=(const JitterProxy&) = delete;

    uint16_t port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // One direction: a reader stamps each chunk with its release time, a writer sends it then.
    struct Pump {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> chunks;
        bool ended = false;
        std::jthread reader, writer;

        void start(int from, int to, std::chrono::milliseconds jitter, uint32_t seed) {
            reader = std::jthread([this, from, jitter, seed] {
                std::mt19937 random(seed);
                // The delay is drawn in microseconds, inclusive at both ends: 20 ms jitter gives
                // 0..20000.
                std::uniform_int_distribution<int64_t> extra(0, std::chrono::microseconds(jitter).count());
                Clock::time_point last = Clock::now();
                std::vector<uint8_t> buffer(65536);
                while (true) {
                    const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
                    std::lock_guard lock(mutex);
                    if (n <= 0) {
                        ended = true;
                        ready.notify_all();
                        return;
                    }
                    // The max keeps release times non-decreasing, so a chunk drawn a short delay
                    // never overtakes an earlier one. For example, if the last chunk is due at
                    // T+15 ms and this one draws now+3 ms, it is also released at T+15 ms.
                    last = std::max(last, Clock::now() + std::chrono::microseconds(extra(random)));
                    chunks.emplace_back(last, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
                    ready.notify_all();
                }
            });
            writer = std::jthread([this, to] {
                std::unique_lock lock(mutex);
                while (true) {
                    ready.wait(lock, [&] { return ended || !chunks.empty(); });
                    // The queue can be empty here only when `ended` is set, so every queued chunk
                    // is delivered before SHUT_WR passes the end of stream on.
                    if (chunks.empty()) {
                        ::shutdown(to, SHUT_WR);
                        return;
                    }
                    auto [due, chunk] = std::move(chunks.front());
                    chunks.pop_front();
                    // Unlocking while sleeping and sending lets the reader keep queueing chunks
                    // meanwhile.
                    lock.unlock();
                    std::this_thread::sleep_until(due);
                    for (size_t sent = 0; sent < chunk.size();) {
                        const ssize_t n = ::send(to, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
                        // If a send fails, the rest of this chunk is dropped and the writer moves
                        // on to the next one.
                        if (n <= 0) break;
                        sent += static_cast<size_t>(n);
                    }
                    lock.lock();
                }
            });
        }
    };

    struct Link {
        int client = -1;
        int server = -1;
        std::unique_ptr<Pump> up = std::make_unique<Pump>();
        std::unique_ptr<Pump> down = std::make_unique<Pump>();
        void close() {
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(server, SHUT_RDWR);
        }
        ~Link() {
            // The pumps are reset before the descriptors close, which joins their threads first,
            // so no thread is left using a closed descriptor.
            up.reset();
            down.reset();
            ::close(client);
            ::close(server);
        }
    };

    void accept_loop(std::stop_token stop) {
        uint32_t seed = 1;
        while (!stop.stop_requested()) {
            pollfd waiting{listener_, POLLIN, 0};
            // The poll timeout lets the loop check for a stop request every 100 ms even with no
            // connections arriving.
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in target = loopback(target_port_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // TCP_NODELAY on both sides keeps the relay's own small-packet batching from adding
            // delay beyond the chosen jitter.
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            std::lock_guard lock(mutex_);
            Link& link = links_.emplace_back();
            link.client = client;
            link.server = server;
            // Each pump gets the next seed, 1, 2, 3 and so on, so the two directions and each link
            // get distinct delay sequences that repeat from run to run.
            link.up->start(client, server, jitter_, seed++);
            link.down->start(server, client, jitter_, seed++);
        }
    }

    uint16_t target_port_;
    std::chrono::milliseconds jitter_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::list<Link> links_;
    std::jthread acceptor_;  // last: stops before the links go
};

}  // namespace vorlane::bench
