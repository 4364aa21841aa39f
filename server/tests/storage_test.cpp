// The storage addresses: uploads through a registration's signed addresses, and every way an
// upload is refused without storing anything; downloads whole and in ranges.
#include "server/tests/server_fixtures.hpp"

#include "server/storage/presigned_url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane::test {
namespace {

struct UploadTarget {
    Person owner;
    std::string project;
    std::string take;
    HttpJson urls;

    std::filesystem::path object(const ServerProcess& server, const char* extension) const {
        return server.data_dir() / "objects" / "takes" / project / (take + extension);
    }
};

UploadTarget registered_take(ServerProcess& server, HttpClient& http) {
    UploadTarget target;
    target.owner = sign_up(http, "up@example.org");
    target.project = make_project(server, target.owner);
    std::string track = add_track(server, target.project, target.owner);
    target.take = new_uuid();
    auto reply = http.post(takes_path(target.project, track), {{"take_id", target.take}, {"sample_rate", 48000}},
                           target.owner.token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    target.urls = reply.json();
    return target;
}

std::string download(HttpClient& http, const UploadTarget& target, const char* format) {
    auto url = http.get(fmt::format("/takes/{}/download-url?format={}", target.take, format), target.owner.token);
    EXPECT_EQ(url.status, 200) << url.body;
    auto got = http.send("GET", url.json()["download_url"]);
    EXPECT_EQ(got.status, 200);
    return got.body;
}

// An address signed here with the data folder's own secret, as the server would sign it.
std::string signed_url(const ServerProcess& server, const std::string& method, const std::string& key,
                       const std::string& type, int64_t expires_at) {
    auto bytes = read_bytes(server.data_dir() / "secret");
    vorlane::server::Secret secret{};
    EXPECT_EQ(bytes.size(), secret.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), secret.size()), secret.begin());
    return vorlane::server::UrlSigner(secret, server.url()).sign(method, key, type, expires_at);
}

// The status line of a request written byte for byte, for what the HTTP client will not send.
std::string raw_exchange(const std::string& url, const std::string& request) {
    auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    while (answer.find("\r\n") == std::string::npos) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

TEST(Storage, ATakeUploadedThroughItsAddressesDownloadsIdentically) {
    ServerProcess server;
    HttpClient http(server.url());
    auto target = registered_take(server, http);
    // Storage requests carry no token: the address is the permission.
    ASSERT_EQ(put_object(http, target.urls["opus_upload_url"], "audio/ogg", audio_files().opus).status, 200);
    ASSERT_EQ(put_object(http, target.urls["flac_upload_url"], "audio/flac", audio_files().flac).status, 200);
    EXPECT_EQ(download(http, target, "opus"), audio_files().opus);
    EXPECT_EQ(download(http, target, "flac"), audio_files().flac);

    auto url = http.get(fmt::format("/takes/{}/download-url?format=opus", target.take), target.owner.token);
    auto got = http.send("GET", url.json()["download_url"]);
    EXPECT_EQ(got.header("content-type"), "audio/ogg");
    EXPECT_EQ(got.header("content-length"), std::to_string(audio_files().opus.size()));
    EXPECT_EQ(got.header("accept-ranges"), "bytes");
    // A replaced upload (a client's retry) replaces the object whole.
    std::string shorter = audio_files().opus.substr(0, 200);
    ASSERT_EQ(put_object(http, target.urls["opus_upload_url"], "audio/ogg", shorter).status, 200);
    EXPECT_EQ(download(http, target, "opus"), shorter);
}

TEST(Storage, RefusedUploadsStoreNothing) {
    ServerProcess server;
    HttpClient http(server.url());
    auto target = registered_take(server, http);
    std::string opus_url = target.urls["opus_upload_url"];
    std::string key = fmt::format("takes/{}/{}.opus", target.project, target.take);
    std::string tampered = opus_url;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string url;
        std::string type;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"expired address", signed_url(server, "PUT", key, "audio/ogg", 1000), "audio/ogg", audio_files().opus, 403},
        {"tampered signature", tampered, "audio/ogg", audio_files().opus, 403},
        {"download address used to upload", signed_url(server, "GET", key, "", 4102444800), "audio/ogg",
         audio_files().opus, 403},
        {"another content type", opus_url, "audio/flac", audio_files().flac, 400},
        {"no content type", opus_url, "", audio_files().opus, 400},
        {"FLAC bytes sent as Ogg", opus_url, "audio/ogg", audio_files().flac, 400},
        {"text sent as Ogg", opus_url, "audio/ogg", "just some text, not audio", 400},
    };
    for (const auto& c : cases) {
        Headers headers;
        if (!c.type.empty()) headers.emplace_back("Content-Type", c.type);
        auto reply = http.send("PUT", c.url, c.body, headers);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_FALSE(std::filesystem::exists(target.object(server, ".opus"))) << c.what;
    }
    EXPECT_EQ(http.send("PUT", signed_url(server, "PUT", key, "audio/ogg", 1000), audio_files().opus,
                        {{"Content-Type", "audio/ogg"}}).body, "Request has expired");

    // A body without a length is refused before it is read.
    auto path = opus_url.substr(server.url().size());
    EXPECT_EQ(raw_exchange(server.url(), fmt::format("PUT {} HTTP/1.1\r\nHost: x\r\nContent-Type: audio/ogg\r\n"
                                                     "Transfer-Encoding: chunked\r\n\r\n4\r\nOggS\r\n0\r\n\r\n", path)),
              "HTTP/1.1 411 Length Required");
    EXPECT_FALSE(std::filesystem::exists(target.object(server, ".opus")));
    EXPECT_TRUE(holds_no_files(server.data_dir() / "objects" / ".uploads"));
}

TEST(Storage, OversizeUploadsAndAFullDiskStoreNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"larger than --max-take-size", {"--max-take-size", "1000"}, 413},
        {"--min-free-space beyond the disk", {"--min-free-space", "1000000000000000000"}, 507},
    };
    for (const auto& c : cases) {
        ServerProcess server({.args = c.args, .env = {}, .data_dir = {}});
        HttpClient http(server.url());
        auto target = registered_take(server, http);
        auto reply = put_object(http, target.urls["flac_upload_url"], "audio/flac", audio_files().flac);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_FALSE(std::filesystem::exists(target.object(server, ".flac"))) << c.what;
        EXPECT_TRUE(holds_no_files(server.data_dir() / "objects" / ".uploads")) << c.what;
        EXPECT_EQ(http.patch(fmt::format("/takes/{}/status", target.take), {{"status", "ready"}}, target.owner.token).status,
                  409) << c.what;
    }
}

TEST(Storage, ByteRangesOfAStoredObject) {
    ServerProcess server;
    HttpClient http(server.url());
    auto target = registered_take(server, http);
    const std::string& bytes = audio_files().flac;
    ASSERT_EQ(put_object(http, target.urls["flac_upload_url"], "audio/flac", bytes).status, 200);
    std::string url = http.get(fmt::format("/takes/{}/download-url?format=flac", target.take), target.owner.token)
                          .json()["download_url"];
    size_t size = bytes.size();
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::string body;
    };
    const Case cases[] = {
        {"bytes=0-9", 206, fmt::format("bytes 0-9/{}", size), bytes.substr(0, 10)},
        {"bytes=100-", 206, fmt::format("bytes 100-{}/{}", size - 1, size), bytes.substr(100)},
        {"bytes=-16", 206, fmt::format("bytes {}-{}/{}", size - 16, size - 1, size), bytes.substr(size - 16)},
        {fmt::format("bytes=10-{}", size * 2), 206, fmt::format("bytes 10-{}/{}", size - 1, size), bytes.substr(10)},
        {fmt::format("bytes={}-", size), 416, fmt::format("bytes */{}", size), "Range not satisfiable"},
    };
    for (const auto& c : cases) {
        auto reply = http.send("GET", url, {}, {{"Range", c.range}});
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.header("content-range"), c.content_range) << c.range;
        EXPECT_EQ(reply.body, c.body) << c.range;
    }
}

}  // namespace
}  // namespace vorlane::test
