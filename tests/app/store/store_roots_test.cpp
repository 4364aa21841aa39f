// Stores under different roots in one process: each sees only its own files and has its own lock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/store_test.hpp"

namespace vorlane::test {
namespace {

constexpr const char* kProject = "5e0c9a7b-2222-4333-8444-555566667777";

// Two registries share the audio state, event sink and desktop but have different roots. The
// TempDir members are declared before the registries because members are built in declaration
// order, so each root exists before its registry is built.
class StoreRoots : public testing::Test {
protected:
    ProjectId project = *ProjectId::parse(kProject);
    TempDir first_root;
    TempDir second_root;
    AudioState state;
    DiscardEvents events;
    HeadlessDesktop desktop;
    CommandRegistry first{state, events, desktop, first_root.path()};
    CommandRegistry second{state, events, desktop, second_root.path()};

    static Json project_info(const std::string& name) {
        return {{"projectId", kProject}, {"projectName", name}, {"bpm", 120}, {"timeSig", "4/4"}, {"sampleRate", 48000}};
    }
};

// A manifest written under the first root must not show up under the second, and settings stored
// under the second must not show up under the first.
TEST_F(StoreRoots, ProjectsAndSettingsOfOneRootAreNotSeenFromTheOther) {
    ASSERT_TRUE(first.call("set_manifest_project_info", project_info("First")));
    ASSERT_TRUE(second.call("set_project_root", {{"path", "/music"}}));

    EXPECT_EQ(first.store().load_manifest(project).project_name, "First");
    // Comparing the text with that of a default ProjectManifest shows that the second root loads
    // an empty manifest for an id it has never saved.
    EXPECT_EQ(manifest_text(second.store().load_manifest(project)), manifest_text(ProjectManifest{}));
    // A manifest is saved as <projectId>.json directly under its store root.
    EXPECT_TRUE(fs::exists(first_root.path() / (std::string(kProject) + ".json")));
    EXPECT_FALSE(fs::exists(second_root.path() / (std::string(kProject) + ".json")));

    auto first_settings = first.call("get_app_settings", Json::object());
    auto second_settings = second.call("get_app_settings", Json::object());
    ASSERT_TRUE(first_settings && second_settings);
    EXPECT_EQ(first_settings->at("project_root"), nullptr);
    EXPECT_EQ(second_settings->at("project_root"), "/music");
}

TEST_F(StoreRoots, APoisonedLockRefusesChangesToItsOwnStoreOnly) {
    // Throwing while the manifest lock is held poisons it as the stack unwinds past the lock.
    try {
        auto lock = first.store().lock_manifest(project);
        throw std::runtime_error("a task failed while changing a manifest");
    } catch (const std::runtime_error&) {
    }
    auto refused = first.call("set_manifest_project_info", project_info("First"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "manifest lock: poisoned lock: another task failed inside");

    // Each store has its own lock, so the second one still accepts changes.
    ASSERT_TRUE(second.call("set_manifest_project_info", project_info("Second")));
    EXPECT_EQ(second.store().load_manifest(project).project_name, "Second");
}

}  // namespace
}  // namespace vorlane::test
