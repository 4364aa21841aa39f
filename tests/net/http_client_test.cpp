/*
 * Checks the HTTP client and its text helpers against real servers on loopback. An httplib server
 * on its own thread records what each request carried. A raw socket server sends the whole object
 * whatever range was asked for. A bare listener never answers. The tests cover methods, headers
 * and streamed uploads, and the refusals: a token across a redirect, an oversized body, a non-http
 * scheme and a missing upload file. They also cover resumed and restarted downloads, and the
 * low-speed abort.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/percent_encoding.hpp"
#include "support/files.hpp"

namespace vorlane::net {
namespace {

// A real HTTP server on 127.0.0.1, run on its own thread for one test.
class LoopbackServer {
public:
    LoopbackServer() = default;
    // listen_after_bind blocks until stop() is called, so the server must stop before the join or
    // the join never returns.
    ~LoopbackServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    // The bind happens on the test's thread so the port is known before listening starts. The spin
    // on is_running keeps a request from reaching the port before the loop accepts.
    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A different host name for the same port, such as "localhost", lets a redirect land on this
    // server while it counts as another host.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }

    // The server is public so each test registers its handlers before start().
    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
};

// The bytes are deterministic and vary with the index, so comparing a file with the original shows
// data placed at a wrong offset.
std::string blob(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
    return bytes;
}

TEST(HttpText, StatusesEncodingAddressesAndQuotes) {
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(409), "409 Conflict");
    // A code with no known phrase comes back as the bare number.
    EXPECT_EQ(status_text(299), "299");

    EXPECT_EQ(percent_encode("0b6f2c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f"), "0b6f2c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f");
    // Only '/', '?', '#' and space change here, so an id cannot break out of its path segment.
    EXPECT_EQ(percent_encode("../a/b?c#d e"), "..%2Fa%2Fb%3Fc%23d%20e");

    // The scheme check ignores case, and it refuses every other scheme as well as empty and
    // relative addresses.
    for (const char* url : {"http://x/y", "HTTPS://x/y"}) EXPECT_TRUE(check_http_address(url)) << url;
    for (const char* url : {"file:///etc/passwd", "ftp://x/y", "gopher://x", "", "/relative"}) {
        EXPECT_FALSE(check_http_address(url)) << url;
    }

    // 5000 bytes of two-byte characters: cut to whole characters at most 4 KiB long.
    std::string accents;
    while (accents.size() < 5000) accents += "\xC3\xA9";
    // There are 5000 bytes of two-byte characters. The 4096 limit is even, so the cut falls
    // between characters. With a leading "x", byte 4096 would split a character, so that cut keeps
    // 4095 bytes.
    std::string quoted = quote_body(accents);
    EXPECT_EQ(quoted.size(), 4096u);
    quoted = quote_body("x" + accents);
    EXPECT_EQ(quoted.size(), 4095u);
    EXPECT_EQ(quote_body("short"), "short");
}

TEST(HttpClient, SendsEachMethodWithItsBodyTokenAndType) {
    LoopbackServer loopback;
    std::mutex mutex;
    std::vector<std::string> seen;
    // Each request becomes one line: method, path, Authorization, Content-Type and body length. A
    // missing header reads as empty. The lock guards `seen` against the server's worker threads.
    // POST gets 201 so the test can see the status pass through.
    auto record = [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        seen.push_back(request.method + " " + request.path + " [" + request.get_header_value("Authorization") + "] [" +
                       request.get_header_value("Content-Type") + "] " + std::to_string(request.body.size()));
        response.status = request.method == "POST" ? 201 : 200;
        response.set_content("{\"ok\":true}", "application/json");
    };
    loopback.server.Get("/r", record);
    loopback.server.Post("/r", record);
    loopback.server.Put("/r", record);
    loopback.server.Patch("/r", record);
    loopback.server.Delete("/r", record);
    loopback.start();

    test::TempDir dir;
    test::write_text(dir / "take.opus", blob(300000));
    HttpClient client;
    // The sends run one after another, so `seen` must list the requests in this order.
    const Request requests[] = {
        {.method = "GET", .url = loopback.url("/r"), .bearer_token = "tok", .content_type = {}, .body = {}, .body_file = {}},
        {.method = "POST", .url = loopback.url("/r"), .bearer_token = "tok", .content_type = "application/json",
         .body = "{\"a\":1}", .body_file = {}},
        {.method = "PATCH", .url = loopback.url("/r"), .bearer_token = "tok", .content_type = "application/json",
         .body = "{}", .body_file = {}},
        {.method = "DELETE", .url = loopback.url("/r"), .bearer_token = "tok", .content_type = {}, .body = {}, .body_file = {}},
        // A storage upload: the file streamed, no token.
        {.method = "PUT", .url = loopback.url("/r"), .bearer_token = {}, .content_type = "audio/ogg", .body = {},
         .body_file = dir / "take.opus"},
    };
    // Only the last progress call is checked. That call comes from the PUT, whose 300000-byte file
    // is streamed from disk.
    uint64_t last_done = 0, last_total = 0;
    for (const auto& request : requests) {
        auto response = client.send(request, [&](uint64_t done, uint64_t total) {
            last_done = done;
            last_total = total;
        });
        ASSERT_TRUE(response) << request.method << ": " << response.error();
        EXPECT_EQ(response->status, request.method == "POST" ? 201 : 200);
        EXPECT_EQ(response->body, "{\"ok\":true}");
    }
    EXPECT_EQ(last_done, 300000u);
    EXPECT_EQ(last_total, 300000u);
    // The token goes out as "Bearer tok" and is absent without one. The lengths 7 and 2 match the
    // literal bodies.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "GET /r [Bearer tok] [] 0",
                        "POST /r [Bearer tok] [application/json] 7",
                        "PATCH /r [Bearer tok] [application/json] 2",
                        "DELETE /r [Bearer tok] [] 0",
                        "PUT /r [] [audio/ogg] 300000",
                    }));
}

TEST(HttpClient, RefusesWhatItMustNotSendOrKeep) {
    LoopbackServer loopback;
    std::atomic<int> other_host_with_token{0};
    std::atomic<int> other_host_calls{0};
    // The redirect keeps the port but names "localhost", so the same server sees whether the
    // Authorization header crossed to another host.
    loopback.server.Get("/redirect", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(loopback.url("/landing", "localhost"));
    });
    loopback.server.Get("/landing", [&](const httplib::Request& request, httplib::Response& response) {
        ++other_host_calls;
        if (request.has_header("Authorization")) ++other_host_with_token;
        response.set_content("here", "text/plain");
    });
    loopback.server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(5000, 'x'), "text/plain");
    });
    loopback.start();

    HttpClient::Limits limits;
    // /big sends 5000 bytes against this 1000-byte limit, so the error must name the limit
    // exactly.
    limits.max_memory_body = 1000;
    HttpClient client(limits);
    auto redirected = client.send({.method = "GET", .url = loopback.url("/redirect"), .bearer_token = "secret-token",
                                   .content_type = {}, .body = {}, .body_file = {}});
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(redirected->body, "here");
    EXPECT_EQ(other_host_calls, 1);
    EXPECT_EQ(other_host_with_token, 0) << "the token followed a redirect to another host";

    auto big = client.send({.method = "GET", .url = loopback.url("/big"), .bearer_token = {}, .content_type = {},
                            .body = {}, .body_file = {}});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "response body larger than 1000 bytes");

    test::TempDir dir;
    test::write_text(dir / "precious", "keep me");
    auto file_url = client.download({.method = "GET", .url = "file://" + (dir / "precious").string(), .bearer_token = {},
                                     .content_type = {}, .body = {}, .body_file = {}},
                                    dir / "out");
    ASSERT_FALSE(file_url);
    EXPECT_NE(file_url.error().find("only http and https"), std::string::npos);
    EXPECT_EQ(test::read_text(dir / "precious"), "keep me");

    // A missing upload file fails before any request. The error names the path and the system's
    // reason.
    auto missing = client.send({.method = "PUT", .url = loopback.url("/r"), .bearer_token = {}, .content_type = {},
                                .body = {}, .body_file = dir / "no-such-file"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "failed to read " + (dir / "no-such-file").string() + ": No such file or directory");
}

// Answers each connection's request with the whole object and 200, whatever it asked for:
// a server that knows nothing of ranges.
class WholeObjectServer {
public:
    // Binding port 0 lets the kernel choose a port, and getsockname reads that port back. The
    // thread serves exactly one connection.
    explicit WholeObjectServer(std::string object) : object_(std::move(object)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int connection = ::accept(listener_, nullptr, nullptr);
            std::string request;
            char buffer[4096];
            // Reading stops at the blank line that ends the headers. The headers are kept in
            // `asked` so the test can check the Range line.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            asked = request;
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(object_.size()) +
                                 "\r\nConnection: close\r\n\r\n" + object_;
            // The loop resends after partial writes. MSG_NOSIGNAL keeps a client that closed early
            // from raising SIGPIPE.
            for (size_t sent = 0; sent < answer.size();) {
                ssize_t wrote = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0) break;
                sent += static_cast<size_t>(wrote);
            }
            ::close(connection);
        });
    }
    // The join waits for the single connection to be served, so each instance needs one client to
    // connect.
    ~WholeObjectServer() {
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/whole"; }
    std::string asked;

private:
    std::string object_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, DownloadsResumeWhereTheFileLeftOff) {
    const std::string object = blob(1 << 20);
    LoopbackServer loopback;
    std::mutex mutex;
    std::vector<std::string> ranges;
    std::atomic<int> broken_left{1};
    // The server library answers a range request itself from a provider of the whole object.
    auto serve = [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            ranges.push_back(request.get_header_value("Range"));
        }
        // broken_left starts at 1, so fetch_sub gives 1 only to the first /breaks request. Only
        // that request breaks off; the retry gets everything.
        bool break_off = request.path == "/breaks" && broken_left.fetch_sub(1) > 0;
        auto provide = [&, break_off](size_t offset, httplib::DataSink& sink) {
            // Offsets advance by 65536, so the false comes at offset 524288 of 1048576. The client
            // then holds 524288 bytes and asks "bytes=524288-".
            if (break_off && offset >= object.size() / 2) return false;  // the connection drops
            sink.write(object.data() + offset, std::min<size_t>(65536, object.size() - offset));
            return true;
        };
        response.set_content_provider(object.size(), "application/octet-stream",
                                      [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    };
    loopback.server.Get("/ranged", serve);
    loopback.server.Get("/breaks", serve);
    loopback.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(std::string(10000, 'e'), "text/plain");
    });
    loopback.start();

    test::TempDir dir;
    HttpClient client;
    auto get = [&](const std::string& path) {
        return Request{.method = "GET", .url = loopback.url(path), .bearer_token = {}, .content_type = {}, .body = {},
                       .body_file = {}};
    };
    struct Case {
        std::string path;
        size_t already_held;
        std::vector<std::string> ranges_asked;
    };
    // An empty file sends no Range header, which reads back as "". Holding 300000 bytes asks from
    // byte 300000. The broken case needs two requests.
    const Case cases[] = {
        {"/ranged", 0, {""}},
        {"/ranged", 300000, {"bytes=300000-"}},
        {"/breaks", 0, {"", "bytes=524288-"}},  // broken off halfway: the rest is asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " holding " + std::to_string(c.already_held));
        ranges.clear();
        auto file = dir / "take.opus";
        // The file is seeded with the first already_held bytes, as a download cut off earlier
        // would leave it.
        test::write_text(file, object.substr(0, c.already_held));
        uint64_t last_done = 0;
        auto response = client.download(get(c.path), file, [&](uint64_t done, uint64_t) { last_done = done; });
        ASSERT_TRUE(response) << response.error();
        EXPECT_TRUE(response->ok());
        EXPECT_TRUE(test::read_text(file) == object) << "the downloaded file differs";
        // Progress counts the bytes already held, so the last value is the whole 1048576 even when
        // the download resumed at 300000.
        EXPECT_EQ(last_done, object.size());
        EXPECT_EQ(ranges, c.ranges_asked);
    }

    // A server that ignores the range: the file starts over rather than growing twice.
    {
        // The file holds 300000 bytes, but the answer is a 200 with all 1048576. Appending would
        // give 1348576 bytes; the equality check demands a restart.
        WholeObjectServer whole(object);
        auto file = dir / "whole.opus";
        test::write_text(file, object.substr(0, 300000));
        auto response = client.download({.method = "GET", .url = whole.url(), .bearer_token = {}, .content_type = {},
                                         .body = {}, .body_file = {}},
                                        file);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_TRUE(test::read_text(file) == object) << "the downloaded file differs";
        EXPECT_NE(whole.asked.find("Range: bytes=300000-"), std::string::npos) << whole.asked;
    }

    // An error answer never reaches the file; its text is quoted short.
    test::write_text(dir / "kept", "");
    // The 404 carries 10000 bytes. Its body comes back cut to 4096, as quote_body cuts, and "kept"
    // stays empty.
    auto missing = client.download(get("/missing"), dir / "kept");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body.size(), 4096u);
    EXPECT_EQ(test::read_text(dir / "kept"), "");
}

// The listener never calls accept, but the kernel completes connections into its backlog. The
// request is sent and no byte comes back, so only the 1 s low-speed limit ends the call.
TEST(HttpClient, AStalledServerEndsTheCallWithTheLowSpeedAbort) {
    // Accepts connections and never answers.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    HttpClient::Limits limits;
    limits.low_speed_time = std::chrono::seconds(1);
    HttpClient client(limits);
    auto stalled = client.send({.method = "GET", .url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x",
                                .bearer_token = {}, .content_type = {}, .body = {}, .body_file = {}});
    ::close(listener);
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().find("too slow"), std::string::npos) << stalled.error();
}

}  // namespace
}  // namespace vorlane::net
