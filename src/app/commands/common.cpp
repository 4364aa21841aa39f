/*
 * Defines the session view state argument type: the manifest format's parser reads the JSON, and
 * its error text rejects the argument.
 */
#include "app/commands/common.hpp"

#include "app/store/manifest_format.hpp"

namespace vorlane {

namespace arg {
const ArgType session_view_state{"a session view state", [](const Json& v) -> std::expected<std::any, std::string> {
    auto state = session_view_state_from_json(v);
    if (!state) return std::unexpected(state.error());
    return std::any(std::move(*state));
}};
}  // namespace arg

}  // namespace vorlane
