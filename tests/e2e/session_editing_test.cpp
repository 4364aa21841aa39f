// Shaping a session in the real window against the real project server: a file at another
// rate imported into a new track, tracks added, renamed and deleted, a loop region dragged on
// the ruler and a fader moved from the keyboard, both heard in the window's output; and a
// project opened and recorded in while the server is down, its take uploaded once it is back.
#include "e2e/screen_test.hpp"
#include "server/tests/server_fixtures.hpp"
#include "support/jack_capture.hpp"
#include "support/server_process.hpp"
#include "support/wait.hpp"
#include "support/wav_files.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace vorlane::e2e {
namespace {

using Press = WebDriverSession::PointerStep::Press;

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

class SessionEditing : public ScreenTest {
protected:
    void open_session(const std::string& project) {
        open(fmt::format("{}/projects/{}/session", kAppOrigin, project), "return document.readyState === 'complete'");
    }
    // The transport's clock ("m:ss.t") in seconds.
    double clock_seconds() {
        const auto text = js("return document.querySelector('[aria-label=Time]')?.textContent ?? ''").get<std::string>();
        const auto colon = text.find(':');
        if (colon == std::string::npos) return -1;
        return std::stod(text.substr(0, colon)) * 60 + std::stod(text.substr(colon + 1));
    }
    // The names of the project's tracks on the server.
    std::vector<std::string> server_tracks(const std::string& project, const std::string& token) {
        std::vector<std::string> names;
        for (const auto& track : api().get(fmt::format("/projects/{}/tracks", project), token).json()) {
            names.push_back(track.value("name", ""));
        }
        return names;
    }
    std::string track_id(const std::string& project, const std::string& token, const std::string& name) {
        for (const auto& track : api().get(fmt::format("/projects/{}/tracks", project), token).json()) {
            if (track.value("name", "") == name) return track.value("id", "");
        }
        return "";
    }
    Json server_takes(const std::string& project, const std::string& track, const std::string& token) {
        return api().get(test::takes_path(project, track), token).json();
    }
    // About `seconds` of the window's left output, once it plays.
    std::vector<float> window_output(double seconds) {
        std::vector<std::string> outputs;
        EXPECT_TRUE(test::wait_until([&] { return !(outputs = test::JackCapture::output_ports("Vorlane")).empty(); }, 10s));
        if (outputs.empty()) return {};
        auto capture = test::JackCapture::start({outputs[0]}, static_cast<int>(std::ceil(seconds)) + 1);
        EXPECT_TRUE(capture) << (capture ? "" : capture.error());
        if (!capture) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
        auto left = (*capture)->stop()[0];
        // The capture starts with the silence before its port was joined.
        const size_t skip = std::min(left.size(), size_t{4800});
        return {left.begin() + static_cast<std::ptrdiff_t>(skip), left.end()};
    }
    // A steady 441 Hz tone of `amplitude` on both channels, as a 16-bit WAV.
    static void write_tone(const std::filesystem::path& path, int rate, int seconds, float amplitude) {
        std::vector<float> samples(static_cast<size_t>(rate) * seconds * 2);
        for (size_t i = 0; i < samples.size() / 2; ++i) {
            samples[2 * i] = samples[2 * i + 1] = amplitude * static_cast<float>(std::sin(
                2 * std::numbers::pi * 441.0 * static_cast<double>(i) / static_cast<double>(rate)));
        }
        test::write_wav(path, samples, 2, rate, test::kPcm16Wav);
    }
    // Opens the project's session and presses "Import Audio" once it can be, the file
    // dialog answering `file`.
    void import_into_session(const std::string& project, const std::filesystem::path& file) {
        open_session(project);
        ASSERT_TRUE(harness().wait_for("return [...document.querySelectorAll('button')]"
                                       ".some((b) => b.textContent === 'Import Audio' && !b.disabled)",
                                       30s))
            << harness().log();
        harness().answer_dialogs(file.string());
        press("Import Audio");
    }
    bool offline_tag_shown() {
        return js("return [...document.querySelectorAll('[role=status] span')].some((e) => e.textContent === 'Offline')")
            .get<bool>();
    }
};

TEST_F(SessionEditing, ImportAddRenameDeleteLoopAndFader) {
    test::Person ada = test::sign_up(api(), "ada@example.test", "Ada Quill");
    const std::string project = test::create_project(api(), ada, "Arrangement");
    ASSERT_FALSE(project.empty());

    // Twenty seconds of a steady half-scale tone, recorded at 44.1 kHz.
    test::TempDir files;
    const auto tone = files.path() / "Organ Take.wav";
    write_tone(tone, 44100, 20, 0.5f);

    sign_in("ada@example.test");
    // The file is picked, the rate question asked and accepted.
    ASSERT_NO_FATAL_FAILURE(import_into_session(project, tone));
    std::string question;
    ASSERT_TRUE(test::wait_until([&] {
        auto text = harness().session().alert_text();
        if (text) question = *text;
        return text.has_value();
    }, 10s)) << harness().log();
    EXPECT_NE(question.find("This file is 44100Hz but the project is 48000Hz. Would you like to convert it to 48000Hz?"),
              std::string::npos)
        << question;
    ASSERT_TRUE(harness().session().accept_alert());
    wait_text("Organ Take", 30s);
    step("imported");

    // The track is the server's, named after the file; its take, uploaded, is the window's
    // file at the project's rate and the tone's whole length.
    EXPECT_EQ(server_tracks(project, ada.token), std::vector<std::string>{"Organ Take"});
    const std::string organ = track_id(project, ada.token, "Organ Take");
    ASSERT_TRUE(test::wait_until([&] { return server_takes(project, organ, ada.token).size() == 1; }, 60s))
        << harness().log();
    const std::string take = server_takes(project, organ, ada.token)[0].value("id", "");
    auto copy = window_take(project, take);
    ASSERT_TRUE(copy) << "the imported take is in the window's manifest";
    const auto stored = test::read_wav(copy->first);
    EXPECT_EQ(stored.rate, 48000);
    EXPECT_EQ(stored.samples.size() / stored.channels, size_t{48000 * 20});

    // A loop region dragged with Alt held over the second tenth of the first view
    // (16 bars of 4/4 at 120 BPM: 32 s), then switched on.
    auto ruler = harness().session().find_element("canvas[aria-label='Timeline ruler']");
    ASSERT_TRUE(ruler) << ruler.error();
    const int width = js("return Math.round(document.querySelector(\"canvas[aria-label='Timeline ruler']\")"
                         ".getBoundingClientRect().width)")
                          .get<int>();
    const int from = -width / 2 + width / 10;
    const int to = -width / 2 + width / 5;
    ASSERT_TRUE(harness().session().pointer(
        *ruler, {{Press::None, from, 0}, {Press::Down, from, 0}, {Press::None, (from + to) / 2, 0}, {Press::Up, to, 0}},
        kAltKey));
    press("Loop");
    step("loop-region");

    // Playing, the tone is heard at the track's unity gain (through the master's 0.707);
    // twenty steps down the fader, from the keyboard, it is heard at the fader's gain.
    press("Play");
    const double unity = rms(window_output(1.0));
    EXPECT_NEAR(unity, 0.5 / std::numbers::sqrt2 * 0.707, 0.02) << "the tone plays";
    press("Mixer");
    ASSERT_TRUE(ui().control("Volume Organ Take"));
    js("document.querySelector('[role=slider][aria-label=\"Volume Organ Take\"]').focus()");
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(harness().session().press_keys(kArrowDownKey));
    const double slider = js("return Number(document.querySelector('[role=slider][aria-label=\"Volume Organ Take\"]')"
                             ".getAttribute('aria-valuenow'))")
                              .get<double>();
    EXPECT_NEAR(slider, 70.71 - 20, 0.5);
    std::this_thread::sleep_for(200ms);
    const double lowered = rms(window_output(1.0));
    const double gain = (slider / 100) * (slider / 100) * 2;
    EXPECT_NEAR(lowered / unity, gain, 0.03) << "the engine plays at the fader's gain";
    step("fader");

    // Some seconds in, the playhead has come round the loop more than once and stays in it.
    std::this_thread::sleep_for(5s);
    for (int i = 0; i < 12; ++i) {
        const double at = clock_seconds();
        EXPECT_GE(at, 2.9);
        EXPECT_LE(at, 6.6) << "the engine loops the region dragged on the ruler";
        std::this_thread::sleep_for(250ms);
    }
    press("Pause");

    // A track added, renamed from the keyboard, and deleted by its owner.
    press("+ Add Track");
    wait_text("Track 2");
    ASSERT_TRUE(test::wait_until([&] { return server_tracks(project, ada.token).size() == 2; }, 10s));
    auto name = ui().control("Track 2");
    ASSERT_TRUE(name) << name.error();
    js("document.querySelector('[data-e2e-target]').focus()");  // the control just found
    ASSERT_TRUE(harness().session().press_keys(kF2Key));
    ASSERT_TRUE(harness().session().press_keys(std::string("Keys") + kEnterKey));
    ASSERT_TRUE(test::wait_until([&] { return server_tracks(project, ada.token).back() == "Keys"; }, 10s))
        << fmt::format("{}", fmt::join(server_tracks(project, ada.token), ", "));
    // The context menu from the keyboard, on the track's name.
    ASSERT_TRUE(ui().control("Keys"));
    js("document.querySelector('[data-e2e-target]').focus()");
    ASSERT_TRUE(harness().session().press_keys(std::string(kShiftKey) + kF10Key, true));
    step("delete-question");
    press("Yes");
    ASSERT_TRUE(test::wait_until([&] { return server_tracks(project, ada.token).size() == 1; }, 10s));
    ASSERT_TRUE(harness().wait_for("return !document.querySelector(\"[role=group][aria-label='Track Keys']\")", 10s));
    step("deleted");
}

// The mix leaves the window as a file of the project's length, and with the output patched
// to the input (JACK's loopback device) the latency is calibrated from the session's audio
// settings.
TEST_F(SessionEditing, TheMixIsExportedAndTheLatencyCalibratedFromTheWindow) {
    test::Person ada = test::sign_up(api(), "ada@example.test", "Ada Quill");
    const std::string project = test::create_project(api(), ada, "Demo");
    ASSERT_FALSE(project.empty());
    test::TempDir files;
    const auto tone = files.path() / "Hum.wav";
    write_tone(tone, 48000, 2, 0.25f);

    sign_in("ada@example.test");
    ASSERT_NO_FATAL_FAILURE(import_into_session(project, tone));
    wait_text("Hum", 30s);

    const auto mix = files.path() / "Demo mix.wav";
    harness().answer_dialogs(mix.string());
    press("Export mix");
    press("Export...");
    wait_text("Exported to " + mix.string(), 30s);
    step("mix-exported");
    const auto rendered = test::read_wav(mix);
    EXPECT_EQ(rendered.rate, 48000);
    ASSERT_EQ(rendered.channels, 2);
    EXPECT_EQ(rendered.samples.size(), size_t{48000 * 2 * 2}) << "the project's length, both channels";
    EXPECT_GT(rms(rendered.samples), 0.05) << "the tone is in the mix";
    press("Close");

    // Both directions on the loopback device, then the calibration.
    press("Audio settings");
    for (int group = 0; group < 2; ++group) {
        ASSERT_TRUE(harness().wait_for(fmt::format(
            "const radios = [...document.querySelectorAll('[role=radiogroup]')][{}]?.querySelectorAll('[role=radio]') ?? [];"
            "const pick = [...radios].find((r) => r.textContent.includes('loopback'));"
            "if (!pick) return false; if (pick.getAttribute('aria-checked') !== 'true') pick.click(); return true;",
            group), 10s)) << "no loopback device in list " << group;
    }
    ASSERT_TRUE(harness().wait_for("return [...document.querySelectorAll('[role=radio][aria-checked=true]')]"
                                   ".filter((r) => r.textContent.includes('loopback')).length === 2",
                                   10s));
    press("Calibrate latency");
    wait_text("Round trip", 30s);
    step("calibrated");
    const auto shown = js("return document.querySelector('[role=dialog] [role=status]')?.textContent ?? ''").get<std::string>();
    EXPECT_NE(shown.find("confidence"), std::string::npos) << shown;
}

// The audio server quits under the playing window and comes back: the window says why the
// sound stopped, and Play plays again on the server that runs then.
TEST_F(SessionEditing, PlayReachesTheAudioServerAgainAfterItQuitAndCameBack) {
    test::Person ada = test::sign_up(api(), "ada@example.test", "Ada Quill");
    const std::string project = test::create_project(api(), ada, "Demo");
    ASSERT_FALSE(project.empty());
    test::TempDir files;
    const auto tone = files.path() / "Hum.wav";
    write_tone(tone, 48000, 30, 0.5f);

    sign_in("ada@example.test");
    ASSERT_NO_FATAL_FAILURE(import_into_session(project, tone));
    wait_text("Hum", 30s);
    press("Play");
    EXPECT_GT(rms(window_output(0.5)), 0.2) << "the tone plays";

    harness().stop_jack();
    wait_text("Audio device error");
    wait_text("stream error: the JACK server quit");
    // Told once, though it stopped the input with the output.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(js("return document.querySelectorAll('[aria-label=Notices] li').length").get<int>(), 1);
    // On top of the lanes, where the musician sees it.
    EXPECT_TRUE(js("const notice = document.querySelector('[aria-label=Notices] li');"
                   "const box = notice.getBoundingClientRect();"
                   "return notice.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));")
                    .get<bool>());
    ASSERT_TRUE(ui().control("Play")) << "the transport does not show it stopped";
    step("server-quit");

    ASSERT_TRUE(harness().start_jack());
    press("Play");
    EXPECT_GT(rms(window_output(1.0)), 0.2) << "the tone plays on the server that came back";
    ASSERT_TRUE(ui().control("Pause"));
    step("playing-again");
    press("Pause");
}

TEST_F(SessionEditing, AProjectOpenedBeforeRecordsWithoutTheServerAndUploadsWhenItIsBack) {
    test::Person ada = test::sign_up(api(), "ada@example.test", "Ada Quill");
    const std::string project = test::create_project(api(), ada, "Night Train");
    const std::string track =
        api().post(fmt::format("/projects/{}/tracks", project), {{"name", "Vox"}}, ada.token).json().value("id", "");
    ASSERT_FALSE(project.empty() || track.empty());

    sign_in("ada@example.test");
    open_session(project);
    wait_text("Vox", 30s);
    open(std::string(kAppOrigin) + "/projects", "return document.readyState === 'complete'");
    wait_text("Night Train");

    // The server goes down, and the application starts again without it.
    ASSERT_EQ(harness().server()->stop(), 0);
    open(std::string(kAppOrigin) + "/projects", "return document.readyState === 'complete'");
    wait_text("The server cannot be reached", 30s);
    step("offline-dashboard");
    open(fmt::format("{}/projects/{}", kAppOrigin, project), "return document.readyState === 'complete'");
    wait_text("as this computer last saw it");
    press("Open Session");
    wait_text("Vox", 30s);
    ASSERT_TRUE(test::wait_until([&] { return offline_tag_shown(); }, 10s));

    press("Arm Vox");
    press("Record");
    ASSERT_TRUE(test::wait_until([&] { return js("return !!document.querySelector('button[title=\"Stop Recording\"]')").get<bool>(); }, 10s));
    std::this_thread::sleep_for(2s);
    press("Stop Recording");
    wait_text("Uploading (1)");
    step("recorded-offline");

    // Back: the take goes up by itself, and once the channel connects the screen is online.
    harness().server()->start();
    ASSERT_TRUE(test::wait_until([&] { return server_takes(project, track, ada.token).size() == 1; }, 60s))
        << harness().log();
    const std::string take = server_takes(project, track, ada.token)[0].value("id", "");
    EXPECT_TRUE(window_take(project, take)) << "the take is the one recorded in the window";
    if (js("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Reconnect')").get<bool>()) {
        press("Reconnect");
    }
    EXPECT_TRUE(test::wait_until([&] { return !offline_tag_shown(); }, 40s));
    step("online-again");
}

}  // namespace
}  // namespace vorlane::e2e
