// The latency calibration command: measures the round trip through a patched output and
// input, sets the manual offset from it and remembers it for the device pair.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "app/core/command_registry.hpp"
#include "app/store/store.hpp"
#include "app/takes/latency_calibration.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

using DevicePair = std::pair<std::optional<std::string>, std::optional<std::string>>;

CommandResult calibrate(CommandContext& context, const Args& a) {
    const uint32_t channel = a.get<std::optional<uint32_t>>("inputChannel").value_or(0);
    auto calibrated = calibrate_latency(context.state, channel);
    if (!calibrated) return std::unexpected(calibrated.error());
    auto pair = context.state.with_engine([](AudioEngine& engine) -> std::expected<DevicePair, std::string> {
        return DevicePair{engine.input_device_name(), engine.output_device_name()};
    });
    if (!pair) return std::unexpected(pair.error());
    AppSettings settings = context.store.load_settings();
    remember_latency_offset(settings, pair->first, pair->second, calibrated->offset_frames);
    // The offset holds for this session either way; only remembering it failed.
    if (auto saved = context.store.save_settings(settings); !saved) {
        return std::unexpected(fmt::format("the latency offset of {} frames is set but could not be remembered: {}",
                                           calibrated->offset_frames, saved.error()));
    }
    return Json{{"round_trip_frames", calibrated->round_trip_frames},
                {"round_trip_ms", calibrated->round_trip_ms},
                {"confidence", calibrated->confidence},
                {"offset_frames", calibrated->offset_frames}};
}

}  // namespace

std::vector<Command> calibration_commands() {
    return {
        {"calibrate_latency", {{"inputChannel", &arg::opt_u32}}, CommandMode::Async, calibrate},
    };
}

}  // namespace vorlane
