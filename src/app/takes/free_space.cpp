/*
 * Checks the free space in the recording folder before a recording starts, refusing below 50 MiB,
 * logging a warning below 500 MiB and letting it go ahead when the space cannot be measured.
 */
#include "app/takes/free_space.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace vorlane {
namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kRefuseBelow = 50 * kMiB;
constexpr uint64_t kWarnBelow = 500 * kMiB;

}  // namespace

std::expected<void, std::string> check_free_space(const AudioState& state, const std::filesystem::path& dir) {
    auto bytes = state.available_disk_bytes(dir);
    if (!bytes) return {};
    // Whole MiB rounded down, so 60.9 MiB is reported as 60 MB.
    uint64_t mb = *bytes / kMiB;
    if (*bytes < kRefuseBelow) {
        return std::unexpected(
            fmt::format("Not enough disk space to record — only {} MB available. At least 50 MB is required.", mb));
    }
    if (*bytes < kWarnBelow) {
        log("[recording] WARNING: low disk space — only {} MB available in {}. Recording may fail if disk fills up.",
            mb, dir.string());
    }
    return {};
}

}  // namespace vorlane
