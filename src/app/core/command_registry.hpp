// The command surface: every command the interface can call, with its argument list,
// and the dispatch that decodes a call and runs it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/audio_state.hpp"
#include "app/core/command_args.hpp"
#include "app/core/desktop.hpp"
#include "app/core/event_sink.hpp"
#include "app/json/json.hpp"
#include "base/task_pool.hpp"

namespace vorlane {

class Store;  // app/store/store.hpp: a registry can be made without the store's headers

using CommandResult = std::expected<Json, std::string>;

// What a command may reach besides its arguments.
struct CommandContext {
    AudioState& state;
    EventSink& events;
    Desktop& desktop;
    Store& store;
};

enum class CommandMode {
    Sync,   // runs to completion on the thread that delivers the call
    Async,  // runs as a task on the registry's pool; the caller is answered when it ends
};

using CommandHandler = std::function<CommandResult(CommandContext&, const Args&)>;

struct Command {
    std::string_view name;
    std::vector<ArgSpec> args;  // decoded in this order
    CommandMode mode;
    CommandHandler run;
};

// Each command module contributes its own rows.
std::vector<Command> audio_commands();
std::vector<Command> recording_commands();
std::vector<Command> session_store_commands();
std::vector<Command> app_settings_commands();
std::vector<Command> sync_commands();
std::vector<Command> streaming_commands();
std::vector<Command> talkback_commands();
std::vector<Command> shell_commands();
std::vector<Command> mixdown_commands();
std::vector<Command> calibration_commands();

// Every command's row, in the order the registry holds them.
std::vector<Command> command_table();

class CommandRegistry {
public:
    // The state, sink and desktop must outlive the registry. Its store is the user's, at
    // `config_dir()`.
    CommandRegistry(AudioState& state, EventSink& events, Desktop& desktop);
    // The same over the store at `store_root`, for sessions kept apart from the user's files.
    CommandRegistry(AudioState& state, EventSink& events, Desktop& desktop, std::filesystem::path store_root);
    ~CommandRegistry();

    // Decodes and runs one call; `reply` receives the answer exactly once, on the calling
    // thread for synchronous commands and rejected calls, on a pool thread otherwise.
    void invoke(std::string_view name, const Json& args, std::function<void(CommandResult)> reply);
    // Invokes and waits for the answer.
    CommandResult call(std::string_view name, const Json& args);

    const std::vector<Command>& commands() const { return commands_; }
    Store& store() { return *store_; }

private:
    std::unique_ptr<Store> store_;
    CommandContext context_;
    std::vector<Command> commands_;
    TaskPool pool_;  // last, so queued tasks finish before the rest goes away
};

}  // namespace vorlane
