/*
 * Finds the user's configuration folder. `absolute_env` accepts only variables that are set and
 * absolute, `home_dir` falls back from HOME to the password database, and `user_config_dir` tries
 * XDG_CONFIG_HOME, then the home's ".config", then the current folder.
 */
#include "app/store/config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace vorlane {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;  // relative values are invalid under the XDG rules
    return path;
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    // getpwuid_r writes the entry's strings into this buffer; a failed call, a missing entry or a
    // relative home folder all count as no home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::filesystem::path user_config_dir() {
    if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return *xdg;
    if (auto home = home_dir()) return *home / ".config";
    return ".";
}

}  // namespace

std::filesystem::path config_dir() { return user_config_dir() / "Vorlane"; }

}  // namespace vorlane
