// The store's commands as scripts reach them: `vorlane-cli session` over a private folder.
#include <gtest/gtest.h>

#include "support/cli_session.hpp"
#include "support/wav_images.hpp"
#include "support/store_test.hpp"

namespace vorlane::test {
namespace {

// Builds one request line: an id the answer is matched by, the command name and its arguments.
Json request(int id, const char* command, Json args = Json::object()) {
    return {{"id", id}, {"cmd", command}, {"args", std::move(args)}};
}

// Finds an answer by id, not by position. Lines without an id read as -1, which no request uses. A
// missing answer fails the test and returns a static null Json that outlives the call.
const Json& answer(const SessionRun& run, int id) {
    for (const auto& line : run.lines) {
        if (line.value("id", -1) == id) return line;
    }
    static const Json none;
    ADD_FAILURE() << "no answer for request " << id;
    return none;
}

// The session's store is "Vorlane" in `home`, as the program finds it from its environment.
std::vector<std::string> config_home(const TempDir& home) { return {"XDG_CONFIG_HOME=" + home.path().string()}; }

TEST(StoreSession, EveryCommandWorksFromACommandSession) {
    TempDir home;
    TempDir work;
    auto root = work.path() / "Music";
    // A WAV file the user keeps elsewhere: the project gets a copy of it.
    auto recording = work.path() / "rec.wav";
    // 960 samples of 100 at 2 channels and 16 bits make 480 frames, a small valid recording
    // outside the project folder.
    write_bytes(recording, int_wav({.channels = 2, .sample_rate = 48000, .bits = 16}, std::vector<int32_t>(960, 100)));
    const std::string project = "3f0e3c1e-7d2b-4a57-9a0b-5c8f2b1d6e4f";
    Json take = {{"projectId", project},   {"takeId", "take-a"},  {"trackId", "7d1f3c2b-0a4e-4f6d-8b9c-1e2d3f4a5b6c"},
                 {"wavPath", recording},   {"startFrame", 96000}, {"durationFrames", 48000},
                 {"sampleRate", 48000},    {"projectName", "Live Set"}, {"trackName", "Drums"},
                 {"trackNumber", 1},       {"bpm", 120},          {"beatsPerBar", 4},
                 {"channels", 2},          {"peaks", {0.5, 0.25}}};
    // All fifteen requests go to one session, in an order that matters. The root is set before the
    // recording dir is asked for, the take is saved before it is listed, and it is removed at 11
    // before the load at 13.
    auto run = run_session(std::vector<Json>{
        request(1, "get_app_settings"),
        request(2, "set_project_root", {{"path", root.string()}}),
        request(3, "set_audio_device_prefs", {{"inputDevice", "Interface In"}, {"outputDevice", "Interface Out"}}),
        request(4, "pick_project_root"),
        request(5, "set_manifest_project_info",
                {{"projectId", project}, {"projectName", "Live Set"}, {"bpm", 120}, {"timeSig", "4/4"}, {"sampleRate", 48000}}),
        request(6, "get_recording_dir", {{"projectId", project}}),
        request(7, "save_local_take", take),
        request(8, "list_local_take_ids", {{"projectId", project}}),
        request(9, "save_view_state", {{"projectId", project}, {"viewState", {{"positionFrames", 4800}, {"countIn", true}}}}),
        request(10, "load_view_state", {{"projectId", project}}),
        request(11, "remove_local_take", {{"projectId", project}, {"takeId", "take-a"}}),
        request(12, "remove_local_takes_for_track", {{"projectId", project}, {"trackId", "nobody"}}),
        request(13, "load_local_takes", {{"projectId", project}}),
        request(14, "save_view_state", {{"projectId", project}, {"viewState", {{"clickVolume", "loud"}}}}),
        request(15, "get_recording_dir", {{"projectId", ".."}}),
    }, config_home(home));
    // Every request, the failing ones too, gets exactly one answer line.
    ASSERT_EQ(run.lines.size(), 15u) << run.err;

    // A fresh config home reads as all-null settings.
    EXPECT_EQ(answer(run, 1)["ok"].dump(),
              R"({"project_root":null,"input_device":null,"output_device":null,"talkback_device_id":null})");
    EXPECT_EQ(answer(run, 2)["ok"]["project_root"], root.string());
    EXPECT_EQ(answer(run, 3)["ok"]["input_device"], "Interface In");
    // Setting the device preferences keeps the project root set by request 2.
    EXPECT_EQ(answer(run, 3)["ok"]["project_root"], root.string());
    EXPECT_EQ(answer(run, 4)["ok"], nullptr) << "headless, the folder dialog is cancelled";
    EXPECT_EQ(answer(run, 5)["ok"], nullptr);
    // The recording folder is named after the project, with the space in "Live Set" turned into a
    // hyphen.
    EXPECT_EQ(answer(run, 6)["ok"], (root / "Live-Set").string());
    EXPECT_TRUE(fs::is_directory(root / "Live-Set"));
    // startFrame 96000 at 48000 Hz is 2 s. At 120 bpm a beat lasts 0.5 s, so that is 4 beats, one
    // full 4/4 bar, and the take starts on bar 2, beat 1: "B2.1".
    EXPECT_EQ(answer(run, 7)["ok"]["wav_path"], (root / "Live-Set" / "Drums" / "Live-Set_Drums_01_B2.1_T1.wav").string());
    EXPECT_EQ(answer(run, 8)["ok"], Json::array({"take-a"}));
    EXPECT_EQ(answer(run, 9)["ok"], nullptr);
    EXPECT_EQ(answer(run, 10)["ok"]["positionFrames"], 4800);
    EXPECT_EQ(answer(run, 10)["ok"]["countIn"], true);
    // The view state saved at 9 had no masterVolume, yet it loads as 0.707.
    EXPECT_EQ(answer(run, 10)["ok"]["masterVolume"], 0.707);
    EXPECT_EQ(answer(run, 11)["ok"], nullptr);
    EXPECT_EQ(answer(run, 12)["ok"], nullptr);
    // The only take was removed at 11, and removing another track's takes at 12 also succeeds, so
    // every list is empty.
    EXPECT_EQ(answer(run, 13)["ok"].dump(),
              R"({"takes":[],"missing":[],"failed":[],"recovered":[],"manifest_problems":[]})");
    // One field of the wrong type rejects the whole view state, with the field and the expected
    // type named.
    EXPECT_EQ(answer(run, 14)["error"],
              "invalid args `viewState` for command `save_view_state`: clickVolume: invalid type: string \"loud\", "
              "expected f64");
    // ".." is rejected as a project id, so the recording folder cannot lie outside the root.
    EXPECT_EQ(answer(run, 15)["error"], "invalid project_id: \"..\" is not a file name");

    // Removing a take drops it from the manifest but leaves its copied WAV on disk.
    EXPECT_TRUE(fs::exists(root / "Live-Set" / "Drums" / "Live-Set_Drums_01_B2.1_T1.wav")) << "removing keeps audio";
    EXPECT_TRUE(fs::exists(recording)) << "a file from outside the project is copied, not moved";
    EXPECT_NE(run.err.find("[session] saved take: Live-Set_Drums_01_B2.1_T1.wav\n"), std::string::npos) << run.err;
    // Both the settings and the project's manifest live under home/Vorlane.
    EXPECT_TRUE(fs::exists(home.path() / "Vorlane" / "settings.json"));
    EXPECT_TRUE(fs::exists(home.path() / "Vorlane" / (project + ".json")));
}

TEST(StoreSession, AFullDiskKeepsThePreviousSettingsAndManifest) {
    TempDir home;
    // The first session writes the settings and manifest that must survive the second.
    auto first = run_session(std::vector<Json>{
        request(1, "set_project_root", {{"path", "/music"}}),
        request(2, "set_manifest_project_info",
                {{"projectId", "p"}, {"projectName", "Kept"}, {"bpm", 90}, {"timeSig", "3/4"}, {"sampleRate", 44100}}),
    }, config_home(home));
    ASSERT_TRUE(answer(first, 1).contains("ok")) << first.err;
    ASSERT_TRUE(answer(first, 2).contains("ok")) << first.err;
    // Kept byte for byte, to compare after the failing writes.
    auto settings = read_text(home.path() / "Vorlane" / "settings.json");
    auto manifest = read_text(home.path() / "Vorlane" / "p.json");

    // No file may grow past 0 bytes: every write fails as it would on a full disk.
    auto full = run_session(std::vector<Json>{
                                request(1, "set_project_root", {{"path", "/elsewhere"}}),
                                request(2, "set_manifest_project_info",
                                        {{"projectId", "p"}, {"projectName", "Lost"}, {"bpm", 1}, {"timeSig", "1/4"}, {"sampleRate", 1}}),
                                request(3, "get_app_settings"),
                                request(4, "load_view_state", {{"projectId", "p"}}),
                            },
                            config_home(home), "trap '' XFSZ; ulimit -f 0;");
    // With the file size limit at 0, writes fail with "File too large". Ignoring SIGXFSZ lets each
    // write return that error instead of killing the session, so every request still gets its
    // answer.
    ASSERT_EQ(full.lines.size(), 4u) << full.err;
    EXPECT_EQ(answer(full, 1)["error"], "write settings: File too large");
    // The manifest write fails on its temporary file, so p.json is never touched, as the
    // comparison below confirms.
    EXPECT_EQ(answer(full, 2)["error"], "write tmp: File too large");
    // A failed settings save leaves the earlier root in effect within the same session.
    EXPECT_EQ(answer(full, 3)["ok"]["project_root"], "/music");
    // The old manifest still loads after the failed write.
    EXPECT_TRUE(answer(full, 4).contains("ok"));
    EXPECT_EQ(read_text(home.path() / "Vorlane" / "settings.json"), settings);
    EXPECT_EQ(read_text(home.path() / "Vorlane" / "p.json"), manifest);
}

}  // namespace
}  // namespace vorlane::test
