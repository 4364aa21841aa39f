/*
 * Checks an identifier text once and wraps it in a ProjectId, whose private constructor leaves
 * parse as the only way to make one.
 */
#include "app/store/project_id.hpp"

#include <fmt/format.h>

namespace vorlane {

std::expected<ProjectId, std::string> ProjectId::parse(std::string_view text) {
    auto refuse = [](std::string_view why) {
        return std::unexpected(fmt::format("invalid project_id: {}", why));
    };
    if (text.empty()) return refuse("empty");
    if (text == "." || text == "..") return refuse(fmt::format("\"{}\" is not a file name", text));
    if (text.find('/') != std::string_view::npos) return refuse("contains a path separator");
    // Its manifest would be the settings file beside the manifests.
    if (text == "settings") return refuse("\"settings\" names the application's settings");
    // A NUL would end the name early at the system's file calls.
    if (text.find('\0') != std::string_view::npos) return refuse("contains a NUL character");
    return ProjectId(std::string(text));
}

}  // namespace vorlane
