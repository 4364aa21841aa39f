// The window's file and folder dialogs under --automation: each one reads the answer file
// at the moment it opens, and a missing or empty file cancels it.
#include "e2e/app_test.hpp"

#include <optional>

namespace vorlane::e2e {
namespace {

class Dialogs : public AppTest {};

TEST_F(Dialogs, AnswerFromTheAnswerFileOrCancel) {
    test::TempDir chosen;
    const std::string file = (chosen / "guitar take.wav").string();
    test::write_text(file, "RIFF");
    const std::string folder = chosen.path().string();
    // save_file_from_url asks for the file before it goes to the network.
    const Json save_args = {{"apiUrl", harness().api_url()}, {"takeId", "take-1"}, {"format", "wav"},
                            {"authToken", "token"}, {"defaultName", "Song_Vox.wav"}};
    struct Case {
        const char* name;
        const char* cmd;
        Json args;
        std::optional<std::string> answer;  // nothing: no answer file
        Json outcome;
    };
    const Case cases[] = {
        {"audio file chosen", "pick_audio_file", Json::object(), "  " + file + "\n", {{"ok", file}}},
        {"audio file, empty answer", "pick_audio_file", Json::object(), "", {{"ok", nullptr}}},
        {"audio file, no answer file", "pick_audio_file", Json::object(), std::nullopt, {{"ok", nullptr}}},
        {"project root chosen", "pick_project_root", Json::object(), folder + "\n", {{"ok", folder}}},
        {"project root, empty answer", "pick_project_root", Json::object(), "\n", {{"ok", nullptr}}},
        {"save, no answer file", "save_file_from_url", save_args, std::nullopt, {{"error", "cancelled"}}},
        {"save, empty answer", "save_file_from_url", save_args, "", {{"error", "cancelled"}}},
    };
    open_bridge_page();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness().answer_dialogs(c.answer);
        EXPECT_EQ(invoke(c.cmd, c.args), c.outcome);
    }
    step("after-dialogs");
}

}  // namespace
}  // namespace vorlane::e2e
