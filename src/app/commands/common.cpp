#include "app/commands/common.hpp"

#include <fmt/format.h>

#include "app/store/manifest_format.hpp"

namespace vorlane {

namespace arg {
const ArgType session_view_state{"a session view state", [](const Json& v) -> std::expected<std::any, std::string> {
    auto state = session_view_state_from_json(v);
    if (!state) return std::unexpected(state.error());
    return std::any(std::move(*state));
}};
}  // namespace arg

Command pending_command(std::string_view name, std::vector<ArgSpec> args, CommandMode mode) {
    return {name, std::move(args), mode, [name](CommandContext&, const Args&) -> CommandResult {
                return std::unexpected(fmt::format("{} is not available yet", name));
            }};
}

}  // namespace vorlane
