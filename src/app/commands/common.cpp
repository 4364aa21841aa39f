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

Command pending_command(std::string_view name, std::vector<ArgSpec> args, CommandMode mode) {
    return {name, std::move(args), mode, [name](CommandContext&, const Args&) -> CommandResult {
                return std::unexpected(fmt::format("{} is not available yet", name));
            }};
}

}  // namespace vorlane
