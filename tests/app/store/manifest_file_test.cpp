/*
 * Tests how project manifests are stored on disk: where the file lives, how a save turns the old
 * primary into the backup by way of a temporary file named with the process id, and how a load
 * falls back from a damaged primary to the backup and then to the default. They also cover failed
 * saves, damaged files kept aside as ".corrupt-" copies, peaks kept in files of their own, merging
 * takes by id, concurrent saves, and a poisoned lock. Every test uses the StoreTest fixture with
 * one fixed project id, so the primary, backup and temporary paths are known names in the
 * configuration folder. load_logged captures standard error around a load so that log lines can be
 * compared exactly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "support/store_test.hpp"

namespace vorlane::test {
namespace {

// The fixed id appears both in the parsed ProjectId and in the path helpers, so the file names the
// tests build match what the store writes; the first test checks this for the primary.
class ManifestFileTest : public StoreTest {
protected:
    ProjectId project = *ProjectId::parse("4c2b4f0e-5d4b-4c0b-9d7a-1f2e3d4c5b6a");
    fs::path primary() const { return config() / "4c2b4f0e-5d4b-4c0b-9d7a-1f2e3d4c5b6a.json"; }
    fs::path backup() const { return config() / "4c2b4f0e-5d4b-4c0b-9d7a-1f2e3d4c5b6a.json.bak"; }
    fs::path temporary() const {
        // The temporary name ends in this process's pid; a successful save must leave no such
        // file, and one test puts a directory at this path to make the write fail.
        return config() / fmt::format("4c2b4f0e-5d4b-4c0b-9d7a-1f2e3d4c5b6a.json.tmp.{}", ::getpid());
    }

    // Builds a manifest that differs from the default only in its name, so tests can tell saves
    // apart by reading project_name.
    static ProjectManifest named(const std::string& name) {
        ProjectManifest m;
        m.project_name = name;
        return m;
    }
    // Gives the exact text a save writes, so file contents can be compared byte for byte with an
    // expected manifest.
    static std::string text_of(const ProjectManifest& m) { return manifest_text(m); }

    // Loads while capturing what the load writes to standard error.
    std::pair<ProjectManifest, std::string> load_logged() {
        testing::internal::CaptureStderr();
        auto m = store().load_manifest(project);
        // The manifest is loaded before the capture ends, so every line the load logs is in the
        // returned text.
        return {m, testing::internal::GetCapturedStderr()};
    }
};

// Builds a minimal take whose wav path comes from its id, for example take("a") has
// "/takes/a.wav", with a single peak of 0.5.
LocalTake take(const std::string& id, const std::string& track = "track") {
    LocalTake t;
    t.take_id = id;
    t.track_id = track;
    t.wav_path = "/takes/" + id + ".wav";
    t.peaks = {0.5f};
    return t;
}

TEST_F(ManifestFileTest, PathsAreTheIdentifierInTheConfigurationFolder) {
    // The manifest folder is the configuration folder itself, not a subfolder of it.
    EXPECT_EQ(store().manifest_dir(), config());
    EXPECT_EQ(store().manifest_path(project), primary());
}

TEST_F(ManifestFileTest, NothingSavedLoadsTheDefaultSilently) {
    auto [m, log] = load_logged();
    EXPECT_EQ(text_of(m), text_of(ProjectManifest{}));
    EXPECT_EQ(log, "");
    // A load with nothing saved does not even create the configuration folder.
    EXPECT_FALSE(fs::exists(config())) << "a load writes nothing";
}

TEST_F(ManifestFileTest, TwoSavesLeaveTheSecondAsManifestAndTheFirstAsBackup) {
    ASSERT_TRUE(store().save_manifest(project, named("first")));
    ASSERT_TRUE(store().save_manifest(project, named("second")));
    EXPECT_EQ(read_text(primary()), text_of(named("second")));
    EXPECT_EQ(read_text(backup()), text_of(named("first")));
    // A successful save leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(temporary()));
    auto [m, log] = load_logged();
    EXPECT_EQ(m.project_name, "second");
    EXPECT_EQ(log, "");
}

TEST_F(ManifestFileTest, ADamagedManifestFallsBackToTheBackupAndIsReplacedAtTheNextSave) {
    ASSERT_TRUE(store().save_manifest(project, named("good")));
    // The backup gets the same good text before the primary is overwritten with an unterminated
    // array.
    fs::copy_file(primary(), backup());
    write_text(primary(), "{\"takes\": [");
    auto [m, log] = load_logged();
    EXPECT_EQ(m.project_name, "good");
    // The corrupt-primary line comes first and is followed by the backup path that was actually
    // read.
    EXPECT_EQ(log, "[session] primary manifest corrupt, trying backup\n[session] loading from backup manifest: " +
                       backup().string() + "\n");
    EXPECT_EQ(read_text(primary()), "{\"takes\": [") << "nothing is written back by a load";

    ASSERT_TRUE(store().save_manifest(project, named("next")));
    EXPECT_EQ(read_text(primary()), text_of(named("next")));
    // The next save moves the current primary, damaged or not, into the backup slot.
    EXPECT_EQ(read_text(backup()), "{\"takes\": [") << "the damaged file becomes the backup";
}

TEST_F(ManifestFileTest, UnreadableFilesOfEveryKindEndInTheDefault) {
    const std::string corrupt = "[session] primary manifest corrupt, trying backup\n";
    const std::string from_backup = "[session] loading from backup manifest: " + backup().string() + "\n";
    const std::string both = "[session] backup manifest also corrupt, using default\n";
    struct Case {
        std::optional<std::string> primary;
        std::optional<std::string> backup;
        std::string expected_name;
        std::string expected_log;
    };
    // Case 1: neither file is usable, so the default (empty name) is loaded with all three log
    // lines. Case 2: text after the object makes the primary corrupt, and with no backup only the
    // first line is logged. Case 3: a missing "takes" counts as corrupt. Case 4: with no primary,
    // the backup is read and only its line is logged. Case 5: an empty primary counts as corrupt,
    // not as absent.
    const Case cases[] = {
        {"not json", "{\"bpm\": 1}", "", corrupt + from_backup + both},  // the backup lacks "takes"
        {R"({"takes": []} {})", std::nullopt, "", corrupt},               // trailing text
        {R"({"project_name": "no takes"})", std::nullopt, "", corrupt},
        {std::nullopt, R"({"project_name": "only backup", "takes": []})", "only backup", from_backup},
        {"", R"({"project_name": "after empty", "takes": []})", "after empty", corrupt + from_backup},
    };
    for (const auto& c : cases) {
        // The folder is cleared so that no case's files leak into the next one.
        fs::remove_all(config());
        if (c.primary) write_text(primary(), *c.primary);
        if (c.backup) write_text(backup(), *c.backup);
        auto [m, log] = load_logged();
        EXPECT_EQ(m.project_name, c.expected_name);
        EXPECT_EQ(log, c.expected_log);
    }
}

TEST_F(ManifestFileTest, SaveFailuresAnswerTheirTextAndKeepThePreviousManifest) {
    ASSERT_TRUE(store().save_manifest(project, named("kept")));

    // A directory at the temporary path makes the write fail before the primary is touched.
    fs::create_directory(temporary());  // the temporary file cannot be written
    auto failed = store().save_manifest(project, named("lost"));
    ASSERT_FALSE(failed.has_value());
    // The error is "write tmp: " followed by the system's text for writing to a directory.
    EXPECT_EQ(failed.error(), "write tmp: Is a directory");
    EXPECT_EQ(store().load_manifest(project).project_name, "kept");
    fs::remove(temporary());

    ProjectManifest bad = named("bad");
    // The byte 0xff is not valid UTF-8, so serialising the take id fails before anything is
    // written.
    bad.takes = {take(std::string("not \xff text"))};
    auto unserialisable = store().save_manifest(project, bad);
    ASSERT_FALSE(unserialisable.has_value());
    EXPECT_TRUE(unserialisable.error().starts_with("serialize: ")) << unserialisable.error();
    EXPECT_EQ(store().load_manifest(project).project_name, "kept");

    fs::remove_all(config());
    // A regular file where the configuration folder belongs makes the folder creation fail.
    write_text(config(), "a file where the folder belongs");
    auto no_dir = store().save_manifest(project, named("x"));
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_TRUE(no_dir.error().starts_with("create dir: ")) << no_dir.error();
}

// One bad value never empties a project: a bad take is skipped and kept in the file, a bad
// member reads as its default, and a file that cannot be read whole is kept aside before the
// first save replaces it. The changing command here is save_view_state.
TEST_F(ManifestFileTest, ADamagedManifestLosesNothing) {
    ProjectManifest three = named("Song");
    three.takes = {take("a"), take("b"), take("c")};
    const std::string whole = text_of(three);
    // Replaces the first occurrence of `from` in the three-take text. For a take member that is
    // takes[0], which is why the expected problems name takes[0]. EXPECT_NE reports a pattern that
    // is not found.
    auto damaged = [&](std::string_view from, std::string_view to) {
        auto text = whole;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        std::string what;
        std::string primary;
        std::optional<std::string> backup;
        size_t takes_read;       // by the load
        size_t takes_kept;       // in the file after the save
        std::string problem;     // the start of the first problem answered
        bool kept_aside;         // a ".corrupt-" copy holds the file as it was
    };
    // Half the text always cuts the JSON off mid-object, so it cannot parse.
    const std::string truncated = whole.substr(0, whole.size() / 2);
    // A bad take member drops only that take on load (2 of 3 read), yet the save keeps all 3 and
    // needs no aside copy. A bad project or view-state member reads as its default but keeps the
    // file aside. Invalid UTF-8 is replaced. A truncated file is read from its backup, or as empty
    // when the backup is missing or damaged.
    const Case cases[] = {
        {"a wrong-typed take member", damaged(R"("start_frame": 0)", R"("start_frame": "zero")"), {}, 2, 3,
         "takes[0].start_frame: invalid type", false},
        {"a negative number", damaged(R"("duration_frames": 0)", R"("duration_frames": -5)"), {}, 2, 3,
         "takes[0].duration_frames: invalid value", false},
        {"a wrong-typed project member", damaged(R"("bpm": 120)", R"("bpm": "fast")"), {}, 3, 3,
         "bpm: invalid type", true},
        {"a wrong-typed view state member", damaged(R"("clickOn": false)", R"("clickOn": 3)"), {}, 3, 3,
         "view_state.clickOn: invalid type", true},
        {"an invalid UTF-8 byte", damaged("/takes/b.wav", "/takes/b\xff.wav"), {}, 3, 3,
         "manifest unreadable (not valid JSON): read with its invalid UTF-8 replaced", true},
        {"a truncated file with its backup", truncated, whole, 3, 3,
         "manifest unreadable (not valid JSON): read from its backup", true},
        {"a truncated file alone", truncated, {}, 0, 0, "manifest unreadable (not valid JSON): read as empty", true},
        {"a truncated file and a damaged backup", truncated, "{\"takes\": [", 0, 0,
         "manifest unreadable (not valid JSON): read as empty", true},
    };
    for (const auto& c : cases) {
        // Labels any failure in this iteration with the case's description.
        SCOPED_TRACE(c.what);
        fs::remove_all(config());
        write_text(primary(), c.primary);
        if (c.backup) write_text(backup(), *c.backup);

        testing::internal::CaptureStderr();
        auto loaded = call("load_local_takes", {{"projectId", project.text()}});
        // The load's log is captured only to keep it out of the test output; it is not checked
        // here.
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ((*loaded)["takes"].size(), c.takes_read);
        ASSERT_FALSE((*loaded)["manifest_problems"].empty());
        EXPECT_TRUE((*loaded)["manifest_problems"][0].get<std::string>().starts_with(c.problem))
            << (*loaded)["manifest_problems"].dump();
        EXPECT_EQ(read_text(primary()), c.primary) << "a load writes nothing back";

        testing::internal::CaptureStderr();
        // positionFrames 7 is a marker that the file must hold after the save, proving this save
        // is what wrote it.
        auto saved = call("save_view_state", {{"projectId", project.text()}, {"viewState", {{"positionFrames", 7}}}});
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(saved.has_value()) << saved.error();
        auto after = Json::parse(read_text(primary()));
        EXPECT_EQ(after["takes"].size(), c.takes_kept) << "a save never drops what it could not read";
        EXPECT_EQ(after["view_state"]["positionFrames"], 7);
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(config())) {
            // Only copies of the primary count here; copies of the backup carry the backup's file
            // name and are counted below.
            if (entry.path().filename().string().starts_with(primary().filename().string() + ".corrupt-")) {
                aside.push_back(entry.path());
            }
        }
        if (c.kept_aside) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(read_text(aside[0]), c.primary);
        } else {
            EXPECT_TRUE(aside.empty());
        }
        // When takes were read, the backup was usable and must stay as it was. When none were read
        // despite a backup, the backup was damaged and must have been kept aside exactly once.
        if (c.backup && c.takes_read > 0) {
            EXPECT_EQ(read_text(backup()), *c.backup) << "an unreadable file never becomes the backup";
        } else if (c.backup) {
            size_t backups_aside = 0;
            for (const auto& entry : fs::directory_iterator(config())) {
                if (entry.path().filename().string().starts_with(backup().filename().string() + ".corrupt-")) {
                    EXPECT_EQ(read_text(entry.path()), *c.backup);
                    ++backups_aside;
                }
            }
            EXPECT_EQ(backups_aside, 1u) << "a damaged backup is kept aside too";
        }

        // Read again, the project is what the save kept, and a second save keeps nothing aside again.
        ASSERT_TRUE(call("save_view_state", {{"projectId", project.text()}, {"viewState", Json::object()}}));
        size_t corrupt_copies = 0;
        for (const auto& entry : fs::directory_iterator(config())) {
            corrupt_copies += entry.path().filename().string().find(".corrupt-") != std::string::npos;
        }
        // The expected total is the primary's aside copies plus one for a damaged backup. For a
        // truncated file with a damaged backup that is 1 + 1 = 2, and the second save adds none.
        EXPECT_EQ(corrupt_copies, aside.size() + (c.backup && c.takes_read == 0 ? 1 : 0));
    }
}

// Placing a take saves twice (its record, then the finished move): the damaged file is kept
// aside once, and the second save keeps the first one's work.
TEST_F(ManifestFileTest, ATakeSavedOverADamagedManifestKeepsItAsideOnce) {
    ProjectManifest two = named("Song");
    two.takes = {take("a"), take("b")};
    write_text(backup(), text_of(two));
    // Takes a and b exist only in the backup; the primary is an unterminated array.
    write_text(primary(), "{\"takes\": [");
    auto wav = store().project_recording_dir(project) / "rec.wav";
    write_text(wav, "RIFF take audio");
    testing::internal::CaptureStderr();
    // save_local_take records the take and then moves the wav, saving the manifest once for each
    // step.
    auto saved = call("save_local_take", {{"projectId", project.text()}, {"takeId", "c"}, {"trackId", "track"},
                                          {"wavPath", wav.string()}, {"startFrame", 0}, {"durationFrames", 1},
                                          {"sampleRate", 48000}, {"projectName", "Song"}, {"trackName", "T"},
                                          {"trackNumber", 1}, {"bpm", 120}, {"beatsPerBar", 4}, {"channels", 1},
                                          {"peaks", {0.5}}});
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    auto m = store().load_manifest(project);
    // a and b come from the backup, and c is appended after them at index 2.
    ASSERT_EQ(m.takes.size(), 3u);
    EXPECT_EQ(m.takes[2].take_id, "c");
    // The rewritten file reads without problems, so the load that follows reports none.
    EXPECT_TRUE(m.damage.problems.empty());
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(config())) {
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) aside.push_back(read_text(entry.path()));
    }
    // Exactly one aside copy holds the damaged primary, even though two saves ran over it.
    EXPECT_EQ(aside, std::vector<std::string>{"{\"takes\": ["});
}

TEST_F(ManifestFileTest, PeaksLiveInFilesOfTheirOwnAndAreReadBack) {
    // 4000 values per channel, with left at half and right at a quarter of the level, make inline
    // peaks far larger than the size bound checked below.
    auto with_peaks = [](const std::string& id, float level) {
        auto t = take(id);
        t.peaks = std::vector<float>(4000, level);
        t.peaks_l = std::vector<float>(4000, level / 2);
        t.peaks_r = std::vector<float>(4000, level / 4);
        t.channels = 2;
        return t;
    };
    ASSERT_TRUE(store().with_manifest(project, std::vector{with_peaks("a", 0.5f), with_peaks("b", 0.25f)}));
    auto text = read_text(primary());
    // Three lists of 4000 floats for each of two takes could not fit in 2000 bytes, so any inline
    // peaks would fail this check.
    EXPECT_LT(text.size(), 2000u) << "no peaks inline";
    EXPECT_EQ(text.find("\"peaks\""), std::string::npos);
    auto m = store().load_manifest(project);
    ASSERT_EQ(m.takes.size(), 2u);
    // Comparing the JSON forms shows every peak list reads back equal from its own file.
    EXPECT_EQ(to_json(m.takes[0]), to_json(with_peaks("a", 0.5f)));
    EXPECT_EQ(to_json(m.takes[1]), to_json(with_peaks("b", 0.25f)));

    // A manifest written before peaks had files of their own still reads.
    ProjectManifest old = named("old");
    old.takes = {with_peaks("c", 1.0f)};
    // The text written directly here still carries its peaks inline.
    write_text(primary(), text_of(old));
    EXPECT_EQ(to_json(store().load_manifest(project).takes.at(0)), to_json(with_peaks("c", 1.0f)));

    // A damaged or missing peaks file costs the peaks only, named in the load's problems.
    ASSERT_TRUE(store().with_manifest(project, std::vector{with_peaks("d", 0.75f)}));
    // Peak files live in a folder named after the project id with ".peaks" appended.
    auto peaks_dir = config() / (project.text() + ".peaks");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(peaks_dir)) files.push_back(entry.path());
    // Appending take d leaves two manifests on disk, the primary and the backup, and each has one
    // peaks file.
    ASSERT_EQ(files.size(), 2u) << "the files of the manifest and of its backup, no more";
    for (const auto& file : files) write_text(file, "damaged");
    auto damaged = store().load_manifest(project);
    // takes[0] is c and takes[1] is d, both kept even though their peaks files are damaged.
    ASSERT_EQ(damaged.takes.size(), 2u);
    EXPECT_TRUE(damaged.takes[1].peaks.empty()) << "its audio file is not there to read them from";
    ASSERT_EQ(damaged.damage.problems.size(), 2u);
    // The second problem names take d and its peaks file.
    EXPECT_NE(damaged.damage.problems[1].find("take d: peaks file"), std::string::npos) << damaged.damage.problems[1];
    // Losing only peaks does not mark the load as lossy.
    EXPECT_FALSE(damaged.damage.lossy);
}

// Trace: [a, b] and then [a', c] give [b, a', c]. The old a is removed, and the new takes are
// appended in the order given.
TEST_F(ManifestFileTest, WithManifestReplacesTakesOfTheSameIdAndAppendsTheRest) {
    ASSERT_TRUE(store().with_manifest(project, std::vector{take("a"), take("b")}));
    auto replaced = take("a");
    replaced.start_frame = 99;
    ASSERT_TRUE(store().with_manifest(project, std::vector{replaced, take("c")}));
    auto m = store().load_manifest_pub(project);
    ASSERT_EQ(m.takes.size(), 3u);
    EXPECT_EQ(m.takes[0].take_id, "b");
    EXPECT_EQ(m.takes[1].take_id, "a");
    EXPECT_EQ(m.takes[1].start_frame, 99u);
    EXPECT_EQ(m.takes[2].take_id, "c");
}

// 6 threads with 15 takes each give 90 distinct ids.
TEST_F(ManifestFileTest, ThreadsChangingOneProjectAtOnceLoseNothing) {
    constexpr int kThreads = 6;
    constexpr int kTakesEach = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kTakesEach; ++i) {
                auto saved = call("save_local_take", {{"projectId", project.text()},
                                                      {"takeId", fmt::format("take-{}-{}", t, i)},
                                                      {"trackId", fmt::format("track-{}", t)},
                                                      {"wavPath", "/nowhere/take.wav"},
                                                      {"startFrame", i},
                                                      {"durationFrames", 48000},
                                                      {"sampleRate", 48000},
                                                      {"projectName", "Song"},
                                                      {"trackName", fmt::format("Track {}", t)},
                                                      {"trackNumber", t},
                                                      {"bpm", 120},
                                                      {"beatsPerBar", 4},
                                                      {"channels", 1},
                                                      {"peaks", {0.1}}});
                EXPECT_TRUE(saved.has_value()) << saved.error();
            }
        });
    }
    for (auto& t : threads) t.join();
    auto m = store().load_manifest(project);
    std::set<std::string> ids;
    for (const auto& t : m.takes) ids.insert(t.take_id);
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kTakesEach));
    // The set size shows no take was lost; an equal list size shows none was duplicated.
    EXPECT_EQ(m.takes.size(), ids.size());
}

// Poisoning is for good, so it is tried in a child process of its own.
TEST_F(ManifestFileTest, APoisonedLockRefusesChangesButNotLoads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the registry's pool threads are running
    ASSERT_TRUE(store().save_manifest(project, named("before")));
    // The child holds the lock while an exception escapes its scope, which poisons it. Both
    // changing commands must then be refused with the same text, while a load still returns
    // "before". The file must be unchanged, and no backup may exist because no save rotated it.
    // The exit code is 0 only if all of this holds.
    EXPECT_EXIT(
        {
            try {
                auto lock = store().lock_manifest(project);
                throw std::runtime_error("a task failed while changing a manifest");
            } catch (const std::runtime_error&) {
            }
            auto removed = call("remove_local_take", {{"projectId", project.text()}, {"takeId", "x"}});
            auto with = store().with_manifest(project, std::vector{take("a")});
            bool refused = !removed && removed.error() == "manifest lock: poisoned lock: another task failed inside" &&
                           !with && with.error() == removed.error();
            bool loads = store().load_manifest_pub(project).project_name == "before";
            bool unchanged = read_text(primary()) == text_of(named("before")) && !fs::exists(backup());
            std::exit(refused && loads && unchanged ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorlane::test
