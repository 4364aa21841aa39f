// The session relay under load: rooms of one recorder sending 50 packets a second of 400 bytes
// to 8 listeners, through a real vorlane-server on loopback. Reports the relay delay (send to
// receipt, p50/p99), packets lost, and the server's CPU and memory; then doubles the rooms
// (shorter runs) to find how many the machine holds with p99 under 10 ms.
//
// usage: relay_bench [SECONDS] [MAX_ROOMS]   (the 50-room run's length, default 60; ramp cap 1600)
//
// The clients run in this process on the same cores as the server, one event loop thread, so
// the delay includes their own scheduling: the numbers are an upper bound on the server's.
#include "server/tests/server_fixtures.hpp"
#include "support/server_process.hpp"

// Asio's coroutine support in Boost 1.74 needs <utility> first under GCC 12.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using vorlane::test::HttpClient;
using vorlane::test::Person;

// Each room gets this many listeners plus one recorder, so a run waits for rooms × 9 connections
// and expects every sent packet to arrive this many times.
constexpr int listeners_per_room = 8;
// Listeners count only binary messages of exactly this size; the first 4 bytes hold the sequence
// number and the next 8 the send time from now_ns.
constexpr size_t packet_bytes = 400;
// 20 ms between packets gives each recorder 50 packets a second.
constexpr auto packet_every = std::chrono::milliseconds(20);

// Senders and receivers run in this process on the same steady clock, so a receipt time minus the
// stamped send time is the relay delay.
int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Relay delays in 10 µs steps up to 1 s; the last bucket holds everything later.
struct Histogram {
    // A delay of ns falls in bucket ns / 10000. For example, 2.345 ms (2345000 ns) goes to bucket
    // 234. Buckets 0 to 99999 cover up to 1 s, and index 100000 takes anything at or past 1 s.
    std::array<uint64_t, 100001> buckets{};
    uint64_t count = 0;
    void add(int64_t ns) {
        // Negative delays are clamped into bucket 0.
        ++buckets[std::min<int64_t>(std::max<int64_t>(ns, 0) / 10000, buckets.size() - 1)];
        ++count;
    }
    // Walks the cumulative counts and returns the lower edge, in ms, of the first bucket where
    // more than p × count samples have been seen. With 1000 samples and p = 0.99, that is the
    // bucket holding the 991st. With no samples nothing exceeds 0, so the result is 1000 ms.
    double percentile_ms(double p) const {
        uint64_t wanted = static_cast<uint64_t>(p * static_cast<double>(count));
        uint64_t seen = 0;
        for (size_t i = 0; i < buckets.size(); ++i) {
            seen += buckets[i];
            if (seen > wanted) return static_cast<double>(i) * 0.01;
        }
        return 1000.0;
    }
};

// One instance is shared by every coroutine of a run, all on the one thread calling io.run.
// `measuring` keeps the warm-up second and the drain tail out of the counts.
struct Totals {
    Histogram delays;
    uint64_t sent = 0;
    uint64_t received = 0;
    bool measuring = false;
};

struct Target {
    std::string host;
    uint16_t port;
};

// Connects over TCP, then does the WebSocket handshake on the session path. The host must be a
// numeric address, since make_address parses it.
asio::awaitable<std::unique_ptr<websocket::stream<tcp::socket>>> open(Target target, std::string path) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(co_await asio::this_coro::executor);
    co_await ws->next_layer().async_connect({asio::ip::make_address(target.host), target.port}, asio::use_awaitable);
    co_await ws->async_handshake(target.host, path, asio::use_awaitable);
    ws->binary(true);
    co_return ws;
}

// Reads until the connection errors or closes. Text frames and binaries of other sizes are
// ignored.
asio::awaitable<void> listen(std::unique_ptr<websocket::stream<tcp::socket>> ws, Totals& totals) {
    beast::flat_buffer buffer;
    for (;;) {
        boost::system::error_code ec;
        co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (!ws->got_text() && buffer.size() == packet_bytes && totals.measuring) {
            int64_t sent_at;
            std::memcpy(&sent_at, static_cast<const char*>(buffer.data().data()) + 4, sizeof sent_at);
            totals.delays.add(now_ns() - sent_at);
            ++totals.received;
        }
        // async_read appends to the buffer, so it is emptied before the next message.
        buffer.clear();
    }
}

// Asks the server to start recording with a text frame, then sends a stamped binary packet every
// 20 ms, starting `offset` after now, until `until`.
asio::awaitable<void> record(std::unique_ptr<websocket::stream<tcp::socket>> ws, Totals& totals, Clock::time_point until,
                             std::chrono::nanoseconds offset) {
    nlohmann::json start{{"type", "session_setting"},
                         {"payload", {{"setting", {{"type", "start_recording"}, {"track_id", "t1"}, {"start_frame", 0}}},
                                      {"nonce", "bench-1"}}}};
    ws->text(true);
    co_await ws->async_write(asio::buffer(start.dump()), asio::use_awaitable);
    ws->binary(true);
    // Recorders start spread over one packet's time, as independent musicians would.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = Clock::now() + offset;
    std::string packet(packet_bytes, '\x5a');
    // Each wait targets an absolute time stepped by 20 ms, so a late wake-up does not push later
    // packets back.
    for (uint32_t sequence = 0; next < until; ++sequence) {
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
        // The sequence is written big-endian into bytes 0–3; sequence 258 gives bytes 0, 0, 1, 2.
        for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(sequence >> (24 - 8 * i));
        int64_t stamp = now_ns();
        std::memcpy(packet.data() + 4, &stamp, sizeof stamp);
        co_await ws->async_write(asio::buffer(packet), asio::use_awaitable);
        if (totals.measuring) ++totals.sent;
        next += packet_every;
    }
    // Errors on close are discarded.
    boost::system::error_code ec;
    co_await ws->async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
}

struct ProcessUsage {
    double cpu_seconds = 0;
    double rss_mib = 0;
    double peak_mib = 0;
};

// Reads the server's CPU time and memory from /proc.
ProcessUsage usage_of(pid_t pid) {
    ProcessUsage usage;
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may contain spaces, so parsing starts after the last ')'
    // plus the following space; the first token is then field 3.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    // Fields 14 and 15 are user and system time in clock ticks; dividing by ticks per second gives
    // seconds.
    usage.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    while (std::getline(status, line)) {
        // /proc status reports these in kB, so dividing by 1024 gives MiB.
        if (line.starts_with("VmRSS:")) usage.rss_mib = std::stod(line.substr(6)) / 1024;
        if (line.starts_with("VmHWM:")) usage.peak_mib = std::stod(line.substr(6)) / 1024;
    }
    return usage;
}

struct Result {
    int rooms = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    uint64_t expected = 0;
    uint64_t received = 0;
    double server_cpu = 0;  // of one core
    double rss_mib = 0;
};

// One run: every room's listeners connected, a second of warm-up, `seconds` measured.
Result run(const Target& target, const Person& owner, const std::vector<std::string>& projects, int rooms, int seconds,
           pid_t server) {
    asio::io_context io;
    // The histogram is about 800 KB, so it lives on the heap.
    auto totals = std::make_unique<Totals>();
    auto path = [&](int room) { return fmt::format("/ws/sessions/{}?token={}", projects[room], owner.token); };
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> recorders(rooms);
    int opened = 0;
    for (int room = 0; room < rooms; ++room) {
        for (int i = 0; i < listeners_per_room; ++i) {
            // A failed connection is rethrown from io.run_one and ends the bench. A listener
            // starts reading as soon as it connects.
            asio::co_spawn(io, open(target, path(room)), [&, room](std::exception_ptr failure, auto ws) {
                if (failure) std::rethrow_exception(failure);
                ++opened;
                asio::co_spawn(io, listen(std::move(ws), *totals), asio::detached);
            });
        }
        // The recorder's stream is parked until every connection of every room is open.
        asio::co_spawn(io, open(target, path(room)), [&, room](std::exception_ptr failure, auto ws) {
            if (failure) std::rethrow_exception(failure);
            ++opened;
            recorders[room] = std::move(ws);
        });
    }
    while (opened < rooms * (listeners_per_room + 1)) io.run_one();

    // One second of warm-up after all connections are open, before anything is counted.
    auto start = Clock::now() + std::chrono::seconds(1);
    auto until = start + std::chrono::seconds(seconds);
    for (int room = 0; room < rooms; ++room) {
        // Spreads recorders over one packet period in whole milliseconds: with 50 rooms, room 10
        // starts 20 ms × 10 / 50 = 4 ms late. With 100 rooms, room 1 gets 0 ms because the
        // division truncates.
        auto offset = packet_every * room / rooms;
        asio::co_spawn(io, record(std::move(recorders[room]), *totals, until, offset), asio::detached);
    }
    // When measuring starts, the server's CPU time is sampled.
    asio::steady_timer warm(io, start);
    ProcessUsage before;
    warm.async_wait([&](auto) {
        totals->measuring = true;
        before = usage_of(server);
    });
    asio::steady_timer end(io, until);
    ProcessUsage after;
    end.async_wait([&](auto) { after = usage_of(server); });
    // Packets still in flight when the recorders stop are given a moment to arrive.
    asio::steady_timer drained(io, until + std::chrono::milliseconds(500));
    drained.async_wait([&](auto) {
        totals->measuring = false;
        io.stop();
    });
    io.run();

    // server_cpu is a fraction of one core: 6 s of CPU over a 60 s run gives 0.1, printed as 10%.
    return {.rooms = rooms,
            .p50_ms = totals->delays.percentile_ms(0.50),
            .p99_ms = totals->delays.percentile_ms(0.99),
            .expected = totals->sent * listeners_per_room,
            .received = totals->received,
            .server_cpu = (after.cpu_seconds - before.cpu_seconds) / seconds,
            .rss_mib = after.rss_mib};
}

void print(const Result& r) {
    // Packets sent just before measuring began can be received after it began, so received may
    // exceed expected; the loss is then shown as 0.
    uint64_t lost = r.expected > r.received ? r.expected - r.received : 0;
    fmt::print("{:>6} {:>9.2f} {:>9.2f} {:>10} {:>8} {:>10.0f}% {:>9.1f}\n", r.rooms, r.p50_ms, r.p99_ms, r.expected, lost,
               r.server_cpu * 100, r.rss_mib);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments are taken with atoi and are not otherwise checked.
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    int max_rooms = argc > 2 ? std::atoi(argv[2]) : 1600;
    vorlane::test::ServerProcess server;
    HttpClient http(server.url());
    Person owner = vorlane::test::sign_up(http, "bench@example.org", "Bench");
    auto colon = server.url().rfind(':');
    // The port is whatever follows the last colon of the server URL; the host is always loopback.
    Target target{"127.0.0.1", static_cast<uint16_t>(std::stoi(server.url().substr(colon + 1)))};
    std::vector<std::string> projects;
    // One project per room, created only when a run needs more; earlier runs' projects are reused.
    auto have_rooms = [&](int rooms) {
        while (static_cast<int>(projects.size()) < rooms) projects.push_back(vorlane::test::create_project(http, owner));
    };

    fmt::print("server memory at rest: {:.1f} MiB\n\n", usage_of(server.pid()).rss_mib);
    fmt::print("{:>6} {:>9} {:>9} {:>10} {:>8} {:>11} {:>9}\n", "rooms", "p50 ms", "p99 ms", "expected", "lost",
               "server CPU", "RSS MiB");
    have_rooms(50);
    print(run(target, owner, projects, 50, seconds, server.pid()));

    // Doubling with 10 s runs, then halving the gap, until p99 passes 10 ms.
    int held = 0;
    int failed = 0;
    // Tries 100, 200, 400, 800 and 1600 rooms (up to the cap), stopping at the first run whose p99
    // reaches 10 ms.
    for (int rooms = 100; rooms <= max_rooms && !failed; rooms *= 2) {
        have_rooms(rooms);
        Result r = run(target, owner, projects, rooms, 10, server.pid());
        print(r);
        (r.p99_ms < 10 ? held : failed) = rooms;
    }
    // Bisects between the last good and the first bad count until the gap is at most max(held / 8,
    // 25). With 400 held and 800 failed, it tries 600, and so on until the gap is 50 or less.
    while (failed && failed - held > std::max(held / 8, 25)) {
        int rooms = (held + failed) / 2;
        have_rooms(rooms);
        Result r = run(target, owner, projects, rooms, 10, server.pid());
        print(r);
        (r.p99_ms < 10 ? held : failed) = rooms;
    }
    // failed stays 0 only if every ramp run held, so the cap is reported instead.
    fmt::print("\nheld with p99 under 10 ms: {} rooms{}; server peak memory {:.1f} MiB\n", held,
               failed ? fmt::format(" (not {})", failed) : fmt::format(" (the cap, {})", max_rooms),
               usage_of(server.pid()).peak_mib);
}
