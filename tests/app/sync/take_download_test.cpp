// Project sync and single-take downloads through the command surface, against a real
// project server on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/sync/take_download.hpp"
#include "app/sync/take_upload.hpp"
#include "audio/codec/wav.hpp"
#include "support/http_client.hpp"
#include "support/manual_backend.hpp"
#include "support/recording_sink.hpp"
#include "support/server_process.hpp"
#include "support/store_test.hpp"

namespace vorlane {
namespace {

using test::HttpJson;

// Sorts the names so that tests can compare against a fixed vector whatever the directory order.
// directory_iterator throws if the folder does not exist.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Ann records into a project Bo has joined; Bo's machine is the one under test.
class TakeDownload : public test::StoreTest {
protected:
    // The owner creates the project and track, and the second account joins through an invite.
    // Every command in these tests runs with the second account's token, so the takes it syncs are
    // someone else's.
    void SetUp() override {
        ann = http.sign_up("ann@example.org");
        bo = http.sign_up("bo@example.org");
        project = http.post("/projects", {{"name", "Song"}, {"sample_rate", 48000}, {"bpm", 120}, {"time_sig", "4/4"}}, ann)
                      .json()
                      .value("id", "");
        auto invite = http.post(fmt::format("/projects/{}/invites", project), HttpJson::object(), ann).json();
        test::remember_secret(invite.value("token", ""));
        // The accept goes through the invite's short_code, and anything but 200 aborts the fixture
        // before a track exists.
        ASSERT_EQ(http.post(fmt::format("/invites/{}/accept", invite.value("short_code", "")), HttpJson::object(), bo).status, 200);
        track = http.post(fmt::format("/projects/{}/tracks", project), {{"name", "Vox"}}, ann).json().value("id", "");
    }

    // A two-second stereo take Ann records and uploads as its proxy; answers its id.
    std::string ann_uploads(const std::string& take_id, uint64_t start_frame) {
        // Naming the WAV by take id keeps two uploads in one test from overwriting each other's
        // source file.
        auto wav = scratch() / (take_id + ".wav");
        // EXPECT is used and not ASSERT because ASSERT_* only compiles in functions returning
        // void, and this one returns the id.
        EXPECT_EQ(test::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav.string(), "synth", "2", "sine", "330"}).status, 0);
        test::RecordingSink events;
        // Uploads with the owner's token and only the Opus phase, so the take ends at proxy_ready
        // with no master.
        auto uploaded = upload_take_opus(UploadTakeArgs{.take_id = take_id, .track_id = track, .project_id = project,
                                                        .wav_path = wav, .api_url = server.url(), .auth_token = ann,
                                                        .sample_rate = 48000, .duration_ms = 2000,
                                                        .start_frame = start_frame},
                                         events);
        EXPECT_TRUE(uploaded) << uploaded.error();
        return take_id;
    }

    // Starts from projectId, apiUrl and the member's token. A pair in more with the same key
    // overwrites the base value.
    Json args(std::initializer_list<std::pair<const std::string, Json>> more) const {
        Json out{{"projectId", project}, {"apiUrl", server.url()}, {"authToken", bo}};
        for (const auto& [name, value] : more) out[name] = value;
        return out;
    }

    // Counts takes in the local manifest. The dereference assumes project parsed, which holds once
    // SetUp created it.
    size_t manifest_takes() { return store().load_manifest(*ProjectId::parse(project)).takes.size(); }

    // Declared before http so that server.url() is ready when http is built.
    test::ServerProcess server;
    test::HttpClient http{server.url()};
    std::string ann, bo, project, track;
};

TEST_F(TakeDownload, SyncBringsTheOthersTakesOnceAtTheirRateAndPlace) {
    // start_frame 48000 places the take one second into the 48 kHz project, and the sync record
    // must echo it.
    std::string take = ann_uploads("7a2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f", 48000);
    // Registered, never uploaded: listed and counted, not downloaded.
    ASSERT_EQ(http.post(fmt::format("/projects/{}/tracks/{}/takes", project, track),
                        {{"take_id", "8a2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f"}, {"sample_rate", 48000}}, ann).status, 200);
    // The unknown track comes first in trackIds, and the sync is still expected to succeed with
    // the real track's take.
    const std::string unknown_track = "00000000-0000-4000-8000-000000000000";

    auto synced = call("sync_project_takes", args({{"trackIds", Json::array({unknown_track, track})}}));
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ((*synced)["downloaded"], 1);
    EXPECT_EQ((*synced)["total_remote"], 2);
    EXPECT_EQ((*synced)["already_local"], 0);
    const auto& record = (*synced)["synced_takes"][0];
    EXPECT_EQ(record["take_id"], take);
    EXPECT_EQ(record["start_frame"], 48000);
    EXPECT_EQ(record["sample_rate"], 48000);
    EXPECT_EQ(record["channels"], 2);
    EXPECT_EQ(record["duration_frames"], 96000);
    auto wav = std::filesystem::path(record["wav_path"].get<std::string>());
    EXPECT_EQ(wav.filename(), take + ".wav");
    auto metadata = WavFileMetadata::load(wav, 10);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->sample_rate, 48000u);
    // Only the WAV is left in the recording folder, with no downloaded proxy or partial file
    // beside it.
    EXPECT_EQ(entries_of(wav.parent_path()), std::vector<std::string>{take + ".wav"});
    EXPECT_EQ(manifest_takes(), 1u);

    // Again: nothing new, and the manifest is left as it was.
    auto manifest_text = test::read_text(store().manifest_path(*ProjectId::parse(project)));
    auto again = call("sync_project_takes", args({{"trackIds", Json::array({track})}}));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["downloaded"], 0);
    EXPECT_EQ((*again)["already_local"], 1);
    EXPECT_EQ(test::read_text(store().manifest_path(*ProjectId::parse(project))), manifest_text);
}

// The failure cases run first, before the engine exists, and each must leave the manifest without
// a record.
TEST_F(TakeDownload, ASingleDownloadFailsWholeAndWritesNoRecordOnFailure) {
    std::string take = ann_uploads("9a2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f", 0);
    auto single = args({{"takeId", take}, {"trackId", track}});

    // No engine: the WAV is there, the record is not.
    auto no_engine = call("download_single_take", single);
    ASSERT_FALSE(no_engine);
    EXPECT_EQ(no_engine.error(), "Audio engine not initialized");
    // The decoded WAV stays in the recording folder even though the engine step failed, so the
    // later successful call finds it there.
    EXPECT_TRUE(std::filesystem::exists(store().project_recording_dir(*ProjectId::parse(project)) / (take + ".wav")));
    EXPECT_EQ(manifest_takes(), 0u);

    // A list that cannot be read fails the download instead of guessing the take's rate.
    auto unlisted = call("download_single_take", args({{"takeId", take}, {"trackId", "00000000-0000-4000-8000-000000000000"}}));
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(), "fetch takes list: 404 Not Found");

    // Builds the engine on a ManualBackend so no sound device is needed. The factory must be set
    // before init_audio_engine.
    state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    auto loaded = call("download_single_take", single);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ((*loaded)["take_id"], take);
    EXPECT_EQ(manifest_takes(), 1u);
}

// Two threads race on one take. The test checks only the outcome, not which thread wrote: both
// succeed, one complete WAV and one manifest record.
TEST_F(TakeDownload, TwoDownloadsOfOneTakeAtOnceGiveOneWholeWavAndOneRecord) {
    std::string take = ann_uploads("aa2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f", 0);
    state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    auto single = args({{"takeId", take}, {"trackId", track}});
    // Each thread writes only its own result, and both are read only after join.
    CommandResult first, second;
    std::thread one([&] { first = call("download_single_take", single); });
    std::thread two([&] { second = call("download_single_take", single); });
    one.join();
    two.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    auto folder = store().project_recording_dir(*ProjectId::parse(project));
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{take + ".wav"});
    auto metadata = WavFileMetadata::load(folder / (take + ".wav"), 10);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->duration_frames, 96000u);
    EXPECT_EQ(manifest_takes(), 1u);
}

TEST_F(TakeDownload, ASyncHandsTheEngineItsTakesAndTellsTheBytesAsTheyCome) {
    std::string take = ann_uploads("ba2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f", 0);
    state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    test::RecordingSink sink;
    // Calls sync_project_takes directly so the test's own sink collects every event.
    auto synced = sync_project_takes(store(), state_, sink, *ProjectId::parse(project), {track}, server.url(), bo);
    ASSERT_TRUE(synced) << synced.error();
    // value_or(0) turns an error from with_engine into 0, so a missing engine fails the check
    // instead of throwing.
    auto tracks = state_.with_engine([](AudioEngine& engine) -> std::expected<size_t, std::string> {
        return engine.track_count();
    });
    EXPECT_EQ(tracks.value_or(0), 1u);
    auto events = sink.events();
    ASSERT_FALSE(events.empty());
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "upload-progress");
        EXPECT_EQ(event.payload["status"], "downloading-opus");
        EXPECT_EQ(event.payload["take_id"], take);
    }
    // The final event reports every byte received, so progress ends at the total.
    EXPECT_EQ(events.back().payload["bytes_received"], events.back().payload["bytes_total"]);
}

// A list from a server that answers anything: ids that would reach outside the recording
// folder and values that would misplace a take are refused before anything is written.
TEST_F(TakeDownload, HostileListsWriteNothing) {
    // This fake answers any track's take list with eight entries that are all invalid. Each must
    // be refused before an address is requested or a file is written.
    httplib::Server fake;
    std::atomic<int> address_requests{0};
    fake.Get(R"(/projects/.*/tracks/.*/takes)", [](const httplib::Request&, httplib::Response& response) {
        HttpJson list = HttpJson::array();
        auto take = [](const std::string& id, int64_t start, uint32_t rate) {
            return HttpJson{{"id", id}, {"track_id", "t"}, {"wav_key", "k"}, {"duration_ms", 1}, {"sample_rate", rate},
                            {"start_frame", start}, {"upload_status", "ready"}, {"recorded_at", "now"}};
        };
        // These ids either contain a path separator, are empty, or are the dot names that step to
        // the current or parent directory.
        for (const char* id : {"../escape", "a/b", "", "..", "."}) list.push_back(take(id, 0, 48000));
        // A negative start, a zero rate and a rate of one million round out the eight entries that
        // total_remote reports.
        list.push_back(take("negative-start", -5, 48000));
        list.push_back(take("no-rate", 0, 0));
        list.push_back(take("huge-rate", 0, 1000000));
        response.set_content(list.dump(), "application/json");
    });
    // Counts requests for a take's download address, so it must stay 0 if every entry is refused
    // while the list is read.
    fake.Get(R"(/takes/.*)", [&](const httplib::Request&, httplib::Response& response) {
        ++address_requests;
        response.status = 500;
    });
    // Binding first gives the port before listening. The loop below waits until the thread serves,
    // so the command never races the start-up.
    int port = fake.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { fake.listen_after_bind(); });
    while (!fake.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto synced = call("sync_project_takes", Json{{"projectId", project}, {"trackIds", Json::array({"t"})},
                                                  {"apiUrl", fmt::format("http://127.0.0.1:{}", port)}, {"authToken", "x"}});
    // The server is stopped and joined before any ASSERT can return early, because a joinable
    // std::thread destroyed on that path calls std::terminate.
    fake.stop();
    serving.join();
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ((*synced)["downloaded"], 0);
    EXPECT_EQ((*synced)["total_remote"], 8);
    EXPECT_EQ(address_requests, 0);
    // "../escape" resolved against the recording folder would land in its parent, so that file
    // must not exist.
    EXPECT_FALSE(std::filesystem::exists(store().project_recording_dir(*ProjectId::parse(project)).parent_path() / "escape.opus"));
    EXPECT_EQ(manifest_takes(), 0u);
}

}  // namespace
}  // namespace vorlane
