/*
 * Tests the session store's commands end to end by sending them through `call` with JSON arguments
 * and then checking the answers, the files on disk, captured stderr and the manifest that
 * `store()` reads back. The fixture's helpers write a recording into the project's default folder,
 * build a full `save_local_take` request and capture the log of one call. The tests cover how
 * takes are placed, named and numbered and how the manifest follows; how `load_local_takes`
 * reports missing, failed and recovered takes; and listing, removal, view state, project info,
 * folder choice and refused project ids. Tests that need the engine first set
 * `state_.make_backend` to a `ManualBackend` factory and then send `init_audio_engine`.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "audio/codec/wav.hpp"
#include "support/manual_backend.hpp"
#include "support/store_test.hpp"
#include "support/wav_images.hpp"

namespace vorlane::test {
namespace {

// Its first eight characters reappear as the folder suffix "Song (9a8b7c6d)" when a folder of the
// project's name already exists.
constexpr const char* kProject = "9a8b7c6d-1111-4222-8333-444455556666";
// Serves as the default `trackId`; the engine tests load takes on it, while a track id such as
// "not-a-uuid" fails with "invalid track_id".
constexpr const char* kTrack = "0b7e9d2c-5555-4666-8777-888899990000";

// The commands read and write below `config()` and `scratch()`, which come from `StoreTest`, so
// each test starts with no manifest and no project root.
class SessionStoreTest : public StoreTest {
protected:
    // Dereferences the parse result without a check, so `kProject` must always parse.
    ProjectId project = *ProjectId::parse(kProject);
    // Without a project root or a fixed `project_dir`, recordings go to
    // `config()/recordings/<id>`, as RecordingFolderRules also shows for the id "abc".
    fs::path default_project_dir() const { return config() / "recordings" / kProject; }

    // A recording as the recorder leaves it in the project's folder, with content to recognise it by.
    fs::path recording(const std::string& name, const std::string& content = "RIFF take audio") {
        // The default content is text rather than a real WAV. That is enough here because a file
        // inside the recording folder is moved as it is, while a file from elsewhere must be a WAV
        // to be copied.
        auto path = default_project_dir() / name;
        write_text(path, content);
        return path;
    }

    // The defaults give the name "My-Song_Lead-Vox_03_B6.1_T1.wav". At 48000 Hz, 480000 frames are
    // 10 s, which is 20 beats at 120 bpm. In 4/4 that is 5 full bars, so the take sits at bar 6,
    // beat 1. The track number 3 is written as "03".
    static Json take_args(const fs::path& wav, Json overrides = Json::object()) {
        Json args = {{"projectId", kProject},
                     {"takeId", "take-1"},
                     {"trackId", kTrack},
                     {"wavPath", wav.string()},
                     {"startFrame", 480000},
                     {"durationFrames", 96000},
                     {"sampleRate", 48000},
                     {"projectName", "My Song"},
                     {"trackName", "Lead Vox"},
                     {"trackNumber", 3},
                     {"bpm", 120},
                     {"beatsPerBar", 4},
                     {"channels", 2},
                     {"peaks", {0.5, 0.25}},
                     {"peaksL", {0.5}},
                     {"peaksR", {0.25}}};
        // `update` replaces whole top-level keys, so an override such as `{"startFrame", 0}` swaps
        // only that value and leaves the rest of the request as it is.
        args.update(overrides);
        return args;
    }

    // A failed save is only an EXPECT, so the test goes on and gets a null Json to work with
    // instead of throwing from `value()`.
    Json save(const Json& args) {
        auto answer = call("save_local_take", args);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(Json());
    }

    // `CaptureStderr` and `GetCapturedStderr` must come in pairs, so the log holds exactly what
    // this one command printed.
    std::pair<CommandResult, std::string> call_logged(std::string_view command, const Json& args) {
        testing::internal::CaptureStderr();
        auto answer = call(command, args);
        return {answer, testing::internal::GetCapturedStderr()};
    }
};

// The recording starts in the project folder, so it is moved rather than copied, and its old path
// must disappear.
TEST_F(SessionStoreTest, SaveLocalTakeMovesTheRecordingIntoItsTrackFolder) {
    auto wav = recording("rec-1.wav");
    auto [answer, log] = call_logged("save_local_take", take_args(wav));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto destination = default_project_dir() / "Lead-Vox" / "My-Song_Lead-Vox_03_B6.1_T1.wav";
    // `duration_ms` is derived as 96000 frames / 48000 Hz = 2 s = 2000 ms. The other fields echo
    // the request in snake_case.
    const Json expected = {{"take_id", "take-1"},
                           {"track_id", kTrack},
                           {"wav_path", destination.string()},
                           {"start_frame", 480000},
                           {"duration_frames", 96000},
                           {"duration_ms", 2000},
                           {"sample_rate", 48000},
                           {"peaks", {0.5, 0.25}},
                           {"peaks_l", {0.5}},
                           {"peaks_r", {0.25}},
                           {"channels", 2}};
    // Comparing the dumps checks the key order of the answer as well as its values.
    EXPECT_EQ(answer->dump(), expected.dump());
    EXPECT_EQ(read_text(destination), "RIFF take audio");
    EXPECT_FALSE(fs::exists(wav));
    // The counts in the first log line are taken before the save adds its entry, so both are 0 and
    // the take number is 1.
    EXPECT_EQ(log, fmt::format("[session] save_local_take: track_id={} track_name=Lead Vox take_number=1 (total "
                               "takes in manifest: 0, for this track: 0)\n"
                               "[session] saved take: My-Song_Lead-Vox_03_B6.1_T1.wav\n",
                               kTrack));

    // The save also fills the project's settings: `beatsPerBar` 4 becomes the time signature
    // "4/4".
    auto m = store().load_manifest(project);
    ASSERT_EQ(m.takes.size(), 1u);
    EXPECT_EQ(to_json(m.takes[0]), *answer);
    EXPECT_EQ(m.project_name, "My Song");
    EXPECT_EQ(m.bpm, 120u);
    EXPECT_EQ(m.time_sig, "4/4");
    EXPECT_EQ(m.sample_rate, 48000u);
}

// The second save repeats the same take id with the already placed file. The existing entry for
// take-1 counts, so the file is renamed to T2 and the manifest keeps a single entry for that take.
TEST_F(SessionStoreTest, ResavingATakeReplacesItsEntryUnderTheNextNumber) {
    auto first = save(take_args(recording("rec.wav")));
    // The placed path is sent back as the new source.
    auto second = save(take_args(first["wav_path"].get<std::string>()));
    auto renamed = default_project_dir() / "Lead-Vox" / "My-Song_Lead-Vox_03_B6.1_T2.wav";
    EXPECT_EQ(second["wav_path"], renamed.string());
    EXPECT_FALSE(fs::exists(first["wav_path"].get<std::string>()));
    EXPECT_EQ(read_text(renamed), "RIFF take audio");
    auto m = store().load_manifest(project);
    ASSERT_EQ(m.takes.size(), 1u);
    EXPECT_EQ(m.takes[0].wav_path, renamed.string());

    // Another take of the same track counts both entries of the track.
    auto other = save(take_args(recording("rec-2.wav"), {{"takeId", "take-2"}, {"startFrame", 0}}));
    // The start frame 0 gives B1.1, and the entry for take-1 on the same track makes this take
    // number 2.
    EXPECT_EQ(fs::path(other["wav_path"].get<std::string>()).filename(), "My-Song_Lead-Vox_03_B1.1_T2.wav");
}

// The cases run in order on one manifest. The empty name and the zero values of the second case
// leave the first case's values in place. The third case changes only the bar length, so the name,
// tempo and rate go back to the defaults of `take_args`.
TEST_F(SessionStoreTest, ProjectSettingsChangeOnlyWithValuesThatSaySomething) {
    struct Case {
        Json overrides;
        std::string name;
        uint32_t bpm;
        std::string time_sig;
        uint32_t sample_rate;
    };
    const Case cases[] = {
        {{{"projectName", "Tune"}, {"bpm", 90}, {"beatsPerBar", 3}, {"sampleRate", 44100}}, "Tune", 90, "3/4", 44100},
        {{{"projectName", ""}, {"bpm", 0}, {"beatsPerBar", 0}, {"sampleRate", 0}}, "Tune", 90, "3/4", 44100},
        {{{"beatsPerBar", 7}}, "My Song", 120, "7/4", 48000},
    };
    for (const auto& c : cases) {
        // This path does not exist, so nothing moves and only the manifest changes.
        save(take_args("/nowhere/take.wav", c.overrides));
        auto m = store().load_manifest(project);
        EXPECT_EQ(m.project_name, c.name);
        EXPECT_EQ(m.bpm, c.bpm);
        EXPECT_EQ(m.time_sig, c.time_sig);
        EXPECT_EQ(m.sample_rate, c.sample_rate);
    }
}

// The milliseconds are frames * 1000 / rate, rounded down. For example, 1 frame at 3 Hz gives 333
// ms, 47 frames at 48000 Hz give 0 ms, and 132344 frames at 44100 Hz give 3000 ms. A rate of 0
// answers 0, and UINT64_MAX frames at 1 Hz stay at UINT64_MAX instead of wrapping.
TEST_F(SessionStoreTest, DurationInMillisecondsIsTruncatedAndSaturates) {
    struct Case {
        uint64_t frames;
        uint32_t rate;
        uint64_t ms;
    };
    const Case cases[] = {
        {48000, 48000, 1000}, {1, 3, 333}, {47, 48000, 0}, {44100 * 3 + 44, 44100, 3000}, {100, 0, 0}, {UINT64_MAX, 1, UINT64_MAX},
    };
    for (const auto& c : cases) {
        auto take = save(take_args("/nowhere/take.wav", {{"durationFrames", c.frames}, {"sampleRate", c.rate}}));
        EXPECT_EQ(take["duration_ms"], c.ms) << c.frames << " frames at " << c.rate;
        EXPECT_EQ(take["duration_frames"], c.frames);
    }
}

// A script saves takes before it sets the project's name: the first placed file fixes the
// folder, so the name the save brings does not move the project's later takes elsewhere.
TEST_F(SessionStoreTest, TakesSavedBeforeTheProjectInfoStayInOneFolder) {
    // With a root set and no project name yet, the folder is named after the project id, and the
    // first save fixes it there.
    auto root = scratch() / "Music";
    ASSERT_TRUE(call("set_project_root", {{"path", root.string()}}));
    for (const char* id : {"first", "second"}) {
        auto folder = call("get_recording_dir", {{"projectId", kProject}});
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(folder->get<std::string>(), (root / kProject).string());
        auto wav = fs::path(folder->get<std::string>()) / fmt::format("{}.wav", id);
        write_text(wav, "RIFF take audio");
        // Different start frames give the two takes distinct file names, B1.1 and B2.1.
        save(take_args(wav, {{"takeId", id}, {"startFrame", id[0] == 'f' ? 0 : 96000}}));
    }
    // The save brought the name "My Song", yet `project_dir` stays on the id folder that was fixed
    // first.
    EXPECT_EQ(store().load_manifest(project).project_dir, (root / kProject).string());
    EXPECT_EQ(*call("list_local_take_ids", {{"projectId", kProject}}), Json::array({"first", "second"}));
}

// A crash after the record's save and before the move, or a retry of a save whose answer was
// lost: the same request, or the next load, finishes the move, and no recording is left behind.
TEST_F(SessionStoreTest, ASaveCutShortIsFinishedByItsRetryOrTheNextLoad) {
    // This is where a save of `take_args` on a fresh manifest would place the recording.
    auto placed = default_project_dir() / "Lead-Vox" / "My-Song_Lead-Vox_03_B6.1_T1.wav";
    // Reproduces the state between the manifest save and the move. The entry already names
    // `placed` and keeps its source in `moved_from`, and the track folder exists but the file has
    // not arrived.
    auto cut_short = [&](const fs::path& wav) {
        LocalTake take;
        take.take_id = "take-1";
        take.track_id = kTrack;
        take.wav_path = placed.string();
        take.start_frame = 480000;
        take.peaks = {0.5f, 0.25f};
        take.moved_from = wav.string();
        ASSERT_TRUE(store().with_manifest(project, std::vector{take}));
        fs::create_directories(placed.parent_path());
    };

    auto wav = recording("rec.wav");
    cut_short(wav);
    // The retry sees the pending entry and completes the move instead of choosing a new name such
    // as T2.
    auto retried = save(take_args(wav));
    EXPECT_EQ(retried["wav_path"], placed.string());
    EXPECT_EQ(read_text(placed), "RIFF take audio");
    EXPECT_FALSE(fs::exists(wav));
    // Once the move is done, `moved_from` is no longer written to the manifest file.
    EXPECT_EQ(read_text(store().manifest_path(project)).find("moved_from"), std::string::npos);

    // Its answer lost, the same save is asked again after the recording has moved.
    auto again = save(take_args(wav));
    EXPECT_EQ(again, retried);
    ASSERT_EQ(store().load_manifest(project).takes.size(), 1u);
    EXPECT_EQ(store().load_manifest(project).takes[0].wav_path, placed.string());

    fs::remove(placed);
    wav = recording("rec.wav");
    cut_short(wav);
    // The captured stderr is thrown away; it only keeps the test output quiet.
    testing::internal::CaptureStderr();
    auto loaded = call("load_local_takes", {{"projectId", kProject}});
    testing::internal::GetCapturedStderr();
    // The command fails for lack of an engine, but only after it has already completed the pending
    // move.
    ASSERT_FALSE(loaded.has_value()) << "the take is there to load, and no engine runs";
    EXPECT_EQ(read_text(placed), "RIFF take audio");
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_EQ(store().load_manifest(project).takes.at(0).moved_from, std::nullopt);
}

// The existing file has no manifest entry, so only its presence on disk pushes the new take to T2.
TEST_F(SessionStoreTest, AFileAlreadyAtTheDestinationIsNeverOverwritten) {
    // A take removed from the manifest keeps its audio, and its name may come round again.
    auto taken = default_project_dir() / "Lead-Vox" / "My-Song_Lead-Vox_03_B6.1_T1.wav";
    write_text(taken, "an earlier take");
    auto take = save(take_args(recording("rec.wav")));
    auto placed = default_project_dir() / "Lead-Vox" / "My-Song_Lead-Vox_03_B6.1_T2.wav";
    EXPECT_EQ(take["wav_path"], placed.string());
    EXPECT_EQ(read_text(taken), "an earlier take");
    EXPECT_EQ(read_text(placed), "RIFF take audio");
}

// Only the recording folder's own files move; a file the user keeps elsewhere (here on another
// file system when /dev/shm is one) is copied whole, and only when it is a WAV file.
TEST_F(SessionStoreTest, AFileFromElsewhereIsCopiedWhenItIsAWavAndRefusedOtherwise) {
    // Checks whether /dev/shm is writable and lies on a different device from the scratch folder.
    // If it is not, the folder is placed under scratch instead. That folder is still outside the
    // recording folder, so a copy is expected either way.
    struct stat shm {}, tmp {};
    bool other_fs = ::stat("/dev/shm", &shm) == 0 && ::stat(scratch().c_str(), &tmp) == 0 &&
                    shm.st_dev != tmp.st_dev && ::access("/dev/shm", W_OK) == 0;
    // Its own directory is not used; only its unique file name is borrowed for the folder under
    // /dev/shm.
    TempDir other_fs_root;  // only to get a unique name
    auto folder = other_fs ? fs::path("/dev/shm") / other_fs_root.path().filename() : scratch() / "elsewhere";
    auto source = folder / "kept.wav";
    fs::create_directories(folder);
    auto audio = test::int_wav({.channels = 1, .sample_rate = 48000, .bits = 24}, std::vector<int32_t>(300000, -77));
    test::write_bytes(source, audio);
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    auto take = save(take_args(source));
    fs::path placed = take["wav_path"].get<std::string>();
    EXPECT_EQ(placed, default_project_dir() / "Lead-Vox" / "My-Song_Lead-Vox_03_B6.1_T1.wav");
    EXPECT_EQ(read_text(placed), std::string(audio.begin(), audio.end()));
    EXPECT_EQ(read_text(source), std::string(audio.begin(), audio.end())) << "the user's file stays where it was";
    EXPECT_EQ(fs::status(placed).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Both files hold text, so "take.wav" is refused just like "notes.txt".
    const std::string not_wav[] = {"notes.txt", "take.wav"};  // by content, whatever the name
    for (const auto& name : not_wav) {
        write_text(folder / name, "a text the user keeps");
        auto answer = call("save_local_take", take_args(folder / name, {{"takeId", name}}));
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_TRUE(answer.error().starts_with("load WAV metadata: ")) << answer.error();
        // A refused file is left untouched where the user keeps it.
        EXPECT_EQ(read_text(folder / name), "a text the user keeps");
    }
    EXPECT_EQ(store().load_manifest(project).takes.size(), 1u);
    // Removed by hand because a folder under /dev/shm lies outside the scratch area.
    fs::remove_all(folder);
}

// A source that does not exist is stored under its own path, and nothing is moved.
TEST_F(SessionStoreTest, ARecordingThatIsNotThereOrAlreadyInPlaceKeepsItsPath) {
    auto missing = save(take_args("/nowhere/rec.wav"));
    EXPECT_EQ(missing["wav_path"], "/nowhere/rec.wav");

    // After the first save, this track already has one entry, so T2 is exactly the destination a
    // save would pick. Because the source is already there, it keeps its path and content and is
    // not renamed to T3.
    auto in_place = default_project_dir() / "Lead-Vox" / "My-Song_Lead-Vox_03_B6.1_T2.wav";
    write_text(in_place, "audio");
    auto kept = save(take_args(in_place, {{"takeId", "take-2"}}));
    EXPECT_EQ(kept["wav_path"], in_place.string());
    EXPECT_EQ(read_text(in_place), "audio");
}

// "///" sanitizes to nothing. The folder falls back to "Untitled", and the track part of the file
// name is left empty, which gives the double underscore.
TEST_F(SessionStoreTest, ATrackNameOfPunctuationGetsTheUntitledFolder) {
    auto take = save(take_args(recording("rec.wav"), {{"trackName", "///"}}));
    EXPECT_EQ(take["wav_path"], (default_project_dir() / "Untitled" / "My-Song__03_B6.1_T1.wav").string());
}

TEST_F(SessionStoreTest, ATakeWithoutPeaksTakesThemFromItsFile) {
    // 96000 stereo frames at 48 kHz: left at half scale, right at a quarter.
    std::vector<int32_t> samples;
    // Interleaved stereo frames: 16384/32768 = 0.5 on the left and 8192/32768 = 0.25 on the right.
    for (int i = 0; i < 96000; ++i) {
        samples.push_back(16384);
        samples.push_back(-8192);
    }
    auto wav = recording("rec.wav");
    test::write_bytes(wav, test::int_wav({.channels = 2, .sample_rate = 48000, .bits = 16}, samples));
    Json args = take_args(wav);
    // Only "peaks" is removed, and that alone makes the save read the peaks from the file.
    args.erase("peaks");
    args["channels"] = 1;           // the file's own figures win over the arguments
    args["durationFrames"] = 1000;  // stored as given
    auto take = save(args);
    // 96000 frames give 4000 peaks, so each peak covers 24 frames. The combined peak is the larger
    // of the two channels, 0.5.
    ASSERT_EQ(take["peaks"].size(), 4000u);
    EXPECT_EQ(take["peaks"][0], 0.5);
    EXPECT_EQ(take["peaks"][3999], 0.5);
    EXPECT_EQ(take["peaks_l"][17], 0.5);
    EXPECT_EQ(take["peaks_r"][17], 0.25);
    EXPECT_EQ(take["channels"], 2);
    // The milliseconds come from the file's 96000 frames at 48000 Hz, not from the 1000 frames
    // that were stored.
    EXPECT_EQ(take["duration_ms"], 2000);
    EXPECT_EQ(take["duration_frames"], 1000);
}

TEST_F(SessionStoreTest, ATakeWithoutPeaksWhoseFileCannotBeReadIsRefusedWhereItLies) {
    auto wav = recording("rec.wav", "not a WAV file");
    Json args = take_args(wav);
    args.erase("peaks");
    auto answer = call("save_local_take", args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("load WAV metadata: ")) << answer.error();
    EXPECT_EQ(read_text(wav), "not a WAV file");
    // A refused save writes no manifest at all, and the recording stays where it was.
    EXPECT_FALSE(fs::exists(store().manifest_path(project)));
}

TEST_F(SessionStoreTest, AFailedManifestSaveLeavesTheRecordingWhereItWas) {
    auto wav = recording("rec.wav");
    // A directory at the manifest's temporary path `<id>.json.tmp.<pid>` makes the write fail. The
    // test then shows that the manifest is written before the recording is moved.
    fs::create_directories(config() / fmt::format("{}.json.tmp.{}", kProject, ::getpid()));
    auto answer = call("save_local_take", take_args(wav));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "write tmp: Is a directory");
    EXPECT_EQ(read_text(wav), "RIFF take audio");
    EXPECT_FALSE(fs::exists(default_project_dir() / "Lead-Vox" / "My-Song_Lead-Vox_03_B6.1_T1.wav"));
}

TEST_F(SessionStoreTest, ATrackFolderThatCannotBeCreatedIsReported) {
    ASSERT_TRUE(call("set_project_root", {{"path", scratch().string()}}));
    // A regular file where a folder is needed makes creating the track folder fail.
    write_text(scratch() / "blocked", "a file");
    ProjectManifest m;
    m.project_dir = (scratch() / "blocked" / "project").string();
    ASSERT_TRUE(store().save_manifest(project, m));
    auto wav = scratch() / "rec.wav";
    // The source is a valid WAV outside the recording folder, so it passes the WAV check and the
    // folder is what fails.
    test::write_bytes(wav, test::int_wav({.channels = 1, .sample_rate = 48000, .bits = 16}, std::vector<int32_t>(10, 1)));
    auto answer = call("save_local_take", take_args(wav));
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("create track dir: ")) << answer.error();
}

TEST_F(SessionStoreTest, LoadLocalTakesOfAnEmptyProjectAnswersEmptyLists) {
    auto answer = call("load_local_takes", {{"projectId", kProject}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // All five lists are present even when empty, and the dump also fixes their order.
    EXPECT_EQ(answer->dump(), R"({"takes":[],"missing":[],"failed":[],"recovered":[],"manifest_problems":[]})");
}

// No present file reaches the engine here, so the command succeeds without one.
TEST_F(SessionStoreTest, LoadLocalTakesReportsTakesWhoseFilesAreGoneAndPrunesOnlyThoseSurelyGone) {
    fs::create_directories(default_project_dir());
    auto a = save(take_args(default_project_dir() / "a.wav", {{"takeId", "a"}}));
    auto b = save(take_args(default_project_dir() / "b.wav", {{"takeId", "b"}, {"trackId", "other"}}));
    auto c = save(take_args("/elsewhere/c.wav", {{"takeId", "c"}}));
    // a and b lie in the project folder but were never written; c names a path outside it.
    auto [answer, log] = call_logged("load_local_takes", {{"projectId", kProject}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["takes"], Json::array({a, b, c}));
    EXPECT_EQ((*answer)["missing"].dump(),
              fmt::format(R"([{{"take_id":"a","track_id":"{0}"}},{{"take_id":"b","track_id":"other"}},)"
                          R"({{"take_id":"c","track_id":"{0}"}}])",
                          kTrack));
    // Files that should be inside the project folder are pruned. A path outside it may only be
    // unreachable, so it is kept and logged.
    EXPECT_EQ(log, fmt::format("[session] WAV not found, removing from manifest: {0}/a.wav\n"
                               "[session] WAV not found, removing from manifest: {0}/b.wav\n"
                               "[session] WAV not reachable, kept in the manifest: /elsewhere/c.wav\n",
                               default_project_dir().string()));
    auto kept = store().load_manifest(project).takes;
    ASSERT_EQ(kept.size(), 1u) << "a file outside the project's folder may be on a drive that is away";
    EXPECT_EQ(kept[0].take_id, "c");
}

// The drive holding the recordings is unplugged, then plugged in again.
TEST_F(SessionStoreTest, AnUnreachableProjectFolderLosesNoTakes) {
    auto drive = scratch() / "drive";
    fs::create_directories(drive);
    ASSERT_TRUE(call("set_project_root", {{"path", drive.string()}}));
    ASSERT_TRUE(call("set_manifest_project_info",
                     {{"projectId", kProject}, {"projectName", "My Song"}, {"bpm", 120}, {"timeSig", "4/4"}, {"sampleRate", 48000}}));
    auto folder = call("get_recording_dir", {{"projectId", kProject}});
    ASSERT_TRUE(folder) << folder.error();
    for (const char* id : {"one", "two"}) {
        auto wav = fs::path(folder->get<std::string>()) / fmt::format("{}.wav", id);
        write_text(wav, "RIFF take audio");
        save(take_args(wav, {{"takeId", id}, {"startFrame", id[0] == 'o' ? 0 : 96000}}));
    }
    // The rename takes the whole root away, just as unplugging the drive would.
    fs::rename(drive, scratch() / "unplugged");
    auto away = call("load_local_takes", {{"projectId", kProject}});
    ASSERT_TRUE(away.has_value()) << away.error();
    EXPECT_EQ((*away)["missing"].size(), 2u);
    EXPECT_EQ(store().load_manifest(project).takes.size(), 2u);

    fs::rename(scratch() / "unplugged", drive);
    EXPECT_EQ(*call("list_local_take_ids", {{"projectId", kProject}}), Json::array({"one", "two"}));
}

// "b" lies outside the project folder, and "rec.wav" is present. That present file makes the
// command need the engine.
TEST_F(SessionStoreTest, LoadLocalTakesNeedsTheEngineForTakesThatArePresent) {
    save(take_args(recording("rec.wav")));
    save(take_args("/gone/b.wav", {{"takeId", "b"}}));
    auto answer = call("load_local_takes", {{"projectId", kProject}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Audio engine not initialized");
    EXPECT_EQ(store().load_manifest(project).takes.size(), 2u) << "a command that fails changes nothing";

}

TEST_F(SessionStoreTest, LoadLocalTakesLoadsEveryPresentTakeIntoTheEngine) {
    // The engine is built from this factory when `init_audio_engine` runs, so it must be set
    // first.
    state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    constexpr const char* kOtherTrack = "1c8f0e3d-6666-4777-8888-9999aaaabbbb";
    auto wav = recording("rec.wav");
    test::write_bytes(wav, test::int_wav({.channels = 1, .sample_rate = 48000, .bits = 16},
                                         std::vector<int32_t>(4800, 1000)));
    auto other = recording("other.wav");
    test::write_bytes(other, test::int_wav({.channels = 2, .sample_rate = 48000, .bits = 24},
                                           std::vector<int32_t>(9600, -1000)));
    // Saving moves the file that the engine already plays into the track folder.
    auto loaded = call("load_audio_file", {{"trackId", kTrack}, {"filePath", wav.string()}});
    ASSERT_TRUE(loaded) << loaded.error();
    auto first = save(take_args(wav));
    save(take_args(other, {{"takeId", "take-2"}, {"trackId", kOtherTrack}}));
    save(take_args("/gone/c.wav", {{"takeId", "c"}}));

    // Unloading the track first means the two tracks counted afterwards both come from
    // `load_local_takes`.
    ASSERT_TRUE(call("unload_track", {{"trackId", kTrack}}));
    auto answer = call("load_local_takes", {{"projectId", kProject}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["missing"].size(), 1u);
    auto tracks = state_.with_engine([](AudioEngine& e) -> std::expected<size_t, std::string> { return e.track_count(); });
    EXPECT_EQ(tracks, 2u);
    EXPECT_EQ(first["wav_path"], (*answer)["takes"][0]["wav_path"]);
    EXPECT_TRUE(fs::exists(first["wav_path"].get<std::string>()));
}

TEST_F(SessionStoreTest, TakesThatCannotBeLoadedAreReportedAndTheOthersLoad) {
    state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    auto good = recording("good.wav");
    test::write_bytes(good, test::int_wav({.channels = 1, .sample_rate = 48000, .bits = 16}, std::vector<int32_t>(480, 9)));
    // The damaged file starts with "RIFF" but has nothing after it for the reader, so its load
    // fails.
    save(take_args(recording("damaged.wav", "RIFF, then nothing a WAV reader wants"), {{"takeId", "damaged"}}));
    save(take_args(good, {{"takeId", "good"}, {"trackId", "1c8f0e3d-6666-4777-8888-9999aaaabbbb"}}));
    // The take is saved without complaint, but loading it fails because its track id is not a
    // UUID.
    save(take_args(recording("odd.wav"), {{"takeId", "odd"}, {"trackId", "not-a-uuid"}}));

    auto answer = call("load_local_takes", {{"projectId", kProject}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["takes"].size(), 3u);
    const auto& failed = (*answer)["failed"];
    ASSERT_EQ(failed.size(), 2u) << failed.dump();
    // Failures are listed in manifest order, each with its take id, track id and a non-empty
    // error.
    EXPECT_EQ(failed[0]["take_id"], "damaged");
    EXPECT_EQ(failed[0]["track_id"], kTrack);
    EXPECT_FALSE(failed[0]["error"].get<std::string>().empty());
    EXPECT_EQ(failed[1]["take_id"], "odd");
    EXPECT_TRUE(failed[1]["error"].get<std::string>().starts_with("invalid track_id: ")) << failed[1].dump();
    auto tracks = state_.with_engine([](AudioEngine& e) -> std::expected<size_t, std::string> { return e.track_count(); });
    // Only "good" reaches the engine.
    EXPECT_EQ(tracks, 1u);
    EXPECT_EQ(store().load_manifest(project).takes.size(), 3u) << "a take that fails to load stays in the project";
}

TEST_F(SessionStoreTest, LoadingTakesRecoversTheAudioOfARecordingThatNeverStopped) {
    state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    const std::vector<float> samples = {0.5f, -0.5f, 0.25f, -0.25f};
    fs::create_directories(default_project_dir());
    {
        // The file name carries the rate and channel count of the raw 32-bit float samples.
        // Recovery turns `<stem>.capture-48000Hz-2ch.f32` into `<stem>.recovered.wav`.
        std::ofstream file(default_project_dir() / "7d1c.capture-48000Hz-2ch.f32", std::ios::binary);
        // Four floats, which is two stereo frames.
        file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(sizeof(float) * 4));
    }
    auto [answer, log] = call_logged("load_local_takes", {{"projectId", kProject}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto recovered = default_project_dir() / "7d1c.recovered.wav";
    EXPECT_EQ((*answer)["recovered"], Json::array({recovered.string()}));
    EXPECT_NE(log.find("[recording] recovered an interrupted capture as " + recovered.string()), std::string::npos)
        << log;
    auto file = WavFile::load(recovered);
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->channels, 2);
    ASSERT_EQ(file->samples.size(), samples.size());
    // The recovered WAV holds the same values, within a tolerance of 2^-23.
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(file->samples[i], samples[i], 1.0 / 8388608) << i;
    // The raw capture is deleted once it has been converted.
    EXPECT_FALSE(fs::exists(default_project_dir() / "7d1c.capture-48000Hz-2ch.f32"));
}

// A manifest may name any folder; captures are converted (and deleted) only below a root.
TEST_F(SessionStoreTest, InterruptedRecordingsAreRecoveredOnlyBelowARoot) {
    state_.make_backend = [] { return std::make_unique<test::ManualBackend>(); };
    ASSERT_TRUE(call("init_audio_engine", {{"sampleRate", 48000}}));
    auto foreign = scratch() / "someone else's folder";
    auto capture = foreign / "7d1c.capture-48000Hz-2ch.f32";
    // Sixteen zero bytes, which is four silent floats.
    write_text(capture, std::string(16, '\0'));
    ProjectManifest m;
    m.project_dir = foreign.string();
    ASSERT_TRUE(store().save_manifest(project, m));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(call("load_local_takes", {{"projectId", kProject}}));
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(capture));
    EXPECT_FALSE(fs::exists(foreign / "7d1c.recovered.wav"));
    // Outside any root, the capture is left in place and a log line says the folder was not
    // searched.
    EXPECT_NE(log.find("not searched for interrupted recordings"), std::string::npos) << log;

    // Once scratch is the root, the foreign folder lies below it, and the next load converts the
    // capture and deletes it.
    ASSERT_TRUE(call("set_project_root", {{"path", scratch().string()}}));
    ASSERT_TRUE(call("load_local_takes", {{"projectId", kProject}}));
    EXPECT_FALSE(fs::exists(capture));
    EXPECT_TRUE(fs::exists(foreign / "7d1c.recovered.wav"));
}

TEST_F(SessionStoreTest, ListLocalTakeIdsNamesTakesPresentInsideTheRecordingFolder) {
    save(take_args(recording("inside.wav"), {{"takeId", "inside"}}));
    save(take_args("/gone/missing.wav", {{"takeId", "missing"}}));
    auto outside = scratch() / "outside.wav";
    write_text(outside, "RIFF take audio");
    ProjectManifest m = store().load_manifest(project);
    LocalTake elsewhere = m.takes[0];
    elsewhere.take_id = "outside";
    elsewhere.wav_path = outside.string();
    LocalTake lookalike = m.takes[0];
    // The path shares the project folder's name as a string prefix, plus "-old". Its exclusion
    // shows that "inside" is decided by whole path components.
    lookalike.take_id = "lookalike";  // a folder whose name only begins like the project's
    lookalike.wav_path = (default_project_dir().string() + "-old/take.wav");
    write_text(lookalike.wav_path, "audio");
    ASSERT_TRUE(store().with_manifest(project, std::vector{elsewhere, lookalike}));

    auto answer = call("list_local_take_ids", {{"projectId", kProject}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Only "inside" is listed. "missing" is gone from disk, and "outside" and "lookalike" lie
    // outside the folder even though their files exist.
    EXPECT_EQ(*answer, Json::array({"inside"}));
}

// "Inside" is decided on the real paths: neither ".." nor a link leads a take out of the folder.
TEST_F(SessionStoreTest, ATakeReachedThroughDotDotOrALinkIsNotInsideTheFolder) {
    save(take_args(recording("inside.wav"), {{"takeId", "inside"}}));
    write_text(scratch() / "outside.wav", "RIFF take audio");
    // The link sits inside the project folder but points at scratch, so a lexical check would see
    // the linked file as inside.
    fs::create_directory_symlink(scratch(), default_project_dir() / "link");
    LocalTake dotdot = store().load_manifest(project).takes[0];
    dotdot.take_id = "dotdot";
    dotdot.wav_path = (default_project_dir() / ".." / ".." / ".." / ".." / scratch().filename() / "outside.wav").string();
    // The ".." path does reach a real file, so its exclusion comes from the inside check and not
    // from a missing file.
    ASSERT_TRUE(fs::exists(dotdot.wav_path)) << dotdot.wav_path;
    LocalTake linked = dotdot;
    linked.take_id = "linked";
    linked.wav_path = (default_project_dir() / "link" / "outside.wav").string();
    ASSERT_TRUE(store().with_manifest(project, std::vector{dotdot, linked}));
    EXPECT_EQ(*call("list_local_take_ids", {{"projectId", kProject}}), Json::array({"inside"}));
}

TEST_F(SessionStoreTest, RemovingTakesKeepsTheOthersAndEveryAudioFile) {
    auto a = save(take_args(recording("a.wav"), {{"takeId", "a"}}));
    save(take_args("/gone/b.wav", {{"takeId", "b"}}));
    save(take_args("/gone/c.wav", {{"takeId", "c"}, {"trackId", "other"}}));

    // Removing one take answers null.
    ASSERT_EQ(*call("remove_local_take", {{"projectId", kProject}, {"takeId", "c"}}), nullptr);
    auto [answer, log] = call_logged("remove_local_takes_for_track", {{"projectId", kProject}, {"trackId", kTrack}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(log, fmt::format("[session] removed 2 takes for deleted track {}\n", kTrack));
    EXPECT_TRUE(store().load_manifest(project).takes.empty());
    EXPECT_TRUE(fs::exists(a["wav_path"].get<std::string>()));

    // A second removal finds nothing. It still succeeds but logs nothing.
    auto [again, quiet] = call_logged("remove_local_takes_for_track", {{"projectId", kProject}, {"trackId", kTrack}});
    EXPECT_TRUE(again.has_value());
    EXPECT_EQ(quiet, "");
}

TEST_F(SessionStoreTest, ViewStateIsStoredAsGivenAndDefaultsWhenNoneWasSaved) {
    auto defaults = call("load_view_state", {{"projectId", kProject}});
    ASSERT_TRUE(defaults.has_value()) << defaults.error();
    EXPECT_EQ((*defaults)["clickVolume"], 0.75);
    EXPECT_EQ((*defaults)["masterVolume"], 0.707);
    EXPECT_EQ((*defaults)["waveformZoom"], 1.0);
    // A missing optional value loads as null, not as a default.
    EXPECT_EQ((*defaults)["mixerOpen"], nullptr);

    Json view = *defaults;
    view["positionFrames"] = 48000;
    view["trackVolumes"] = {{"t1", 0.5}};
    view["trackInputAssignment"] = {{"t1", {{"type", "stereo"}, {"left", 2}, {"right", 3}}}};
    view["activeTakeIds"] = {{"t1", "take-1"}};
    view["mixerOpen"] = true;
    view["mixerHeight"] = 320.5;
    Json sent = view;
    // An unknown key is dropped on save, so the view loaded back equals `view` without it.
    sent["somethingNew"] = "ignored";
    ASSERT_EQ(*call("save_view_state", {{"projectId", kProject}, {"viewState", sent}}), nullptr);
    EXPECT_EQ(*call("load_view_state", {{"projectId", kProject}}), view);
}

TEST_F(SessionStoreTest, AMalformedViewStateIsRejectedBeforeTheCommandRuns) {
    struct Case {
        Json view;
        std::string error;
    };
    const Case cases[] = {
        {"not an object", "invalid type: string \"not an object\", expected a map"},
        {{{"positionFrames", -1}}, "positionFrames: invalid value: integer `-1`, expected u64"},
        {{{"clickOn", "yes"}}, "clickOn: invalid type: string \"yes\", expected a boolean"},
        {{{"trackPans", {{"t1", "left"}}}}, "trackPans[\"t1\"]: invalid type: string \"left\", expected f64"},
        {{{"trackInputAssignment", {{"t1", {{"type", "mono"}}}}}},
         "trackInputAssignment[\"t1\"]: missing field `channel`"},
    };
    for (const auto& c : cases) {
        auto answer = call("save_view_state", {{"projectId", kProject}, {"viewState", c.view}});
        ASSERT_FALSE(answer.has_value());
        // Each error is prefixed with the argument and command names. Nested paths show where in
        // the view the value failed.
        EXPECT_EQ(answer.error(), "invalid args `viewState` for command `save_view_state`: " + c.error);
    }
    // Validation fails before anything is written, so the config folder is never created.
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(SessionStoreTest, ProjectInfoIsSetAndTheFolderFixedOnce) {
    auto info = [&](const std::string& name) {
        return Json{{"projectId", kProject}, {"projectName", name}, {"bpm", 100}, {"timeSig", "6/8"}, {"sampleRate", 96000}};
    };
    ASSERT_EQ(*call("set_manifest_project_info", info("First Name")), nullptr);
    auto m = store().load_manifest(project);
    EXPECT_EQ(m.project_name, "First Name");
    EXPECT_EQ(m.bpm, 100u);
    EXPECT_EQ(m.time_sig, "6/8");
    EXPECT_EQ(m.sample_rate, 96000u);
    // The settings are stored, but with no project root set, no folder is fixed.
    EXPECT_EQ(m.project_dir, std::nullopt) << "without a project root nothing is fixed";

    auto root = scratch() / "Music";
    ASSERT_TRUE(call("set_project_root", {{"path", root.string()}}));
    ASSERT_TRUE(call("set_manifest_project_info", info("Second Name")));
    // The first call with a root fixes the folder from the sanitized name.
    EXPECT_EQ(store().load_manifest(project).project_dir, (root / "Second-Name").string());

    ASSERT_TRUE(call("set_project_root", {{"path", (scratch() / "Elsewhere").string()}}));
    ASSERT_TRUE(call("set_manifest_project_info", info("Third Name")));
    // Neither a new root nor a new name moves a folder once it is fixed, and `get_recording_dir`
    // answers that fixed folder.
    EXPECT_EQ(store().load_manifest(project).project_dir, (root / "Second-Name").string());
    EXPECT_EQ(*call("get_recording_dir", {{"projectId", kProject}}), (root / "Second-Name").string());
}

TEST_F(SessionStoreTest, ANewProjectsFolderAvoidsOneThatExists) {
    auto root = scratch() / "Music";
    fs::create_directories(root / "Song");
    ASSERT_TRUE(call("set_project_root", {{"path", root.string()}}));
    struct Case {
        std::string id;
        std::string name;
        std::string folder;
    };
    // "Song" already exists, so the id is appended in parentheses, cut to eight characters and
    // counted as characters rather than bytes: "äöüßéèêëabc" gives "äöüßéèêë". Shorter ids are
    // used whole. A name of punctuation only falls back to the id.
    const Case cases[] = {
        {kProject, "Song", "Song (9a8b7c6d)"},
        {"short", "Song", "Song (short)"},
        {"äöüßéèêëabc", "Song", "Song (äöüßéèêë)"},
        {"fresh", "New Song", "New-Song"},
        {"punct", "?!", "punct"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(call("set_manifest_project_info",
                         {{"projectId", c.id}, {"projectName", c.name}, {"bpm", 1}, {"timeSig", "4/4"}, {"sampleRate", 1}}));
        EXPECT_EQ(store().load_manifest(*ProjectId::parse(c.id)).project_dir, (root / c.folder).string()) << c.id;
    }
}

TEST_F(SessionStoreTest, RecordingFolderRules) {
    auto root = scratch() / "Music";
    auto recording_dir = [&] {
        // The lambda fails the test if `get_recording_dir` errs and then returns an empty path.
        auto answer = call("get_recording_dir", {{"projectId", "abc"}});
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return fs::path(answer.value_or(Json("")).get<std::string>());
    };
    auto abc = *ProjectId::parse("abc");

    EXPECT_EQ(recording_dir(), config() / "recordings" / "abc");
    // Asking for the folder also creates it.
    EXPECT_TRUE(fs::is_directory(config() / "recordings" / "abc"));

    ASSERT_TRUE(call("set_project_root", {{"path", root.string()}}));
    EXPECT_EQ(recording_dir(), root / "abc") << "a project without a name";
    ASSERT_TRUE(store().change_manifest(abc, [](ProjectManifest& m) { m.project_name = "A Song"; }));
    EXPECT_EQ(recording_dir(), root / "A-Song");
    ASSERT_TRUE(store().change_manifest(abc, [](ProjectManifest& m) { m.project_name = "..."; }));
    // "..." sanitizes to nothing, so the folder falls back to the project id.
    EXPECT_EQ(recording_dir(), root / "abc") << "a name of punctuation only";

    auto fixed = scratch() / "Fixed Place";
    ASSERT_TRUE(store().change_manifest(abc, [&](ProjectManifest& m) { m.project_dir = fixed.string(); }));
    ASSERT_TRUE(call("set_project_root", {{"path", (scratch() / "Other").string()}}));
    // A fixed `project_dir` wins over the current root.
    EXPECT_EQ(recording_dir(), fixed);
    EXPECT_TRUE(fs::is_directory(fixed));

    write_text(scratch() / "file", "x");
    ASSERT_TRUE(
        store().change_manifest(abc, [&](ProjectManifest& m) { m.project_dir = (scratch() / "file" / "sub").string(); }));
    auto blocked = call("get_recording_dir", {{"projectId", "abc"}});
    ASSERT_FALSE(blocked.has_value());
    // A folder below a regular file cannot be created, and the command reports it.
    EXPECT_EQ(blocked.error(), "create dir: Not a directory");
}

// Every command that takes a project id refuses these with the same message. The save's recording
// stays put, and the config folder is never created.
TEST_F(SessionStoreTest, UnusableProjectIdentifiersNeverReachTheFileSystem) {
    struct Case {
        std::string id;
        std::string error;
    };
    const Case ids[] = {
        {"", "invalid project_id: empty"},
        {".", "invalid project_id: \".\" is not a file name"},
        {"..", "invalid project_id: \"..\" is not a file name"},
        {"../escape", "invalid project_id: contains a path separator"},
        {"a/b", "invalid project_id: contains a path separator"},
        {"/etc/passwd", "invalid project_id: contains a path separator"},
        {std::string("ab\0cd", 5), "invalid project_id: contains a NUL character"},
        {"settings", "invalid project_id: \"settings\" names the application's settings"},
    };
    auto wav = scratch() / "rec.wav";
    write_text(wav, "RIFF take audio");
    for (const auto& c : ids) {
        std::vector<std::pair<std::string, Json>> calls = {
            {"save_local_take", take_args(wav, {{"projectId", c.id}})},
            {"load_local_takes", {{"projectId", c.id}}},
            {"list_local_take_ids", {{"projectId", c.id}}},
            {"remove_local_take", {{"projectId", c.id}, {"takeId", "t"}}},
            {"remove_local_takes_for_track", {{"projectId", c.id}, {"trackId", "t"}}},
            {"save_view_state", {{"projectId", c.id}, {"viewState", Json::object()}}},
            {"load_view_state", {{"projectId", c.id}}},
            {"set_manifest_project_info",
             {{"projectId", c.id}, {"projectName", "P"}, {"bpm", 1}, {"timeSig", "4/4"}, {"sampleRate", 1}}},
            {"get_recording_dir", {{"projectId", c.id}}},
        };
        for (const auto& [command, args] : calls) {
            auto answer = call(command, args);
            ASSERT_FALSE(answer.has_value()) << command;
            EXPECT_EQ(answer.error(), c.error) << command;
        }
    }
    EXPECT_EQ(read_text(wav), "RIFF take audio");
    EXPECT_FALSE(fs::exists(config())) << "nothing was created or written";
    // "../escape" would otherwise name the manifest `escape.json` in the folder above config,
    // given that manifests are stored as `<id>.json` in config.
    EXPECT_FALSE(fs::exists(config().parent_path() / "escape.json"));
}

}  // namespace
}  // namespace vorlane::test
