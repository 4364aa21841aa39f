// Engine and audio-file commands.
#include <fmt/format.h>

#include "app/command_registry.hpp"
#include "app/commands/audio_devices.hpp"
#include "app/commands/common.hpp"
#include "audio/log.hpp"

namespace vorlane {
namespace {

// Mute and solo log the change, with the engine's track count, before they reach the engine.
Command logged_track_flag(std::string_view name, std::string_view operation, std::string_view flag) {
    return {name,
            {{"trackId", &arg::text}, {flag, &arg::boolean}},
            CommandMode::Sync,
            [name, operation, flag](CommandContext& context, const Args& a) -> CommandResult {
                const auto& track_id = a.get<std::string>("trackId");
                auto id = parse_track_id(track_id);
                if (!id) return std::unexpected(id.error());
                auto count = context.state.with_engine([](AudioEngine&) -> std::expected<size_t, std::string> {
                    return std::unexpected(std::string("no track count yet"));
                });
                log("[audio] {} track={} {}={} (engine has {} tracks)", operation, track_id, flag,
                    a.get<bool>(flag), count.value_or(0));
                return engine_operation_pending(context, name);
            }};
}

}  // namespace

std::vector<Command> audio_commands() {
    return {
        pending_command("init_audio_engine", {{"sampleRate", &arg::u32}, {"bufferSize", &arg::opt_u32}}),
        list_audio_devices_command(),
        pending_command("load_audio_file", {{"trackId", &arg::text},
                                    {"filePath", &arg::text},
                                    {"peakBins", &arg::opt_u64},
                                    {"startFrame", &arg::opt_u64}}),
        pending_command("get_audio_file_info", {{"filePath", &arg::text}}),
        pending_command("pick_audio_file", {}),
        pending_engine_command("transport_play", {}),
        pending_engine_command("transport_stop", {}),
        pending_engine_command("transport_rewind", {}),
        pending_engine_command("transport_set_position", {{"frame", &arg::u64}}),
        pending_engine_command("get_transport_state", {}),
        pending_engine_command("set_click", {{"enabled", &arg::boolean}}),
        pending_engine_command("set_click_volume", {{"volume", &arg::f32}}),
        pending_engine_command("set_click_tempo", {{"bpm", &arg::u32}, {"numerator", &arg::u8}, {"denominator", &arg::u8}}),
        pending_engine_command("set_count_in", {{"bars", &arg::u8}}),
        pending_engine_command("arm_count_in", {}),
        pending_engine_command("set_master_volume", {{"volume", &arg::f32}}),
        pending_engine_command("set_loop_region", {{"enabled", &arg::boolean}, {"startFrame", &arg::u64}, {"endFrame", &arg::u64}}),
        pending_engine_command("set_punch_region", {{"enabled", &arg::boolean}, {"inFrame", &arg::u64}, {"outFrame", &arg::u64}}),
        pending_engine_command("set_manual_latency", {{"offsetFrames", &arg::i64}}),
        pending_engine_command("get_latency_info", {}),
        pending_engine_command("get_input_channel_count", {}),
        pending_engine_command("set_input_device", {{"deviceName", &arg::opt_text}}),
        pending_engine_command("set_output_device", {{"deviceName", &arg::opt_text}}),
        pending_engine_command("is_recording", {}),
        pending_engine_command("set_stream_only", {{"enabled", &arg::boolean}}),
        pending_track_command("set_track_volume", {{"volume", &arg::f32}}),
        pending_track_command("set_track_pan", {{"pan", &arg::f32}}),
        logged_track_flag("set_track_mute", "set_mute", "muted"),
        logged_track_flag("set_track_solo", "set_solo", "solo"),
        pending_track_command("set_track_input_trim", {{"trimDb", &arg::f32}}),
        pending_track_command("set_track_input_monitor", {{"enabled", &arg::boolean}}),
        pending_track_command("set_track_input_assignment", {{"assignment", &arg::input_assignment}}),
        pending_track_command("unload_track", {}),
    };
}

}  // namespace vorlane
