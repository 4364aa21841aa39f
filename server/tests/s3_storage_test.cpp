// A server whose objects live in an S3-compatible bucket: s3rver on 127.0.0.1, with clients
// moving take audio and photos straight to and from it. s3rver does not check version 4
// signatures (only the access key and the expiry), so these suites show that the store works;
// the signing itself is checked by the SigV4 suites.
#include "server/tests/server_fixtures.hpp"

#include "server/storage/sigv4.hpp"
#include "support/wait.hpp"

#include <signal.h>

#include <chrono>
#include <stdexcept>

namespace vorlane::test {
namespace {

// s3rver knows one account, whose keys are both this.
constexpr const char* s3rver_key = "S3RVER";
// The bucket s3rver creates at start. Tests that want a missing bucket name a different one.
constexpr const char* bucket = "vorlane-test";

// s3rver on a free loopback port, keeping its objects in a folder of its own, with `bucket`
// made at start.
class S3rver {
public:
    // Starting it with port 0 lets s3rver choose a free port, so the address is known only from
    // its log. stdout and stderr both go to that log, and the constructor polls it until the
    // "listening" line appears.
    S3rver() {
        if (!std::filesystem::exists(VORLANE_S3RVER_PATH)) {
            throw std::runtime_error(std::string("s3rver is not installed at ") + VORLANE_S3RVER_PATH +
                                     ": run scripts/setup");
        }
        // args below holds pointers into these strings, so argv must stay alive until posix_spawn
        // has run.
        std::vector<std::string> argv{VORLANE_S3RVER_PATH, "--directory", (folder_ / "objects").string(),
                                      "--address", "127.0.0.1", "--port", "0", "--configure-bucket", bucket};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        auto log = folder_ / "s3rver.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file actions run in order: fd 1 is opened on the log first, and dup2 then points fd
        // 2 at it too.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // environ hands this process's environment to s3rver.
        int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start s3rver");

        constexpr std::string_view marker = "S3rver listening on ";
        bool up = wait_until([&] {
            std::string text = read_text(log);
            auto at = text.find(marker);
            // `end` is npos both when the marker is missing and when its line is not yet complete,
            // so a half-written line is never read.
            auto end = at == std::string::npos ? at : text.find('\n', at);
            if (end == std::string::npos) return false;
            // The rest of the line after the marker is taken as host:port.
            url_ = "http://" + text.substr(at + marker.size(), end - at - marker.size());
            return true;
        });
        // If it never comes up, the process is stopped before throwing, so no s3rver is left
        // behind, and the log is included in the error.
        if (!up) {
            stop();
            throw std::runtime_error("s3rver did not start:\n" + read_text(log));
        }
    }
    ~S3rver() { stop(); }
    // Copying is deleted because two copies would both signal and wait on the same pid.
    S3rver(const S3rver&) = delete;
    S3rver& operator=(const S3rver&) = delete;

    // "http://127.0.0.1:{port}"
    const std::string& url() const { return url_; }

    // SIGTERM, then waitpid blocks until s3rver has exited. Setting pid_ to -1 makes a second
    // call, such as the destructor after an explicit stop, do nothing.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // The status s3rver answers a GET of `key` with, asked with an address signed here.
    int status_of(const std::string& key) const {
        // This signs with the same account the server uses but without going through the server.
        // It therefore shows what the bucket itself holds, which is how deletions are checked.
        vorlane::server::SigV4Signer signer(settings(bucket));
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        HttpClient http(url_);
        return http
            .send("GET", signer.presign({.method = "GET", .key = key, .content_type = {}, .query = {},
                                         .now_s = now.count(), .expires_in_s = 60}))
            .status;
    }

    // With path_style, addresses take the form endpoint/bucket/key, which the prefix checks in the
    // tests rely on.
    vorlane::server::S3Settings settings(const std::string& bucket_name) const {
        return {.endpoint = url_, .region = "us-east-1", .bucket = bucket_name, .access_key = s3rver_key,
                .secret_key = s3rver_key, .path_style = true};
    }

    // The server's options and environment for a bucket of this s3rver.
    ServerProcess::Options server_options(const std::string& bucket_name = bucket) const {
        // Only the access key goes on the command line; the secret key travels in the environment.
        remember_secret(s3rver_key);
        return {.args = {"--s3-endpoint", url_, "--s3-bucket", bucket_name, "--s3-access-key", s3rver_key},
                .env = {std::string("VORLANE_S3_SECRET_KEY=") + s3rver_key},
                .data_dir = {}};
    }

private:
    TempDir folder_;
    pid_t pid_ = -1;
    std::string url_;
};

// The signature of a presigned address is as good as a password until it expires.
std::string remembered_signature(const std::string& url) {
    // "X-Amz-Signature=" is 16 characters long, so the substring from at + 16 is the signature up
    // to the end of the address. The address is returned unchanged, so calls can wrap a value
    // inline.
    auto at = url.find("X-Amz-Signature=");
    EXPECT_NE(at, std::string::npos) << "not a presigned S3 address";
    if (at != std::string::npos) remember_secret(url.substr(at + 16));
    return url;
}

HttpJson register_take(HttpClient& http, const std::string& project, const std::string& track, const Person& who,
                       const std::string& take) {
    // Registering a take returns presigned upload addresses for its proxy and its master, and both
    // signatures are remembered.
    auto reply = http.post(takes_path(project, track), {{"take_id", take}, {"sample_rate", 48000}, {"duration_ms", 1000}},
                           who.token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    HttpJson urls = reply.json();
    remembered_signature(urls.value("opus_upload_url", ""));
    remembered_signature(urls.value("flac_upload_url", ""));
    return urls;
}

HttpReply set_status(HttpClient& http, const Person& who, const std::string& take, const std::string& status) {
    return http.patch(fmt::format("/takes/{}/status", take), {{"status", status}}, who.token);
}

HttpReply download_url(HttpClient& http, const Person& who, const std::string& take, const std::string& format) {
    return http.get(fmt::format("/takes/{}/download-url?format={}", take, format), who.token);
}

// Uploads a real proxy and master of `take` through `store`, a client of s3rver, and marks
// it ready.
void upload_take(HttpClient& http, HttpClient& store, const Person& who, const HttpJson& urls) {
    // The order matters: proxy_ready follows the Ogg proxy upload, and ready follows the FLAC
    // master upload, each answered 204.
    ASSERT_EQ(put_object(store, urls["opus_upload_url"], "audio/ogg", audio_files().opus).status, 200);
    ASSERT_EQ(set_status(http, who, urls["take_id"], "proxy_ready").status, 204);
    ASSERT_EQ(put_object(store, urls["flac_upload_url"], "audio/flac", audio_files().flac).status, 200);
    ASSERT_EQ(set_status(http, who, urls["take_id"], "ready").status, 204);
}

TEST(S3Storage, TakesMoveStraightBetweenClientsAndTheBucket) {
    S3rver s3;
    ServerProcess server(s3.server_options());
    HttpClient http(server.url());
    HttpClient store_http(s3.url());
    Person owner = sign_up(http, "owner@example.org");
    std::string project = make_project(server, owner);
    std::string track = add_track(server, project, owner);
    std::string take = new_uuid();
    auto urls = register_take(http, project, track, owner, take);

    // Path-style addresses of the bucket itself, each signed for the type the client sends.
    std::string key = fmt::format("{}/{}/takes/{}/{}", s3.url(), bucket, project, take);
    EXPECT_TRUE(urls["opus_upload_url"].get<std::string>().starts_with(key + ".opus?")) << urls["opus_upload_url"];
    EXPECT_TRUE(urls["flac_upload_url"].get<std::string>().starts_with(key + ".flac?")) << urls["flac_upload_url"];
    // content-type;host (%3B is ';') is in the signed headers, so the upload address is bound to
    // the content type it was signed for.
    EXPECT_NE(urls["opus_upload_url"].get<std::string>().find("X-Amz-SignedHeaders=content-type%3Bhost"),
              std::string::npos);

    // The status follows what the bucket holds, read from the object's first bytes.
    auto early = set_status(http, owner, take, "proxy_ready");
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(early.body, "object not uploaded");
    EXPECT_EQ(download_url(http, owner, take, "opus").status, 404);
    ASSERT_EQ(put_object(store_http, urls["opus_upload_url"], "audio/ogg", audio_files().opus).status, 200);
    // Ogg bytes are put in the master's place. The first "ready" is then refused, while
    // "proxy_ready" succeeds because the proxy is real.
    ASSERT_EQ(put_object(store_http, urls["flac_upload_url"], "audio/flac", audio_files().opus).status, 200);
    EXPECT_EQ(set_status(http, owner, take, "ready").status, 409) << "an Ogg file is no FLAC master";
    ASSERT_EQ(set_status(http, owner, take, "proxy_ready").status, 204);
    // Replacing the master with real FLAC bytes lets "ready" through.
    ASSERT_EQ(put_object(store_http, urls["flac_upload_url"], "audio/flac", audio_files().flac).status, 200);
    ASSERT_EQ(set_status(http, owner, take, "ready").status, 204);

    struct Case {
        const char* format;
        const std::string& bytes;
    };
    const Case cases[] = {{"opus", audio_files().opus}, {"flac", audio_files().flac}};
    for (const auto& c : cases) {
        auto address = download_url(http, owner, take, c.format);
        ASSERT_EQ(address.status, 200) << c.format << ": " << address.body;
        std::string url = remembered_signature(address.json().value("download_url", ""));
        EXPECT_TRUE(url.starts_with(fmt::format("{}.{}?", key, c.format))) << url;
        auto whole = store_http.send("GET", url);
        ASSERT_EQ(whole.status, 200) << c.format;
        EXPECT_TRUE(whole.body == c.bytes) << c.format << ": the download differs from the upload";
        // bytes=4-99 is inclusive, which is 96 bytes, hence 206 and substr(4, 96).
        auto part = store_http.send("GET", url, {}, {{"Range", "bytes=4-99"}});
        ASSERT_EQ(part.status, 206) << c.format;
        EXPECT_TRUE(part.body == c.bytes.substr(4, 96)) << c.format << ": the range differs from the upload";
    }
}

// Three photos in a row, each replacing the last. After each upload the photo is served back with
// its type, and the previous object is gone from the bucket.
TEST(S3Storage, PhotosGoToTheBucketAndAReplacedOneIsRemoved) {
    S3rver s3;
    ServerProcess server(s3.server_options());
    HttpClient http(server.url());
    HttpClient store_http(s3.url());
    Person ada = sign_up(http, "ada@example.org");

    std::string previous_key;
    struct Case {
        const char* type;
        std::string bytes;
    };
    // "image/*" is left unsigned, so each of the photo types goes up through the same kind of address.
    using namespace std::string_literals;
    // The `s` suffix keeps the whole literal, including the NUL bytes in the WebP case, which a
    // bare char pointer would cut off.
    const Case cases[] = {{"image/png", "\x89PNG\r\n\x1a\n-first"s}, {"image/jpeg", "\xff\xd8\xff\xe0-second"s},
                          {"image/webp", "RIFF\x10\0\0\0WEBPVP8 -third"s}};
    for (const auto& c : cases) {
        auto address = http.post("/profile/photo-upload-url", HttpJson::object(), ada.token);
        ASSERT_EQ(address.status, 200) << address.body;
        std::string key = address.json()["photo_key"];
        std::string url = remembered_signature(address.json().value("upload_url", ""));
        EXPECT_TRUE(url.starts_with(fmt::format("{}/{}/{}?", s3.url(), bucket, key))) << url;
        EXPECT_NE(url.find("X-Amz-SignedHeaders=host&"), std::string::npos) << url;
        ASSERT_EQ(put_object(store_http, url, c.type, c.bytes).status, 200) << c.type;

        std::string photo_url = remembered_signature(http.get("/profile", ada.token).json().value("photo_url", ""));
        auto photo = store_http.send("GET", photo_url);
        ASSERT_EQ(photo.status, 200) << c.type;
        EXPECT_TRUE(photo.body == c.bytes) << c.type;
        // The content type the client sent with the PUT is what the bucket serves back.
        EXPECT_EQ(photo.header("content-type"), c.type);
        // The first pass has no previous photo to check.
        if (!previous_key.empty()) {
            EXPECT_EQ(s3.status_of(previous_key), 404) << "the replaced photo is still stored";
        }
        previous_key = key;
    }
}

// Removing an account through the server's command line deletes the bucket objects of the project
// it owned. Another user's project keeps its objects.
TEST(S3Storage, RemovingAnAccountEmptiesTheFoldersOfTheProjectsItTakesAway) {
    S3rver s3;
    ServerProcess server(s3.server_options());
    HttpClient http(server.url());
    HttpClient store_http(s3.url());
    Person leaving = sign_up(http, "leaving@example.org");
    Person staying = sign_up(http, "staying@example.org");
    std::string gone_project = make_project(server, leaving);
    std::string kept_project = make_project(server, staying);

    // Two keys per take, proxy and master: six for three takes.
    std::vector<std::string> gone_keys;
    for (int i = 0; i < 3; ++i) {
        std::string take = new_uuid();
        auto urls = register_take(http, gone_project, add_track(server, gone_project, leaving), leaving, take);
        upload_take(http, store_http, leaving, urls);
        gone_keys.push_back(fmt::format("takes/{}/{}.opus", gone_project, take));
        gone_keys.push_back(fmt::format("takes/{}/{}.flac", gone_project, take));
    }
    std::string kept_take = new_uuid();
    auto kept_urls = register_take(http, kept_project, add_track(server, kept_project, staying), staying, kept_take);
    upload_take(http, store_http, staying, kept_urls);
    // All six objects exist before the removal, so the 404s afterwards come from it.
    for (const auto& key : gone_keys) ASSERT_EQ(s3.status_of(key), 200) << key;

    // The command gets the same data folder, database arguments, and S3 arguments and environment
    // as the running server, with its input read from /dev/null.
    std::vector<std::string> argv{VORLANE_SERVER_PATH, "user", "remove", "leaving@example.org", "--data",
                                  server.data_dir().string()};
    auto database = database_args(server.data_dir());
    argv.insert(argv.end(), database.begin(), database.end());
    auto options = s3.server_options();
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    auto removed = run(argv, {.input = "/dev/null", .env = options.env});
    ASSERT_EQ(removed.status, 0) << removed.err;
    // Neither output may contain the S3 key.
    EXPECT_EQ((removed.out + removed.err).find(s3rver_key), std::string::npos);

    // Every object of the removed project is gone, while both objects of the kept one remain.
    for (const auto& key : gone_keys) EXPECT_EQ(s3.status_of(key), 404) << key;
    EXPECT_EQ(s3.status_of(fmt::format("takes/{}/{}.opus", kept_project, kept_take)), 200);
    EXPECT_EQ(s3.status_of(fmt::format("takes/{}/{}.flac", kept_project, kept_take)), 200);
}

// A missing bucket or a store that has stopped answering makes health and every storage-bound
// request answer 503 "Storage unavailable", and the cause is written to the server's log.
TEST(S3Storage, AStoreThatDoesNotAnswerLeavesStorageUnavailable) {
    S3rver s3;
    ServerProcess server(s3.server_options());
    // A second server pointed at a bucket s3rver never created.
    ServerProcess no_bucket(s3.server_options("no-such-bucket"));
    HttpClient http(server.url());
    HttpClient store_http(s3.url());
    Person owner = sign_up(http, "owner@example.org");
    std::string project = make_project(server, owner);
    std::string take = new_uuid();
    upload_take(http, store_http, owner, register_take(http, project, add_track(server, project, owner), owner, take));
    // With a working bucket, health answers 200 before the store is stopped.
    ASSERT_EQ(http.get("/health").status, 200);

    auto missing = HttpClient(no_bucket.url()).get("/health");
    EXPECT_EQ(missing.status, 503);
    EXPECT_EQ(missing.body, "Storage unavailable");
    // The log line is waited for, since it may be written after the reply has been sent.
    EXPECT_TRUE(wait_until([&] { return no_bucket.log().find("HTTP 404 for the bucket no-such-bucket") != std::string::npos; }))
        << no_bucket.log();

    // From here on nothing answers at s3rver's address. Each reply below is taken after the stop,
    // in the order the cases are listed.
    s3.stop();
    struct Case {
        const char* what;
        HttpReply reply;
    };
    // The take is already ready, yet setting "ready" again gets 503, so the status route itself
    // reaches the store.
    const Case cases[] = {
        {"health", http.get("/health")},
        {"status", set_status(http, owner, take, "ready")},
        {"download address", download_url(http, owner, take, "flac")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, 503) << c.what;
        EXPECT_EQ(c.reply.body, "Storage unavailable") << c.what;
    }
    // The server logs the failure to reach the store, with its cause after the colon.
    EXPECT_NE(server.log().find("[storage] the object store did not answer: "), std::string::npos) << server.log();
}

}  // namespace
}  // namespace vorlane::test
