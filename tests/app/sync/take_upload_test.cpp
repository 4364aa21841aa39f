// Both upload phases of a recorded take against a real project server on loopback.
#include "app/sync/take_upload.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/process_memory.hpp"
#include "support/http_client.hpp"
#include "support/recording_sink.hpp"
#include "support/server_process.hpp"

namespace vorlane {
namespace {

using test::HttpClient;
using test::HttpJson;

// A member with a project at 48 kHz and one track on a fresh server.
struct Studio {
    // Members are initialised in declaration order, and each line uses the one before: server,
    // then client, token, project and track.
    test::ServerProcess server;
    HttpClient http{server.url()};
    std::string token = http.sign_up("rec@example.org");
    std::string project = http.post("/projects", {{"name", "Song"}, {"sample_rate", 48000}, {"bpm", 120}, {"time_sig", "4/4"}},
                                    token).json().value("id", "");
    std::string track = http.post(fmt::format("/projects/{}/tracks", project), {{"name", "Vox"}}, token).json().value("id", "");
    test::TempDir dir;

    // start_frame 96000 is two seconds into the 48 kHz project. duration_ms 10000 matches the
    // ten-second take in the first test.
    UploadTakeArgs args(const std::string& take_id, const std::filesystem::path& wav) const {
        return UploadTakeArgs{.take_id = take_id, .track_id = track, .project_id = project, .wav_path = wav,
                              .api_url = server.url(), .auth_token = token, .sample_rate = 48000,
                              .duration_ms = 10000, .start_frame = 96000};
    }
    // Returns the first listed take, or a null value when the list is empty, so indexing a missing
    // take fails a check instead of throwing.
    HttpJson listed_take() {
        auto list = http.get(fmt::format("/projects/{}/tracks/{}/takes", project, track), token).json();
        return list.empty() ? HttpJson() : list[0];
    }
    // The stored object of the take, downloaded through its address.
    std::filesystem::path download(const std::string& take_id, const std::string& format) {
        // Fetches the download address with the token, then GETs the object itself without one.
        auto url = http.get(fmt::format("/takes/{}/download-url?format={}", take_id, format), token).json()["download_url"];
        auto reply = http.send("GET", url.get<std::string>());
        EXPECT_EQ(reply.status, 200);
        auto path = dir / ("downloaded." + format);
        test::write_text(path, reply.body);
        return path;
    }
};

// Every event must be upload-progress. with_bytes chooses between the byte-count updates and the
// status-only events.
std::vector<std::string> statuses(const test::RecordingSink& sink, bool with_bytes) {
    std::vector<std::string> words;
    for (const auto& event : sink.events()) {
        EXPECT_EQ(event.name, "upload-progress");
        if (event.payload.contains("bytes_sent") == with_bytes) words.push_back(event.payload["status"]);
    }
    return words;
}

TEST(TakeUpload, BothPhasesStoreAProxyAndAnExactMaster) {
    Studio studio;
    auto wav = studio.dir / "take_1.wav";
    ASSERT_EQ(test::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav.string(), "synth", "10", "pinknoise"}).status, 0);
    std::string take_id = "3f2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";

    test::RecordingSink opus_events;
    auto opus = upload_take_opus(studio.args(take_id, wav), opus_events);
    ASSERT_TRUE(opus) << opus.error();
    // The Opus phase sends one status-only event. All its other events carry byte counts, and the
    // last shows every byte sent.
    EXPECT_EQ(statuses(opus_events, false), std::vector<std::string>{"uploading-opus"});
    auto last = opus_events.events().back().payload;
    EXPECT_EQ(last["bytes_sent"], last["bytes_total"]);
    // After a successful upload no .opus remains beside the WAV.
    EXPECT_FALSE(std::filesystem::exists(studio.dir / "take_1.opus"));
    auto listed = studio.listed_take();
    EXPECT_EQ(listed["upload_status"], "proxy_ready");
    EXPECT_EQ(listed["start_frame"], 96000);
    EXPECT_EQ(listed["duration_ms"], 10000);
    EXPECT_EQ(test::run({"opusinfo", studio.download(take_id, "opus").string()}).status, 0);

    test::RecordingSink flac_events;
    auto flac = upload_take_flac(studio.args(take_id, wav), flac_events);
    ASSERT_TRUE(flac) << flac.error();
    // The FLAC phase goes through encoding, uploading and ready, and its byte-count events belong
    // to the uploading step.
    EXPECT_EQ(statuses(flac_events, false), (std::vector<std::string>{"encoding-flac", "uploading-flac", "ready"}));
    EXPECT_EQ(statuses(flac_events, true).back(), "uploading-flac");
    EXPECT_FALSE(std::filesystem::exists(studio.dir / "take_1.flac"));
    EXPECT_EQ(studio.listed_take()["upload_status"], "ready");
    // The master holds the recording's samples exactly.
    auto master = studio.download(take_id, "flac");
    // Decodes both files to raw signed 24-bit samples on stdout, so container and encoding
    // differences drop out of the comparison.
    auto samples = [](const std::filesystem::path& file) { return test::run({"sox", file.string(), "-t", "s24", "-"}).out; };
    EXPECT_TRUE(samples(master) == samples(wav)) << "the stored master differs from the WAV";
    // The source WAV is kept after both phases.
    EXPECT_TRUE(std::filesystem::exists(wav));
}

TEST(TakeUpload, FailuresSayWhereTheyStoppedAndKeepWhatARetryNeeds) {
    Studio studio;
    auto wav = studio.dir / "take_2.wav";
    ASSERT_EQ(test::run({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wav.string(), "synth", "1", "sine", "220"}).status, 0);

    // A token the server does not know.
    auto args = studio.args("4f2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f", wav);
    args.auth_token = "not-a-token";
    test::RecordingSink events;
    auto refused = upload_take_opus(args, events);
    ASSERT_FALSE(refused);
    // The server's own message follows the status in the error text.
    EXPECT_EQ(refused.error(), "take registration failed (401 Unauthorized): Session expired: sign in again");
    // The FLAC phase registers again for its upload address and fails with its own prefix.
    auto re_refused = upload_take_flac(args, events);
    ASSERT_FALSE(re_refused);
    EXPECT_EQ(re_refused.error(), "re-register for FLAC URL failed (401 Unauthorized): Session expired: sign in again");

    // No server at all: the transport's own words.
    args = studio.args("5f2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f", wav);
    // Nothing listens on port 1, so registration fails in the transport.
    args.api_url = "http://127.0.0.1:1";
    auto unreachable = upload_take_opus(args, events);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("failed to register take: ")) << unreachable.error();

    // A WAV that is not there: registered first, then the encoder's error, and no event.
    std::string missing_take = "6f2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f";
    // Registration happens before encoding, so the missing file leaves a registered take and no
    // progress event.
    auto missing = upload_take_opus(studio.args(missing_take, studio.dir / "gone.wav"), events);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("opus encode failed: ")) << missing.error();
    EXPECT_EQ(studio.listed_take()["id"], missing_take);
    EXPECT_EQ(events.count(), 0u);

    // A take id the server will not take (another member's, here: the same id on another
    // track) fails with the server's text.
    auto other_track = studio.http.post(fmt::format("/projects/{}/tracks", studio.project), {{"name", "Gtr"}}, studio.token)
                           .json()
                           .value("id", "");
    // This id is already registered on the first track, so registering it on another track is
    // refused with 409.
    args = studio.args(missing_take, wav);
    args.track_id = other_track;
    auto conflict = upload_take_opus(args, events);
    ASSERT_FALSE(conflict);
    EXPECT_TRUE(conflict.error().starts_with("take registration failed (409 Conflict): ")) << conflict.error();
}

// A 48 kHz stereo 24-bit WAV of quiet noise, written a block at a time.
void write_long_take(const std::filesystem::path& path, uint64_t frames) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    // Six bytes per frame: 2 channels × 3 bytes. An hour is 172,800,000 frames, or 1,036,800,000
    // bytes, which still fits the 32-bit header fields.
    uint64_t data_bytes = frames * 2 * 3;
    std::fwrite("RIFF", 1, 4, file);
    // The RIFF size counts everything after its own field: the 36 bytes of "WAVE", the fmt chunk
    // and the data header, plus the data.
    put32(static_cast<uint32_t>(36 + data_bytes));
    std::fwrite("WAVEfmt ", 1, 8, file);
    // PCM format 1, two channels, 48000 Hz, 288000 bytes a second, 6-byte frames, 24 bits per
    // sample.
    put32(16);
    put16(1);
    put16(2);
    put32(48000);
    put32(48000 * 6);
    put16(6);
    put16(24);
    std::fwrite("data", 1, 4, file);
    put32(static_cast<uint32_t>(data_bytes));
    // One block is one second of audio, so an hour takes 3600 writes and memory holds only one
    // block.
    std::vector<uint8_t> block(48000 * 6);
    uint32_t state = 1;
    for (uint64_t written = 0; written < data_bytes; written += block.size()) {
        for (size_t i = 0; i < block.size(); i += 3) {
            // This linear congruential step gives the same noise on every run. Its top 16 bits,
            // shifted down by 32768, span −32768 to 32767.
            state = state * 1664525u + 1013904223u;
            int32_t sample = static_cast<int32_t>(state >> 16) - 32768;  // about -42 dBFS at 24 bits
            // Little-endian 24-bit: low byte first, and the sign lands in the third byte through
            // the arithmetic shift.
            block[i] = static_cast<uint8_t>(sample);
            block[i + 1] = static_cast<uint8_t>(sample >> 8);
            block[i + 2] = static_cast<uint8_t>(sample >> 16);
        }
        // min trims the final block when the data is not a whole number of seconds. For the hour
        // it never trims.
        std::fwrite(block.data(), 1, std::min<uint64_t>(block.size(), data_bytes - written), file);
    }
    std::fclose(file);
}

TEST(TakeUpload, AnHourLongTakeUploadsInBoundedMemory) {
    Studio studio;
    auto wav = studio.dir / "hour.wav";
    write_long_take(wav, 48000ull * 3600);
    test::RecordingSink events;
    auto args = studio.args("7c2b6c1e-8d4a-4f5e-9c3b-1a2b3c4d5e6f", wav);
    args.duration_ms = 3600000;
    // Measures resident memory from here until stop(), so the WAV written above stays out of the
    // peak.
    test::ResidentPeak peak;
    auto opus = upload_take_opus(args, events);
    auto flac = upload_take_flac(args, events);
    peak.stop();
    ASSERT_TRUE(opus) << opus.error();
    ASSERT_TRUE(flac) << flac.error();
    EXPECT_EQ(studio.listed_take()["upload_status"], "ready");
    // 256ull << 20 is 256 MiB, far below the roughly one gigabyte of WAV, so an upload holding the
    // whole file would fail this check.
    EXPECT_LT(peak.peak() - peak.baseline(), 256ull << 20)
        << "resident memory grew by " << ((peak.peak() - peak.baseline()) >> 20) << " MiB";
}

}  // namespace
}  // namespace vorlane
