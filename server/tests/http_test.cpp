// The HTTP front as any client meets it: CORS for the window's origin, routing answers, the
// body limit, HEAD, the request log, a health route and a graceful stop.
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/wait.hpp"

#include "server/auth/secret.hpp"
#include "server/config.hpp"
#include "server/storage/presigned_url.hpp"
#include "server/tests/server_fixtures.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace vorlane::test {
namespace {

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// A connection that writes and reads raw bytes, for what an HTTP library would tidy up.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawConnection() { ::close(fd_); }
    void send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process. A short write fails the assertion.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Everything until the server closes the connection.
    std::string read_all() {
        std::string out;
        char buffer[4096];
        // Stops at end of stream (read returns 0) or on error. It blocks until then, so every
        // caller relies on the server closing the connection.
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
        return out;
    }

private:
    int fd_;
};

// Every preflight answers 204 whatever the origin. Only the app's own scheme and origins given
// with --cors-origin get allow headers back, and the literal "null" origin is refused like any
// other.
TEST(Http, PreflightsFromTheWindowAndConfiguredOriginsOnly) {
    ServerProcess server({.args = {"--cors-origin", "http://localhost:5173"}, .env = {}, .data_dir = {}});
    HttpClient http(server.url());
    struct Case {
        std::string origin;
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"vorlane://app", "/auth/user", true},
        {"vorlane://app", "/storage/takes/p/t.opus", true},
        {"vorlane://app", "/auth/token", true},
        {"http://localhost:5173", "/auth/user", true},
        {"https://evil.example", "/auth/user", false},
        {"null", "/auth/user", false},
    };
    for (const auto& c : cases) {
        auto reply = http.send("OPTIONS", c.path, {},
                               {{"Origin", c.origin},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "authorization,content-type"}});
        EXPECT_EQ(reply.status, 204) << c.origin << " " << c.path;
        if (c.allowed) {
            EXPECT_EQ(reply.header("access-control-allow-origin"), c.origin) << c.path;
            // Exact text in canonical capitalization, even though the request listed the headers
            // in lower case.
            EXPECT_EQ(reply.header("access-control-allow-headers"), "Authorization, Content-Type");
            EXPECT_NE(reply.header("access-control-allow-methods").find("PATCH"), std::string::npos);
        } else {
            // A refused origin must come back empty, so a browser would not expose the answer to
            // the page.
            EXPECT_EQ(reply.header("access-control-allow-origin"), "") << c.origin;
        }
    }
    // Answers carry the origin too, errors included, or the page could not read them.
    auto config = http.send("GET", "/config", {}, {{"Origin", "vorlane://app"}});
    EXPECT_EQ(config.header("access-control-allow-origin"), "vorlane://app");
    // /auth/user without a token is refused with 401, yet the answer still carries the
    // allow-origin header.
    auto refused = http.send("GET", "/auth/user", {}, {{"Origin", "vorlane://app"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.header("access-control-allow-origin"), "vorlane://app");
}

// An unknown path gives 404, but a known path with the wrong method gives 405. A malformed escape
// (%zz) and an escaped NUL byte (%00) both give 400.
TEST(Http, RoutingAnswersAndHealth) {
    ServerProcess server;
    HttpClient http(server.url());
    struct Case {
        std::string method;
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/config", 200},
        {"GET", "/health", 200},
        {"GET", "/no/such/route", 404},
        {"DELETE", "/config", 405},
        {"GET", "/storage/takes/%zz/x.opus", 400},
        {"GET", "/storage/takes/%00/x.opus", 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http.send(c.method, c.path).status, c.status) << c.method << " " << c.path;
    }
    auto config = http.get("/config").json();
    // In a default start, auth_url is an empty string.
    EXPECT_EQ(config["auth_url"], "");
    EXPECT_TRUE(config["api_version"].is_number_integer());

    // HEAD returns the headers of a GET, including its Content-Length, with an empty body.
    auto head = http.send("HEAD", "/config");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), std::to_string(http.get("/config").body.size()));
}

TEST(Http, OversizeBodiesAndGarbageLeaveTheServerServing) {
    ServerProcess server;
    HttpClient http(server.url());
    // Refused from its header alone: the answer comes before any of the body is sent.
    RawConnection big(port_of(server.url()));
    // Declares 2 << 20 = 2097152 bytes and sends none of them. The 413 must arrive and the
    // connection must close, or read_all would wait forever.
    big.send("POST /auth/signup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(2 << 20) + "\r\n\r\n");
    EXPECT_TRUE(big.read_all().starts_with("HTTP/1.1 413")) << "an oversize body was not refused";

    RawConnection garbage(port_of(server.url()));
    // Bytes that do not form an HTTP request line.
    garbage.send("\x16\x03\x01 this is not HTTP\r\n\r\n");
    std::string answer = garbage.read_all();
    // Either a silent close or a 4xx answer passes; the point is that the connection ends.
    EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 4")) << answer;

    RawConnection endless_header(port_of(server.url()));
    // A single header line of 65536 bytes. Its answer is not checked, only that the server keeps
    // serving afterwards.
    endless_header.send("GET /config HTTP/1.1\r\nX-Long: " + std::string(64 * 1024, 'a') + "\r\n\r\n");
    endless_header.read_all();

    // The server still answers after all three bad connections.
    EXPECT_EQ(http.get("/health").status, 200);
}

TEST(Http, OneLogLinePerRequestWithoutQueryOrHeaders) {
    ServerProcess server;
    HttpClient http(server.url());
    // The query value and the bearer token are both things the log must not contain.
    http.send("GET", "/config?secret-looking=abc123", {}, {{"Authorization", "Bearer not-a-real-token-42"}});
    // A password grant for an unknown email, expected to answer 400. Its query and its body fields
    // must also stay out of the log.
    http.post("/auth/token?grant_type=password", {{"email", "nobody@example.org"}, {"password", "pw-in-body-77"}});
    // Log lines may reach the test after the answers do, so it polls for the last request's line
    // before reading the log.
    ASSERT_TRUE(wait_until([&] { return server.log().find("POST /auth/token 400") != std::string::npos; })) << server.log();
    std::string log = server.log();
    EXPECT_NE(log.find("GET /config 200"), std::string::npos) << log;
    // Covers the query value, the token, both body fields and the query parameter's name.
    for (const char* hidden : {"abc123", "not-a-real-token-42", "pw-in-body-77", "nobody@example.org", "grant_type"}) {
        EXPECT_EQ(log.find(hidden), std::string::npos) << hidden;
    }
}

// The body is 4 + 9996 = 10000 bytes, under the 100000 limit set by --max-take-size.
TEST(Http, StopLetsARequestInFlightFinish) {
    ServerProcess server({.args = {"--max-take-size", "100000"}, .env = {}, .data_dir = {}});
    // Uses the secret file from the server's data folder, so the URL signed here passes the
    // server's check. The URL is valid for 60 seconds.
    auto secret = server::load_or_create_secret(server.data_dir() / "secret");
    ASSERT_TRUE(secret.has_value()) << secret.error();
    server::UrlSigner signer(*secret, server.url());
    std::string url = signer.sign("PUT", "takes/p1/t1.opus", "audio/ogg", std::time(nullptr) + 60);
    std::string body = "OggS" + std::string(9996, 'x');

    RawConnection upload(port_of(server.url()));
    // The request target is the signed URL with the server's base stripped off, which leaves the
    // path and query.
    upload.send(fmt::format("PUT {} HTTP/1.1\r\nHost: x\r\nContent-Type: audio/ogg\r\nContent-Length: {}\r\n\r\n",
                            url.substr(server.url().size()), body.size()));
    // Sends half the body, 5000 of 10000 bytes.
    upload.send(body.substr(0, 5000));
    // The server is told to stop once it is reading the body, with half of it still to come.
    ASSERT_TRUE(wait_until([&] {
        // A file in .uploads shows that the server has begun writing this body.
        return !holds_no_files(server.data_dir() / "objects/.uploads");
    }));
    // stop() runs on its own thread because the rest of the body must be sent while the stop is
    // under way. The server must exit with status 0.
    std::thread stopper([&] { EXPECT_EQ(server.stop(), 0); });
    ASSERT_TRUE(wait_until([&] { return server.log().find("[server] stopping") != std::string::npos; }));
    // Sent only after the server has logged that it is stopping, so the request is truly in flight
    // when the stop begins.
    upload.send(body.substr(5000));
    std::string answer = upload.read_all();
    stopper.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    // The completed upload is on disk under its key.
    EXPECT_TRUE(std::filesystem::exists(server.data_dir() / "objects/takes/p1/t1.opus"));
}

// With no --data flag, the data folder comes from VORLANE_DATA, while --listen overrides
// VORLANE_LISTEN. The = form of an option also parses, the public URL loses its trailing slash,
// and the comma-separated origins are split into a list.
TEST(ServerOptions, FlagsOverrideTheEnvironment) {
    auto env = [](const char* name) -> std::optional<std::string> {
        std::string key = name;
        if (key == "VORLANE_DATA") return "/srv/vorlane";
        if (key == "VORLANE_LISTEN") return "0.0.0.0:9000";
        if (key == "VORLANE_CORS_ORIGINS") return "http://a.example,http://b.example";
        return std::nullopt;
    };
    std::vector<std::string> args{"--listen", "127.0.0.1:9100", "--public-url=https://studio.example/", "--signup", "closed"};
    // env is asked for variables by name and answers nullopt for any it does not define.
    auto config = server::parse_server_options(args, env);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->data_dir, "/srv/vorlane");
    EXPECT_EQ(config->listen_address, "127.0.0.1");
    EXPECT_EQ(config->listen_port, 9100);
    EXPECT_EQ(config->public_url, "https://studio.example");
    EXPECT_FALSE(config->open_signup);
    EXPECT_EQ(config->cors_origins, (std::vector<std::string>{"http://a.example", "http://b.example"}));

    // The S3 secret key is read from the environment alone.
    auto with_secret = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "VORLANE_S3_SECRET_KEY") return "from-the-environment";
        return std::nullopt;
    };
    std::vector<std::string> s3_args{"--data", "/d", "--s3-bucket", "takes", "--s3-endpoint", "https://s3.example/",
                                     "--s3-access-key", "AK", "--s3-addressing", "virtual"};
    auto s3 = server::parse_server_options(s3_args, with_secret);
    ASSERT_TRUE(s3.has_value()) << s3.error();
    EXPECT_EQ(s3->s3.endpoint, "https://s3.example");
    EXPECT_EQ(s3->s3.secret_key, "from-the-environment");
    // "virtual" addressing turns path_style off, and the endpoint also loses its trailing slash.
    EXPECT_FALSE(s3->s3.path_style);

    // Every bad case runs with no environment at all, so the first case, which has no flags, has
    // no data folder.
    auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // Each case expects its exact message. The last one has a bucket, endpoint and access key, but
    // no secret, because no environment supplies one.
    const Bad bad[] = {
        {{}, "no data folder: give --data DIR or set VORLANE_DATA"},
        {{"--data", "/d", "--listen", "localhost"}, "--listen wants ADDRESS:PORT, not localhost"},
        {{"--data", "/d", "--listen", "1.2.3.4:99999"}, "--listen: not a port number: 99999"},
        {{"--data", "/d", "--public-url", "ftp://x"}, "--public-url must start with http:// or https://, not ftp://x"},
        {{"--data", "/d", "--signup", "maybe"}, "--signup is open or closed, not maybe"},
        {{"--data", "/d", "--bogus", "1"}, "unknown option --bogus"},
        {{"--data"}, "--data needs a value"},
        {{"--data", "/d", "--database", "mysql://db/vorlane"}, "--database wants a PostgreSQL address (postgresql://...)"},
        {{"--data", "/d", "--s3-endpoint", "s3.example"}, "--s3-endpoint must start with http:// or https://, not s3.example"},
        {{"--data", "/d", "--s3-addressing", "dns"}, "--s3-addressing is path or virtual, not dns"},
        {{"--data", "/d", "--s3-bucket", "b", "--s3-endpoint", "https://s3.example", "--s3-access-key", "AK"},
         "an S3 bucket needs --s3-endpoint, --s3-access-key and VORLANE_S3_SECRET_KEY in the environment"},
    };
    for (const auto& b : bad) {
        auto refused = server::parse_server_options(b.args, none);
        ASSERT_FALSE(refused.has_value()) << b.error;
        EXPECT_EQ(refused.error(), b.error);
    }
}

// Only plain http to a host that is neither a loopback address nor localhost is warned about;
// https never is.
TEST(ServerOptions, PlainHttpOnANetworkIsWarnedAbout) {
    struct Case {
        const char* url;
        bool warned;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", false}, {"http://localhost:8080", false}, {"http://[::1]:8080", false},
        {"https://studio.example", false}, {"http://192.168.1.20:8080", true}, {"http://studio.example", true},
    };
    for (const auto& c : cases) EXPECT_EQ(server::is_plain_http_on_network(c.url), c.warned) << c.url;

    // The warning is looked for in the log of a server started with such a public URL.
    ServerProcess server({.args = {"--public-url", "http://studio.example"}, .env = {}, .data_dir = {}});
    EXPECT_NE(server.log().find("plain http on a network"), std::string::npos) << server.log();
}

}  // namespace
}  // namespace vorlane::test
