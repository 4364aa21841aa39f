// Saving a take's server file where the user chooses, through the command surface.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "app/core/command_registry.hpp"
#include "app/sync/take_export.hpp"
#include "app/sync/take_upload.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/recording_sink.hpp"
#include "support/server_process.hpp"
#include "support/store_test.hpp"
#include "audio/codec/wav.hpp"

namespace vorlane {
namespace {

// A save dialog that answers one path (or cancels) and counts how often it was shown.
class SaveDialog final : public Desktop {
public:
    // Left at nullopt, the dialog cancels, and save_file then returns no path.
    std::optional<std::string> answer;
    std::string proposed;
    // The open dialogs always cancel, so any command that uses them instead of save_file would
    // fail.
    std::optional<std::string> pick_file(const FileFilter&) override { return std::nullopt; }
    std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
    // Records the suggested name so a test can check which defaultName reached the dialog.
    std::optional<std::string> save_file(const std::string& name) override {
        proposed = name;
        return answer;
    }
};

// Has no StoreTest base, so it builds its own registry over a temporary store root. dir holds the
// files the dialog picks.
class SaveFileFromUrl : public testing::Test {
protected:
    CommandResult save(const std::string& api_url, const std::string& take_id, const std::string& format) {
        return registry.call("save_file_from_url", Json{{"apiUrl", api_url}, {"takeId", take_id}, {"format", format},
                                                        {"authToken", token}, {"defaultName", "Song_Vox.opus"}});
    }
    // Sorted file names in dir, so a leftover temporary or partial file shows up as an extra
    // entry.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir;
    test::TempDir store_root;
    AudioState state;
    test::RecordingSink events;
    SaveDialog dialog;
    // Declared last because its initialiser uses state, events, dialog and store_root, which must
    // already be built.
    CommandRegistry registry{state, events, dialog, store_root.path()};
    std::string token;
};

TEST_F(SaveFileFromUrl, StoresTheServersFileUnchangedOverTheChosenOne) {
    test::ServerProcess server;
    test::HttpClient http(server.url());
    token = http.sign_up("sam@example.org");
    auto project = http.post("/projects", {{"name", "Song"}, {"sample_rate", 48000}, {"bpm", 120}, {"time_sig", "4/4"}}, token)
                       .json()
                       .value("id", "");
    auto track = http.post(fmt::format("/projects/{}/tracks", project), {{"name", "Vox"}}, token).json().value("id", "");
    auto wav = dir / "take.wav";
    ASSERT_EQ(test::run({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wav.string(), "synth", "1", "sine", "440"}).status, 0);
    const std::string take = "ba2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    ASSERT_TRUE(upload_take_opus(UploadTakeArgs{.take_id = take, .track_id = track, .project_id = project, .wav_path = wav,
                                                .api_url = server.url(), .auth_token = token, .sample_rate = 48000,
                                                .duration_ms = 1000, .start_frame = 0},
                                 events));
    // Removing the source WAV leaves only the chosen file in dir, which the final folder() check
    // relies on.
    std::filesystem::remove(wav);
    auto chosen = dir / "Song_Vox.opus";
    test::write_text(chosen, "an older file");

    dialog.answer = std::nullopt;
    // Cancelling must return before any request, so the server log shows no /download-url at all.
    auto cancelled = save(server.url(), take, "opus");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "cancelled");
    EXPECT_EQ(server.log().find("/download-url"), std::string::npos) << "a cancelled save asked the server";

    dialog.answer = chosen.string();
    auto saved = save(server.url(), take, "opus");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, chosen.string());
    EXPECT_EQ(dialog.proposed, "Song_Vox.opus");
    // Compares against the object as the server stored it under its data dir, so the saved file
    // must match it byte for byte.
    EXPECT_TRUE(test::read_text(chosen) ==
                test::read_text(server.data_dir() / "objects" / "takes" / project / (take + ".opus")));

    // No master stored yet: the server's answer, and the chosen file as it was.
    test::write_text(chosen, "an older file");
    // Only the Opus phase was uploaded, so asking for FLAC gets the server's 404 passed through.
    auto no_master = save(server.url(), take, "flac");
    ASSERT_FALSE(no_master);
    EXPECT_EQ(no_master.error(), "API returned 404 Not Found");
    EXPECT_EQ(test::read_text(chosen), "an older file");
    EXPECT_EQ(folder(), std::vector<std::string>{"Song_Vox.opus"});
}

TEST_F(SaveFileFromUrl, AFailedOrEmptyDownloadLeavesTheChosenFileAsItWas) {
    httplib::Server storage;
    int port = storage.bind_to_any_port("127.0.0.1");
    std::string base = fmt::format("http://127.0.0.1:{}", port);
    // The address route points back at this same server's /object/ path, with \w+ capturing
    // "empty" or "forbidden".
    storage.Get(R"(/takes/(\w+)/download-url)", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_content(Json{{"download_url", base + "/object/" + request.matches[1].str()}}.dump(), "application/json");
    });
    storage.Get("/object/empty", [](const httplib::Request&, httplib::Response& response) { response.set_content("", "audio/ogg"); });
    storage.Get("/object/forbidden", [](const httplib::Request&, httplib::Response& response) {
        response.status = 403;
        response.set_content("<Error>expired</Error>", "application/xml");
    });
    // As in the download tests, the server is already bound, and the loop waits until it serves.
    std::thread serving([&] { storage.listen_after_bind(); });
    while (!storage.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto chosen = dir / "kept.opus";
    test::write_text(chosen, "the user's file");
    dialog.answer = chosen.string();
    // This fake never checks the token, so any non-empty value passes.
    token = "t";
    auto empty = save(base, "empty", "opus");
    auto forbidden = save(base, "forbidden", "opus");
    // Stopped and joined before the ASSERTs so an early return cannot destroy a joinable thread.
    storage.stop();
    serving.join();

    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "downloaded file is empty");
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error(), "S3 returned 403 Forbidden");
    // Neither failure may touch the user's file or leave a temporary beside it.
    EXPECT_EQ(test::read_text(chosen), "the user's file");
    EXPECT_EQ(folder(), std::vector<std::string>{"kept.opus"});
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// A project with one track on a real server, and takes Pat uploads to it.
class ExportTake : public test::StoreTest {
protected:
    void SetUp() override {
        token = http.sign_up("pat@example.org");
        project = http.post("/projects", {{"name", "My Song"}, {"sample_rate", 48000}, {"bpm", 120}, {"time_sig", "4/4"}},
                            token)
                      .json()
                      .value("id", "");
        track = http.post(fmt::format("/projects/{}/tracks", project), {{"name", "Lead Vox"}}, token).json().value("id", "");
        wav = scratch() / "take.wav";
        ASSERT_EQ(test::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav.string(), "synth", "1", "sine", "440"}).status, 0);
    }
    // The FLAC phase runs only after the Opus phase, reusing the same args. An ASSERT failing here
    // ends only this helper and records the failure, while the calling test goes on.
    void upload(const std::string& take_id, bool master) {
        UploadTakeArgs args{.take_id = take_id, .track_id = track, .project_id = project, .wav_path = wav,
                            .api_url = server.url(), .auth_token = token, .sample_rate = 48000, .duration_ms = 1000,
                            .start_frame = 0};
        ASSERT_TRUE(upload_take_opus(args, events));
        if (master) {
            ASSERT_TRUE(upload_take_flac(args, events));
        }
    }
    // Asks for 44100 although the takes are 48000, so a test can tell whether the rate came from
    // the request or from the file. compPass defaults to 1.
    CommandResult export_take(const std::string& take_id, bool use_flac, uint32_t comp_pass = 1) {
        return call("export_take", Json{{"projectId", project}, {"takeId", take_id}, {"trackName", "Lead Vox"},
                                        {"trackNumber", 1}, {"projectName", "My Song"}, {"bpm", 120},
                                        {"beatsPerBar", 4}, {"sampleRate", 44100}, {"startFrame", 0},
                                        {"compPass", comp_pass}, {"apiUrl", server.url()}, {"authToken", token},
                                        {"useFlac", use_flac}});
    }
    // Counts every "/download-url" in the server log. Tests compare it before and after an export
    // to prove that no address was requested.
    size_t address_requests() const {
        std::string log = server.log();
        size_t count = 0;
        for (size_t at = log.find("/download-url"); at != std::string::npos; at = log.find("/download-url", at + 1)) ++count;
        return count;
    }

    test::ServerProcess server;
    test::HttpClient http{server.url()};
    test::RecordingSink events;
    std::string token, project, track;
    std::filesystem::path wav;
};

TEST_F(ExportTake, WritesTheTakeOnceUnderItsNameAndGivesAnotherTakeItsOwn) {
    const std::string first = "0b2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    const std::string second = "1b2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    upload(first, false);
    upload(second, false);

    // Spaces in the project and track names become hyphens in both the file name and the track
    // folder.
    auto exported = export_take(first, false, 0);
    ASSERT_TRUE(exported) << exported.error();
    auto path = std::filesystem::path(exported->get<std::string>());
    EXPECT_EQ(path.filename(), "My-Song_Lead-Vox_01_B1.1_T1.wav");
    EXPECT_EQ(path.parent_path().filename(), "Lead-Vox");
    auto metadata = WavFileMetadata::load(path, 10);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->sample_rate, 44100u);  // the proxy decoded at the asked rate
    size_t asked = address_requests();

    // Again: the same file, without asking the server.
    auto again = export_take(first, false, 1);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *exported);
    EXPECT_EQ(address_requests(), asked);

    // Another take at the same bar and beat never gets the first one's file.
    auto other = export_take(second, false, 1);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(std::filesystem::path(other->get<std::string>()).filename(), "My-Song_Lead-Vox_01_B1.1_T1_1b2b6c1e.wav");
}

TEST_F(ExportTake, AMasterKeepsItsRateAndALocalCopyNeverAsksTheServer) {
    const std::string mastered = "2b2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    upload(mastered, true);
    test::RecordingSink progress;
    // Calling the export directly lets the test's own sink collect the progress events.
    auto exported = vorlane::export_take(
        store(), progress, *ProjectId::parse(project),
        ExportTakeArgs{.take_id = mastered, .track_name = "Lead Vox", .track_number = 1, .project_name = "My Song",
                       .bpm = 120, .beats_per_bar = 4, .sample_rate = 44100, .start_frame = 0, .comp_pass = 1,
                       .api_url = server.url(), .auth_token = token, .use_flac = true});
    ASSERT_TRUE(exported) << exported.error();
    auto metadata = WavFileMetadata::load(*exported, 10);
    ASSERT_TRUE(metadata);
    // The FLAC master keeps its 48000 Hz rate even though 44100 was asked, unlike the Opus export
    // above.
    EXPECT_EQ(metadata->sample_rate, 48000u);
    // The download was told to the interface, through to its last byte.
    auto told = progress.events();
    ASSERT_FALSE(told.empty());
    const Json& last = told.back().payload;
    EXPECT_EQ(told.back().name, "upload-progress");
    EXPECT_EQ(last.value("take_id", ""), mastered);
    EXPECT_EQ(last.value("status", ""), "exporting");
    EXPECT_GT(last.value("bytes_total", 0), 0);
    EXPECT_EQ(last.value("bytes_received", 0), last.value("bytes_total", 0));

    // A manifest record whose wav_path is the fixture's WAV. Exporting it must copy that file
    // without asking the server for an address.
    const std::string local = "3b2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    LocalTake record;
    record.take_id = local;
    record.track_id = track;
    record.wav_path = wav.string();
    record.sample_rate = 48000;
    ASSERT_TRUE(store().with_manifest(*ProjectId::parse(project), std::span(&record, 1)));
    size_t asked = address_requests();
    auto copied = export_take(local, true, 2);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(address_requests(), asked);
    // The copy matches the local WAV byte for byte.
    EXPECT_TRUE(test::read_text(copied->get<std::string>()) == test::read_text(wav));
}

TEST_F(ExportTake, AFailedDecodeLeavesNothingALaterExportWouldTakeForDone) {
    const std::string broken = "4b2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    // Registers the take straight with the server, which answers with its upload addresses.
    auto urls = http.post(fmt::format("/projects/{}/tracks/{}/takes", project, track),
                          {{"take_id", broken}, {"sample_rate", 48000}}, token).json();
    // Stored, and it starts as an Ogg file should, but there is no Opus stream in it.
    ASSERT_EQ(http.send("PUT", urls["opus_upload_url"].get<std::string>(), "OggS" + std::string(500, 'x'),
                        {{"Content-Type", "audio/ogg"}}).status, 200);
    // The second attempt must fail the same way, which shows the first left no output that a later
    // export would take for done.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = export_take(broken, false);
        ASSERT_FALSE(failed) << "attempt " << attempt;
        EXPECT_TRUE(failed.error().starts_with("Opus decode: ")) << failed.error();
    }
    auto folder = store().project_recording_dir(*ProjectId::parse(project)) / "Lead-Vox";
    // is_empty throws if the folder is missing, so this also requires the track folder to exist.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace vorlane
