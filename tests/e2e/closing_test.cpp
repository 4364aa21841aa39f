// Closing the window keeps what was recorded: a running take is stopped (by the page when it
// can, by the window otherwise) and its file is complete on disk; with a transfer still
// running the window asks first and stays when the answer is no.
#include "e2e/app_test.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "support/wait.hpp"
#include "support/wav_files.hpp"

namespace vorlane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kProject = "3f0e3c1e-7d2b-4a57-9a0b-5c8f2b1d6e4f";
constexpr const char* kTrack = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// The RIFF size a finished WAV writer puts in its header: the file's size less 8. A take cut
// off before it was closed still shows the placeholder written when it began.
uint32_t riff_size(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    unsigned char header[8] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    return header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
}

std::vector<std::filesystem::path> wavs_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".wav") found.push_back(entry.path());
    }
    return found;
}

class Closing : public AppTest {
protected:
    // Starts a take on the JACK dummy device; the folder its file goes to.
    std::filesystem::path start_take() {
        EXPECT_EQ(invoke("init_audio_engine", {{"sampleRate", 48000}}), (Json{{"ok", nullptr}}));
        EXPECT_EQ(invoke("arm_track", {{"trackId", kTrack}}), (Json{{"ok", nullptr}}));
        Json started = invoke("start_recording", {{"projectId", kProject}});
        EXPECT_TRUE(started.contains("ok")) << started.dump();
        Json folder = invoke("get_recording_dir", {{"projectId", kProject}});
        EXPECT_TRUE(folder.contains("ok")) << folder.dump();
        return folder.value("ok", "");
    }

    bool app_ended(std::chrono::seconds patience) {
        return test::wait_until([&] { return harness().processes_of(VORLANE_APP_PATH).empty(); }, patience);
    }

    // The take's file, complete: one WAV with its final header and about as long as it ran.
    void expect_complete_take(const std::filesystem::path& folder, double at_least_seconds) {
        auto wavs = wavs_in(folder);
        ASSERT_EQ(wavs.size(), 1u) << folder;
        EXPECT_EQ(riff_size(wavs[0]), std::filesystem::file_size(wavs[0]) - 8) << wavs[0];
        auto wav = test::read_wav(wavs[0]);
        EXPECT_EQ(wav.rate, 48000u);
        EXPECT_GE(static_cast<double>(wav.frames()), at_least_seconds * 48000) << wavs[0];
    }
};

TEST_F(Closing, ARunningTakeIsStoppedAndItsFileCompleted) {
    open_bridge_page();
    const auto folder = start_take();
    std::this_thread::sleep_for(1500ms);
    step("recording");
    (void)session().close_window();
    ASSERT_TRUE(app_ended(30s)) << harness().log();
    EXPECT_NE(harness().log().find("[shell] stopped the recording before closing"), std::string::npos)
        << harness().log();
    expect_complete_take(folder, 1.0);
}

TEST_F(Closing, EndingTheSessionWithASignalCompletesTheTakeToo) {
    open_bridge_page();
    const auto folder = start_take();
    std::this_thread::sleep_for(1500ms);
    const auto app = harness().processes_of(VORLANE_APP_PATH);
    ASSERT_EQ(app.size(), 1u);
    ASSERT_EQ(kill(app[0], SIGTERM), 0);  // what a logout sends
    ASSERT_TRUE(app_ended(30s)) << harness().log();
    expect_complete_take(folder, 1.0);
}

TEST_F(Closing, ThePageFinishesItsTakeBeforeTheWindowCloses) {
    open_bridge_page();
    js("window.vorlaneTest.installBeforeQuit([['stop_recording', {}]])");
    const auto folder = start_take();
    std::this_thread::sleep_for(1500ms);
    (void)session().close_window();
    ASSERT_TRUE(app_ended(30s)) << harness().log();
    const std::string log = harness().log();
    EXPECT_NE(log.find("[bridge-test] before quit: stop_recording {\"ok\":{\"take_id\""), std::string::npos) << log;
    // The page stopped it, so the window found nothing left to stop.
    EXPECT_EQ(log.find("[shell] stopped the recording"), std::string::npos) << log;
    expect_complete_take(folder, 1.0);
}

TEST_F(Closing, ATransferInFlightIsNotCutShortWithoutAsking) {
    // A server that takes the connection and never answers keeps a download in flight.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string silent_url = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));

    // The page closes the window itself, as a user's close would; a page may close only a
    // window whose history it has not added to, so the bridge page replaces the first one.
    js("location.replace(arguments[0])", Json::array({std::string(kBridgePage)}));
    wait_for("return window.vorlaneTest !== undefined");
    js("window.vorlaneTest.invoke('download_single_take', arguments[0]).then((r) => { window.downloadEnded = r; });",
       Json::array({{{"projectId", kProject}, {"takeId", "9b2f4c1e-0a7d-4e3b-8c5f-1d2e3f4a5b6c"},
                     {"trackId", kTrack}, {"apiUrl", silent_url}, {"authToken", "token"}}}));
    std::this_thread::sleep_for(500ms);

    harness().answer_dialogs(std::nullopt);  // "Keep Working"
    js("window.close()");
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(harness().processes_of(VORLANE_APP_PATH).size(), 1u) << harness().log();
    EXPECT_EQ(js("return window.downloadEnded === undefined"), true);
    step("kept-working");

    harness().answer_dialogs("quit");
    js("window.close()");
    EXPECT_TRUE(app_ended(20s)) << harness().log();
    close(silent);
}

}  // namespace
}  // namespace vorlane::e2e
