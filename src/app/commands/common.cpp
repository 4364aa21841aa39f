#include "app/commands/common.hpp"

#include <fmt/format.h>

namespace vorlane {

std::expected<Uuid, std::string> parse_track_id(const std::string& text) {
    auto id = Uuid::parse(text);
    if (!id) {
        return std::unexpected(fmt::format("invalid track_id: {}", id.error()));
    }
    return *id;
}

CommandResult not_available(std::string_view command) {
    return std::unexpected(fmt::format("{} is not available yet", command));
}

CommandResult engine_operation_pending(CommandContext& context, std::string_view command) {
    return context.state.with_engine([command](AudioEngine&) { return not_available(command); });
}

Command pending_command(std::string_view name, std::vector<ArgSpec> args, CommandMode mode) {
    return {name, std::move(args), mode, [name](CommandContext&, const Args&) { return not_available(name); }};
}

Command pending_engine_command(std::string_view name, std::vector<ArgSpec> args) {
    return {name, std::move(args), CommandMode::Sync,
            [name](CommandContext& context, const Args&) { return engine_operation_pending(context, name); }};
}

Command pending_track_command(std::string_view name, std::vector<ArgSpec> more_args) {
    std::vector<ArgSpec> args{{"trackId", &arg::text}};
    args.insert(args.end(), more_args.begin(), more_args.end());
    return {name, std::move(args), CommandMode::Sync, [name](CommandContext& context, const Args& a) -> CommandResult {
                auto id = parse_track_id(a.get<std::string>("trackId"));
                if (!id) return std::unexpected(id.error());
                return engine_operation_pending(context, name);
            }};
}

}  // namespace vorlane
