/*
 * Gathers every module's command rows into one table and dispatches calls against it. A call is
 * found by name and its arguments are decoded; the handler then runs either at once on the
 * caller's thread or as a task on a pool of kAsyncThreads threads. Every handler runs through
 * run_guarded, so a throw becomes an error text like any other failure. call turns the callback of
 * invoke into a blocking wait.
 */
#include "app/core/command_registry.hpp"

#include <fmt/format.h>

#include <exception>
#include <future>

#include "app/store/config_dir.hpp"
#include "app/store/store.hpp"

namespace vorlane {
namespace {

constexpr unsigned kAsyncThreads = 4;

// A command that throws has failed; its caller gets a text like any other failure.
CommandResult run_guarded(const Command& command, CommandContext& context, const Args& args) {
    // When Args::get throws std::logic_error for an undeclared argument, it ends up here as
    // "command X failed: undeclared command argument: ...".
    try {
        return command.run(context, args);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("command {} failed: {}", command.name, e.what()));
    } catch (...) {
        return std::unexpected(fmt::format("command {} failed", command.name));
    }
}

}  // namespace

std::vector<Command> command_table() {
    std::vector<Command> out;
    for (auto part : {audio_commands, recording_commands, session_store_commands, app_settings_commands,
                      sync_commands, streaming_commands, talkback_commands, shell_commands, mixdown_commands,
                      calibration_commands}) {
        for (auto& command : part()) {
            out.push_back(std::move(command));
        }
    }
    return out;
}

CommandRegistry::CommandRegistry(AudioState& state, EventSink& events, Desktop& desktop)
    : CommandRegistry(state, events, desktop, config_dir()) {}

CommandRegistry::CommandRegistry(AudioState& state, EventSink& events, Desktop& desktop,
                                 std::filesystem::path store_root)
    : store_(std::make_unique<Store>(std::move(store_root))),
      context_{state, events, desktop, *store_},
      commands_(command_table()),
      pool_(kAsyncThreads) {}

CommandRegistry::~CommandRegistry() = default;

void CommandRegistry::invoke(std::string_view name, const Json& args, std::function<void(CommandResult)> reply) {
    const Command* command = nullptr;
    for (const auto& c : commands_) {
        if (c.name == name) {
            command = &c;
            break;
        }
    }
    if (command == nullptr) {
        reply(std::unexpected(fmt::format("command {} not found", name)));
        return;
    }
    auto decoded = decode_args(command->name, command->args, args);
    if (!decoded) {
        reply(std::unexpected(decoded.error()));
        return;
    }
    if (command->mode == CommandMode::Sync) {
        reply(run_guarded(*command, context_, *decoded));
        return;
    }
    // The task holds `this` and a pointer into commands_. pool_ is destroyed first, so queued
    // tasks end while both still exist.
    pool_.post([this, command, decoded = std::move(*decoded), reply = std::move(reply)]() mutable {
        reply(run_guarded(*command, context_, decoded));
    });
}

CommandResult CommandRegistry::call(std::string_view name, const Json& args) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    invoke(name, args, [&answer](CommandResult result) { answer.set_value(std::move(result)); });
    return future.get();
}

}  // namespace vorlane
