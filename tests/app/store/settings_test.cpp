#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/store_test.hpp"

namespace vorlane::test {
namespace {

// Adds only the location of the settings file, so tests can damage or inspect it directly.
class SettingsTest : public StoreTest {
protected:
    fs::path settings_file() const { return config() / "settings.json"; }
};

// Builds the answer of get_app_settings: always these four keys, and record_several_tracks only
// when it is on.
Json settings_json(Json root, Json input, Json output, Json talkback) {
    return Json{{"project_root", root}, {"input_device", input}, {"output_device", output}, {"talkback_device_id", talkback}};
}

TEST_F(SettingsTest, LivesInTheConfigurationFolder) { EXPECT_EQ(store().settings_path(), settings_file()); }

// A missing file and each damaged form must read as the four null defaults. Unknown keys are
// ignored, and an explicit null stays null.
TEST_F(SettingsTest, ReadsWhatIsThereAndDefaultsTheRest) {
    struct Case {
        const char* file;  // nullptr: no file at all
        Json expected;
    };
    // A single wrong-typed value, such as project_root 5, resets all four keys and not only that
    // one; so do text after the object, a top-level array and an empty file.
    const Case cases[] = {
        {nullptr, settings_json(nullptr, nullptr, nullptr, nullptr)},
        {R"({"project_root": "/music"})", settings_json("/music", nullptr, nullptr, nullptr)},
        {R"({"project_root": null, "input_device": "Mic", "output_device": "Phones",
             "talkback_device_id": "tb", "window": {"w": 3}})",
         settings_json(nullptr, "Mic", "Phones", "tb")},
        // damaged files read as the defaults
        {"{not json", settings_json(nullptr, nullptr, nullptr, nullptr)},
        {R"({"project_root": "/music"} trailing)", settings_json(nullptr, nullptr, nullptr, nullptr)},
        {R"({"project_root": 5})", settings_json(nullptr, nullptr, nullptr, nullptr)},
        {R"(["/music"])", settings_json(nullptr, nullptr, nullptr, nullptr)},
        {"", settings_json(nullptr, nullptr, nullptr, nullptr)},
    };
    for (const auto& c : cases) {
        // Each case starts with no file, and the nullptr case writes nothing, so a leftover file
        // from the previous case cannot leak in.
        fs::remove(settings_file());
        if (c.file != nullptr) write_text(settings_file(), c.file);
        // Stderr is captured so the check below fails if reading a damaged file prints anything.
        testing::internal::CaptureStderr();
        auto answer = call("get_app_settings", Json::object());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a damaged file is read without a message";
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, c.expected) << (c.file ? c.file : "(no file)");
    }
}

// The file is damaged before the save, so the answer shows that the save does not depend on
// reading it.
TEST_F(SettingsTest, SetProjectRootStoresThePathUnchangedAndRepairsADamagedFile) {
    write_text(settings_file(), "{damaged");
    // The path does not exist and has a space and a trailing slash; it must come back byte for
    // byte, and nothing is created at it.
    auto answer = call("set_project_root", {{"path", "/does/not/exist yet/"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, settings_json("/does/not/exist yet/", nullptr, nullptr, nullptr));
    EXPECT_FALSE(fs::exists("/does/not/exist yet/"));
    // The saved form is two-space indented JSON with the keys in this order, all four written even
    // when null, and no final newline.
    EXPECT_EQ(read_text(settings_file()),
              "{\n"
              "  \"project_root\": \"/does/not/exist yet/\",\n"
              "  \"input_device\": null,\n"
              "  \"output_device\": null,\n"
              "  \"talkback_device_id\": null\n"
              "}");
    // The save goes through settings.json.tmp.<pid> in the same folder, and that file must not
    // remain afterwards.
    EXPECT_FALSE(fs::exists(config() / fmt::format("settings.json.tmp.{}", ::getpid())));
}

TEST_F(SettingsTest, AProjectRootMustBeAnAbsolutePath) {
    // A valid root is stored first so the check at the end can show that refusals leave it
    // untouched.
    ASSERT_TRUE(call("set_project_root", {{"path", "/music"}}));
    // An empty path has its own message, and relative paths, including ones starting with ./, are
    // echoed in the error.
    const std::pair<std::string, std::string> refused[] = {
        {"", "project root is empty"},
        {"Music", "project root is not an absolute path: Music"},
        {"./here", "project root is not an absolute path: ./here"},
    };
    for (const auto& [path, error] : refused) {
        auto answer = call("set_project_root", {{"path", path}});
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error(), error);
    }
    EXPECT_EQ(store().load_settings().project_root, "/music");
}

// Each call replaces all three device preferences instead of merging: a null value and an absent
// key both clear.
TEST_F(SettingsTest, DevicePreferencesReplaceAllThreeAndAbsentClears) {
    ASSERT_TRUE(call("set_project_root", {{"path", "/music"}}));
    ASSERT_TRUE(call("set_audio_device_prefs", {{"inputDevice", "Mic"}, {"outputDevice", "Out"}, {"talkbackDeviceId", "tb"}}));
    // talkbackDeviceId is absent here, so the tb stored by the previous call is cleared as well.
    auto answer = call("set_audio_device_prefs", {{"inputDevice", "Mic 2"}, {"outputDevice", nullptr}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, settings_json("/music", "Mic 2", nullptr, nullptr));
    EXPECT_EQ(*call("get_app_settings", Json::object()), *answer);
}

// The key appears in the answer only while the option is on; switching it off removes the key
// again.
TEST_F(SettingsTest, RecordingSeveralTracksIsKeptOnlyWhileOn) {
    ASSERT_TRUE(call("set_project_root", {{"path", "/music"}}));
    auto on = call("set_record_several_tracks", {{"enabled", true}});
    ASSERT_TRUE(on.has_value()) << on.error();
    Json expected = settings_json("/music", nullptr, nullptr, nullptr);
    expected["record_several_tracks"] = true;
    EXPECT_EQ(*on, expected);
    EXPECT_TRUE(store().load_settings().record_several_tracks);
    // Off is the default, and a file without it reads as off.
    auto off = call("set_record_several_tracks", {{"enabled", false}});
    ASSERT_TRUE(off.has_value()) << off.error();
    EXPECT_EQ(*off, settings_json("/music", nullptr, nullptr, nullptr));
    EXPECT_FALSE(store().load_settings().record_several_tracks);
}

TEST_F(SettingsTest, AFailedSaveAnswersItsTextAndKeepsThePreviousFile) {
    ASSERT_TRUE(call("set_project_root", {{"path", "/music"}}));
    std::string before = read_text(settings_file());
    // A folder where the temporary file must go makes the write fail.
    fs::create_directory(config() / fmt::format("settings.json.tmp.{}", ::getpid()));
    auto answer = call("set_project_root", {{"path", "/elsewhere"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "write settings: Is a directory");
    // The failed save must leave the earlier settings.json untouched.
    EXPECT_EQ(read_text(settings_file()), before);
}

TEST_F(SettingsTest, AConfigurationFolderThatCannotBeCreatedIsReported) {
    // A plain file takes the folder's place, so the store cannot create its directory. Only the
    // prefix is checked because the system message after it can vary.
    fs::remove_all(config());
    write_text(config(), "a file where the folder belongs");
    auto answer = call("set_project_root", {{"path", "/music"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("create settings dir: ")) << answer.error();
}

// With the headless desktop no folder is chosen, so the answer is null and the stored root stays
// the same.
TEST_F(SettingsTest, PickProjectRootHeadlessIsCancelledAndChangesNothing) {
    ASSERT_TRUE(call("set_project_root", {{"path", "/music"}}));
    std::string before = read_text(settings_file());
    auto answer = call("pick_project_root", Json::object());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(read_text(settings_file()), before);
}

// The window's dialog cannot run here; this stands in for a user choosing a folder whose
// name is not valid UTF-8.
class ChoosingDesktop final : public Desktop {
public:
    std::optional<std::string> pick_file(const FileFilter&) override { return std::nullopt; }
    // Records the title it was asked with and returns a folder name containing a byte that is not
    // valid UTF-8.
    std::optional<std::string> pick_folder(const std::string& title) override {
        title_ = title;
        return std::string("/music/Caf\xe9 Takes");
    }
    std::optional<std::string> save_file(const std::string&) override { return std::nullopt; }
    std::string title_;
};

TEST_F(SettingsTest, PickProjectRootStoresTheChosenFolderAsText) {
    ChoosingDesktop chooser;
    // A second registry with the same configuration folder but this desktop, so store() of the
    // fixture reads the file it writes.
    CommandRegistry registry(state_, events_, chooser, config());
    auto answer = registry.call("pick_project_root", Json::object());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The invalid byte is replaced by a valid UTF-8 sequence, and that same text is what gets
    // stored.
    EXPECT_EQ(*answer, "/music/Caf\xEF\xBF\xBD Takes");
    EXPECT_EQ(chooser.title_, "Choose Project Root Directory");
    EXPECT_EQ(store().load_settings().project_root, "/music/Caf\xEF\xBF\xBD Takes");
}

class RevealTest : public SettingsTest {
protected:
    // Installs a script named xdg-open that writes each argument on its own line to opened.part
    // and then moves it to opened. The move means a reader never sees a half-written file.
    void SetUp() override {
        SettingsTest::SetUp();
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // A stand-in opener that records its arguments, one per line.
        write_text(scratch() / "bin" / "xdg-open",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                       (scratch() / "opened.part").string() + "\"\nmv \"" + (scratch() / "opened.part").string() +
                       "\" \"" + (scratch() / "opened").string() + "\"\n");
        // owner_all sets the owner's read, write and execute bits, so the script can run.
        fs::permissions(scratch() / "bin" / "xdg-open", fs::perms::owner_all);
    }
    // PATH is changed with setenv for the whole process, so it is restored before later tests run.
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        SettingsTest::TearDown();
    }
    // The opener is started without waiting for it, so this polls up to 500 times 10 ms, about 5
    // seconds, for the file.
    std::string wait_for_opened() {
        for (int i = 0; i < 500 && !fs::exists(scratch() / "opened"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_text(scratch() / "opened");
    }
    std::string saved_path_;
};

TEST_F(RevealTest, StartsTheOpenerWithThePathAsItsOnlyArgument) {
    ::setenv("PATH", ((scratch() / "bin").string() + ":" + saved_path_).c_str(), 1);
    // Spaces, a semicolon and $( ) must reach the opener as one literal argument, with no shell
    // splitting or expansion.
    std::string path = "/music/My Song; rm -rf ~ $(reboot)";
    auto answer = call("reveal_in_file_browser", {{"path", path}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(wait_for_opened(), path + "\n");
}

TEST_F(RevealTest, APathLikeAnOptionIsPassedAsAPath) {
    ::setenv("PATH", ((scratch() / "bin").string() + ":" + saved_path_).c_str(), 1);
    ASSERT_TRUE(call("reveal_in_file_browser", {{"path", "--help"}}));
    // A path starting with a dash is passed as ./--help, so the opener cannot read it as an
    // option.
    EXPECT_EQ(wait_for_opened(), "./--help\n");
}

TEST_F(RevealTest, AnOpenerThatCannotStartIsReported) {
    ::setenv("PATH", (scratch() / "nowhere").c_str(), 1);
    auto answer = call("reveal_in_file_browser", {{"path", "/music"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "open: No such file or directory");

    // The length 9 keeps the embedded NUL in the string; a path with a NUL cannot be passed as an
    // argument and is refused as an invalid argument.
    auto with_nul = call("reveal_in_file_browser", {{"path", std::string("/music\0/x", 9)}});
    ASSERT_FALSE(with_nul.has_value());
    EXPECT_EQ(with_nul.error(), "open: Invalid argument");
}

}  // namespace
}  // namespace vorlane::test
