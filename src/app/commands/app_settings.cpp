// Application settings and desktop helpers.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "app/core/command_registry.hpp"
#include "app/store/store.hpp"
#include "base/utf8_text.hpp"

extern char** environ;

namespace vorlane {
namespace {

CommandResult change_settings(const Store& store, const std::function<void(AppSettings&)>& change) {
    auto settings = store.load_settings();
    change(settings);
    if (auto saved = store.save_settings(settings); !saved) return std::unexpected(saved.error());
    return to_json(settings);
}

// Starts the desktop's opener on `path` without a shell and without waiting for it.
std::expected<void, std::string> open_in_desktop(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(fmt::format("open: {}", std::strerror(EINVAL)));
    }
    // A path starting with "-" would be read as an option of the opener.
    std::string argument = path.starts_with('-') ? "./" + path : path;
    char program[] = "xdg-open";
    char* argv[] = {program, argument.data(), nullptr};
    // The opener's own output must not mix into ours (a command session answers on stdout).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return std::unexpected(fmt::format("open: {}", std::strerror(error)));
    }
    // Reaps the opener when it ends, so it leaves no zombie behind.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace

std::vector<Command> app_settings_commands() {
    return {
        {"get_app_settings", {}, CommandMode::Sync,
         [](CommandContext& context, const Args&) -> CommandResult { return to_json(context.store.load_settings()); }},
        {"set_project_root", {{"path", &arg::text}}, CommandMode::Sync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             // Project folders are fixed from the root at their first save; a relative one would
             // follow whatever the current folder of the process happens to be.
             const auto& path = a.get<std::string>("path");
             if (path.empty()) return std::unexpected(std::string("project root is empty"));
             if (!std::filesystem::path(path).is_absolute()) {
                 return std::unexpected(fmt::format("project root is not an absolute path: {}", path));
             }
             return change_settings(context.store, [&](AppSettings& s) { s.project_root = path; });
         }},
        {"pick_project_root", {}, CommandMode::Async,
         [](CommandContext& context, const Args&) -> CommandResult {
             auto chosen = context.desktop.pick_folder("Choose Project Root Directory");
             if (!chosen) return nullptr;
             auto root = lossy_utf8(*chosen);
             auto changed = change_settings(context.store, [&](AppSettings& s) { s.project_root = root; });
             if (!changed) return changed;
             return root;
         }},
        {"set_audio_device_prefs",
         {{"inputDevice", &arg::opt_text}, {"outputDevice", &arg::opt_text}, {"talkbackDeviceId", &arg::opt_text}},
         CommandMode::Sync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             return change_settings(context.store, [&](AppSettings& s) {
                 s.input_device = a.get<std::optional<std::string>>("inputDevice");
                 s.output_device = a.get<std::optional<std::string>>("outputDevice");
                 s.talkback_device_id = a.get<std::optional<std::string>>("talkbackDeviceId");
             });
         }},
        {"set_record_several_tracks", {{"enabled", &arg::boolean}}, CommandMode::Sync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             return change_settings(context.store,
                                    [&](AppSettings& s) { s.record_several_tracks = a.get<bool>("enabled"); });
         }},
        {"reveal_in_file_browser", {{"path", &arg::text}}, CommandMode::Sync,
         [](CommandContext&, const Args& a) -> CommandResult {
             if (auto opened = open_in_desktop(a.get<std::string>("path")); !opened) {
                 return std::unexpected(opened.error());
             }
             return nullptr;
         }},
    };
}

}  // namespace vorlane
