#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "support/store_test.hpp"

namespace vorlane::test {
namespace {

class ManifestFileTest : public StoreTest {
protected:
    ProjectId project = *ProjectId::parse("4c2b4f0e-5d4b-4c0b-9d7a-1f2e3d4c5b6a");
    fs::path primary() const { return config() / "4c2b4f0e-5d4b-4c0b-9d7a-1f2e3d4c5b6a.json"; }
    fs::path backup() const { return config() / "4c2b4f0e-5d4b-4c0b-9d7a-1f2e3d4c5b6a.json.bak"; }
    fs::path temporary() const {
        return config() / fmt::format("4c2b4f0e-5d4b-4c0b-9d7a-1f2e3d4c5b6a.json.tmp.{}", ::getpid());
    }

    static ProjectManifest named(const std::string& name) {
        ProjectManifest m;
        m.project_name = name;
        return m;
    }
    static std::string text_of(const ProjectManifest& m) { return manifest_text(m); }

    // Loads while capturing what the load writes to standard error.
    std::pair<ProjectManifest, std::string> load_logged() {
        testing::internal::CaptureStderr();
        auto m = store().load_manifest(project);
        return {m, testing::internal::GetCapturedStderr()};
    }
};

LocalTake take(const std::string& id, const std::string& track = "track") {
    LocalTake t;
    t.take_id = id;
    t.track_id = track;
    t.wav_path = "/takes/" + id + ".wav";
    t.peaks = {0.5f};
    return t;
}

TEST_F(ManifestFileTest, PathsAreTheIdentifierInTheConfigurationFolder) {
    EXPECT_EQ(store().manifest_dir(), config());
    EXPECT_EQ(store().manifest_path(project), primary());
}

TEST_F(ManifestFileTest, NothingSavedLoadsTheDefaultSilently) {
    auto [m, log] = load_logged();
    EXPECT_EQ(text_of(m), text_of(ProjectManifest{}));
    EXPECT_EQ(log, "");
    EXPECT_FALSE(fs::exists(config())) << "a load writes nothing";
}

TEST_F(ManifestFileTest, TwoSavesLeaveTheSecondAsManifestAndTheFirstAsBackup) {
    ASSERT_TRUE(store().save_manifest(project, named("first")));
    ASSERT_TRUE(store().save_manifest(project, named("second")));
    EXPECT_EQ(read_text(primary()), text_of(named("second")));
    EXPECT_EQ(read_text(backup()), text_of(named("first")));
    EXPECT_FALSE(fs::exists(temporary()));
    auto [m, log] = load_logged();
    EXPECT_EQ(m.project_name, "second");
    EXPECT_EQ(log, "");
}

TEST_F(ManifestFileTest, ADamagedManifestFallsBackToTheBackupAndIsReplacedAtTheNextSave) {
    ASSERT_TRUE(store().save_manifest(project, named("good")));
    fs::copy_file(primary(), backup());
    write_text(primary(), "{\"takes\": [");
    auto [m, log] = load_logged();
    EXPECT_EQ(m.project_name, "good");
    EXPECT_EQ(log, "[session] primary manifest corrupt, trying backup\n[session] loading from backup manifest: " +
                       backup().string() + "\n");
    EXPECT_EQ(read_text(primary()), "{\"takes\": [") << "nothing is written back by a load";

    ASSERT_TRUE(store().save_manifest(project, named("next")));
    EXPECT_EQ(read_text(primary()), text_of(named("next")));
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
    const Case cases[] = {
        {"not json", "{\"bpm\": 1}", "", corrupt + from_backup + both},  // the backup lacks "takes"
        {R"({"takes": []} {})", std::nullopt, "", corrupt},               // trailing text
        {R"({"project_name": "no takes"})", std::nullopt, "", corrupt},
        {std::nullopt, R"({"project_name": "only backup", "takes": []})", "only backup", from_backup},
        {"", R"({"project_name": "after empty", "takes": []})", "after empty", corrupt + from_backup},
    };
    for (const auto& c : cases) {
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

    fs::create_directory(temporary());  // the temporary file cannot be written
    auto failed = store().save_manifest(project, named("lost"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "write tmp: Is a directory");
    EXPECT_EQ(store().load_manifest(project).project_name, "kept");
    fs::remove(temporary());

    ProjectManifest bad = named("bad");
    bad.takes = {take(std::string("not \xff text"))};
    auto unserialisable = store().save_manifest(project, bad);
    ASSERT_FALSE(unserialisable.has_value());
    EXPECT_TRUE(unserialisable.error().starts_with("serialize: ")) << unserialisable.error();
    EXPECT_EQ(store().load_manifest(project).project_name, "kept");

    fs::remove_all(config());
    write_text(config(), "a file where the folder belongs");
    auto no_dir = store().save_manifest(project, named("x"));
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_TRUE(no_dir.error().starts_with("create dir: ")) << no_dir.error();
}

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
    EXPECT_EQ(m.takes.size(), ids.size());
}

// Poisoning is for good, so it is tried in a child process of its own.
TEST_F(ManifestFileTest, APoisonedLockRefusesChangesButNotLoads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the registry's pool threads are running
    ASSERT_TRUE(store().save_manifest(project, named("before")));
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
