// Uploads and syncs through a proxy that fails on purpose: the retries the commands promise,
// and the state each failure leaves for the next attempt.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/sync/take_upload.hpp"
#include "support/fault_proxy.hpp"
#include "support/http_client.hpp"
#include "support/recording_sink.hpp"
#include "support/server_process.hpp"
#include "support/stderr_capture.hpp"
#include "support/store_test.hpp"

namespace vorlane {
namespace {

using test::Fault;
using test::HttpJson;

// A server reached only through the proxy: its API and its storage addresses.
class NetworkFaults : public test::StoreTest {
protected:
    // SetUp runs after every member is built, so the server is already up behind the proxy.
    // Project, track and token are made through the direct client, so no injected fault can break
    // the fixture itself.
    void SetUp() override {
        proxy.set_upstream(server.url());
        token = http.sign_up("flaky@example.org");
        // value("id", "") yields an empty string instead of throwing when the reply has no id, so
        // a failed create shows up later as a failed request and not as a crash here.
        project = http.post("/projects", {{"name", "Song"}, {"sample_rate", 48000}, {"bpm", 120}, {"time_sig", "4/4"}}, token)
                      .json()
                      .value("id", "");
        track = http.post(fmt::format("/projects/{}/tracks", project), {{"name", "Vox"}}, token).json().value("id", "");
        wav = scratch() / "take.wav";
        // Two seconds at 48000 Hz is 96000 frames, which matches duration_ms 2000 in upload_opus
        // and the duration_frames the sync test expects.
        ASSERT_EQ(test::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav.string(), "synth", "2", "sine", "330"}).status, 0);
    }

    // Every upload goes to proxy.url(), so injected faults apply to it. All calls share one WAV,
    // so they share the take.opus beside it that the failure tests look for.
    std::expected<void, std::string> upload_opus(const std::string& take_id) {
        return upload_take_opus(UploadTakeArgs{.take_id = take_id, .track_id = track, .project_id = project,
                                               .wav_path = wav, .api_url = proxy.url(), .auth_token = token,
                                               .sample_rate = 48000, .duration_ms = 2000, .start_frame = 0},
                                events);
    }
    // Reads the take list through the direct client, so the answer is never faulted. It returns an
    // empty string when the id is not listed, which never equals an expected status.
    std::string status_of(const std::string& take_id) {
        for (const auto& take : http.get(fmt::format("/projects/{}/tracks/{}/takes", project, track), token).json()) {
            if (take["id"] == take_id) return take["upload_status"];
        }
        return "";
    }
    // Syncs the fixture's one track through the proxy with the same token that uploaded, so the
    // downloads pass through any GET faults queued before the call.
    CommandResult sync() {
        return call("sync_project_takes", Json{{"projectId", project}, {"trackIds", Json::array({track})},
                                               {"apiUrl", proxy.url()}, {"authToken", token}});
    }

    test::FaultProxy proxy;
    // Declared after proxy, so proxy.url() is valid when this initialiser runs. The /storage/
    // faults below only bite because the storage addresses the server hands out lead back through
    // the proxy.
    test::ServerProcess server{{.args = {"--public-url", proxy.url()}, .env = {}, .data_dir = {}}};
    // Points at server.url() and not the proxy, so fixture requests bypass every injected fault.
    test::HttpClient http{server.url()};
    test::RecordingSink events;
    std::string token, project, track;
    std::filesystem::path wav;
};

TEST_F(NetworkFaults, StatusMarksAreTriedThreeTimes) {
    // times = 2 fails the first two status PATCHes. The third attempt gets through, so the upload
    // succeeds with two logged failures.
    proxy.inject({.method = "PATCH", .path_prefix = "/takes/", .times = 2, .status = 500, .body = "busy", .stall = false});
    // Capture starts here, so only this test's upload messages are searched.
    test::StderrCapture log;
    const std::string first = "ca2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    auto uploaded = upload_opus(first);
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_TRUE(log.contains("[upload] proxy_ready status update failed (attempt 1): proxy_ready status update returned "
                             "500 Internal Server Error\n"));
    EXPECT_TRUE(log.contains("(attempt 2)"));
    EXPECT_EQ(status_of(first), "proxy_ready");

    // Three failures use up every attempt the upload makes, so this take never leaves
    // "registered".
    proxy.inject({.method = "PATCH", .path_prefix = "/takes/", .times = 3, .status = 500, .body = "busy", .stall = false});
    const std::string second = "da2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    auto failed = upload_opus(second);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "proxy_ready status update failed after 3 attempts: proxy_ready status update returned 500 "
                              "Internal Server Error");
    // Only the first two failures are logged as attempts. The third comes back as the returned
    // error instead.
    EXPECT_FALSE(log.contains("(attempt 3)"));
    // The proxy stays for the retry; the server holds it but was never told.
    EXPECT_TRUE(std::filesystem::exists(scratch() / "take.opus"));
    // "registered" is the status before proxy_ready, which shows that the PATCH never landed.
    EXPECT_EQ(status_of(second), "registered");
}

TEST_F(NetworkFaults, AnUploadThatFailsMarksNothingAndKeepsItsFile) {
    struct Case {
        const char* what;
        Fault fault;
        std::string error_start;
    };
    // Each case fails one storage PUT. The status 403 case expects the HTTP status in the error.
    // The status 0 case, named for a server gone mid-answer, expects the "upload failed: " prefix
    // with no status.
    const Case cases[] = {
        {"expired address", {.method = "PUT", .path_prefix = "/storage/", .times = 1, .status = 403, .body = "expired", .stall = false},
         "S3 upload returned 403 Forbidden"},
        {"server gone mid-answer", {.method = "PUT", .path_prefix = "/storage/", .times = 1, .status = 0, .body = {}, .stall = false},
         "upload failed: "},
    };
    // n becomes the take id's last character, so the cases get ids ending 0 and 1. Each status_of
    // then reads its own take.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // times = 1 is used up by this case's single PUT, so no fault carries over to the next
        // case.
        proxy.inject(c.fault);
        std::string take = fmt::format("ea2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6{}", n++);
        auto failed = upload_opus(take);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with(c.error_start)) << failed.error();
        // take.opus stays in scratch after a failed PUT, so a retry has the encoded proxy to send
        // again.
        EXPECT_TRUE(std::filesystem::exists(scratch() / "take.opus"));
        EXPECT_EQ(status_of(take), "registered");
    }
}

TEST_F(NetworkFaults, SyncRetriesARefusedDownloadOnceAndResumesACutOne) {
    const std::string take = "fa2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    // No fault is queued yet, so this upload must reach proxy_ready before sync can list and fetch
    // it.
    ASSERT_TRUE(upload_opus(take));

    // The two GET faults are used in order. The first download attempt gets 403 and the retry with
    // a fresh address is cut off. Only a third, ranged request completes the file.
    proxy.inject({.method = "GET", .path_prefix = "/storage/", .times = 1, .status = 403, .body = "expired", .stall = false});
    proxy.inject({.method = "GET", .path_prefix = "/storage/", .times = 1, .status = 0, .body = {}, .stall = false});
    test::StderrCapture log;
    auto synced = sync();
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ((*synced)["downloaded"], 1);
    EXPECT_TRUE(log.contains("[sync] Opus download returned 403 Forbidden, retrying with fresh URL\n"));
    // The fresh address's answer broke off halfway; the rest came by a range request.
    std::vector<std::string> ranged;
    // proxy.seen() holds one line per request. A storage GET line containing "bytes=" marks a
    // range request, and exactly one is expected.
    for (const auto& line : proxy.seen()) {
        if (line.starts_with("GET /storage/") && line.find("bytes=") != std::string::npos) ranged.push_back(line);
    }
    EXPECT_EQ(ranged.size(), 1u);
    auto record = (*synced)["synced_takes"][0];
    // 96000 frames is the full two seconds at 48000 Hz, so the resumed download lost nothing.
    EXPECT_EQ(record["duration_frames"], 96000);
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// A server that takes the request and never answers: the transfer is given up after a minute
// without a byte, with the client's own words, instead of hanging the command for ever.
TEST_F(NetworkFaults, AServerThatNeverAnswersEndsTheCommandAfterAMinute) {
    // The stalled request is the registration POST under /projects/, so the upload fails before
    // encoding. The test takes about a minute to run.
    proxy.inject({.method = "POST", .path_prefix = "/projects/", .times = 1, .status = 0, .body = {}, .stall = true});
    auto stalled = upload_opus("0c2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f");
    ASSERT_FALSE(stalled);
    // The error carries the registration prefix followed by the transport's own message.
    EXPECT_TRUE(stalled.error().starts_with("failed to register take: Operation too slow")) << stalled.error();
}

}  // namespace
}  // namespace vorlane
