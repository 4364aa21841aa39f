// Engine and audio-file commands.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/commands/audio_devices.hpp"
#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"
#include "app/json/json_float.hpp"
#include "app/store/store.hpp"
#include "app/takes/latency_calibration.hpp"
#include "audio/codec/wav.hpp"
#include "audio/codec/audio_file.hpp"
#include "audio/engine/rate_match.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

// The answer every command here gives when it succeeds with nothing more to report.
const Json kNull = Json(nullptr);

// A command that runs one engine operation and answers null.
template <typename Op>
Command engine_command(std::string_view name, std::vector<ArgSpec> args, Op op) {
    // The op is copied into the handler and handed the engine by with_engine; whatever the op
    // returns becomes the command's answer.
    return {name, std::move(args), CommandMode::Sync, [op](CommandContext& context, const Args& a) -> CommandResult {
                return context.state.with_engine([&](AudioEngine& engine) -> CommandResult { return op(engine, a); });
            }};
}

// A command on one track: parses `trackId` before the engine is consulted.
template <typename Op>
Command track_command(std::string_view name, std::vector<ArgSpec> more_args, Op op) {
    // trackId always comes first in the argument specs, followed by the command's own in the order
    // given.
    std::vector<ArgSpec> args{{"trackId", &arg::text}};
    args.insert(args.end(), more_args.begin(), more_args.end());
    return {name, std::move(args), CommandMode::Sync, [op](CommandContext& context, const Args& a) -> CommandResult {
                // A malformed id is refused with parse_track_id's message before with_engine is
                // called, so the op never runs for it.
                auto id = parse_track_id(a.get<std::string>("trackId"));
                if (!id) return std::unexpected(id.error());
                return context.state.with_engine(
                    [&](AudioEngine& engine) -> CommandResult { return op(engine, *id, a); });
            }};
}

// Mute and solo log the change, with the engine's track count, before they reach the engine.
template <typename Op>
Command logged_track_flag(std::string_view name, std::string_view operation, std::string_view flag, Op op) {
    // The specs are trackId and the flag under its own name, such as "muted" for set_track_mute.
    return {name,
            {{"trackId", &arg::text}, {flag, &arg::boolean}},
            CommandMode::Sync,
            [operation, flag, op](CommandContext& context, const Args& a) -> CommandResult {
                const auto& track_id = a.get<std::string>("trackId");
                auto id = parse_track_id(track_id);
                if (!id) return std::unexpected(id.error());
                bool value = a.get<bool>(flag);
                // The count is read in its own with_engine call, apart from the change below; if
                // that call fails the log shows 0 tracks, and only the second call decides the
                // answer.
                auto count = context.state.with_engine(
                    [](AudioEngine& engine) -> std::expected<size_t, std::string> { return engine.track_count(); });
                log("[audio] {} track={} {}={} (engine has {} tracks)", operation, track_id, flag, value,
                    count.value_or(0));
                return context.state.with_engine([&](AudioEngine& engine) -> CommandResult {
                    op(engine, *id, value);
                    return kNull;
                });
            }};
}

// A device choice makes a new pair of devices, which brings the latency offset remembered
// for it.
template <typename Op>
Command device_command(std::string_view name, Op op) {
    return {name, {{"deviceName", &arg::opt_text}}, CommandMode::Sync,
            [op](CommandContext& context, const Args& a) -> CommandResult {
                // Settings are loaded before the engine is entered, so the store is read outside
                // the engine call.
                const AppSettings settings = context.store.load_settings();
                return context.state.with_engine([&](AudioEngine& engine) -> CommandResult {
                    // A refused choice returns the op's error as is, and the remembered latency is
                    // then not applied.
                    if (auto chosen = op(engine, a.get<std::optional<std::string>>("deviceName")); !chosen) {
                        return chosen;
                    }
                    apply_remembered_latency(engine, settings);
                    return kNull;
                });
            }};
}

// A loop or punch region: refused when enabled and ending at or before its start.
Command region_command(std::string_view name, std::string_view what, std::string_view start_key,
                       std::string_view end_key, void (AudioEngine::*set)(bool, uint64_t, uint64_t)) {
    // The captured names are string views; the callers in this file pass string literals, which
    // outlive the command.
    return engine_command(name, {{"enabled", &arg::boolean}, {start_key, &arg::u64}, {end_key, &arg::u64}},
                          [=](AudioEngine& e, const Args& a) -> CommandResult {
                              bool enabled = a.get<bool>("enabled");
                              uint64_t start = a.get<uint64_t>(start_key);
                              uint64_t end = a.get<uint64_t>(end_key);
                              // Only an enabled region is checked: enabled with 48000 to 48000 is
                              // refused as "loop region ends before it starts: 48000 to 48000",
                              // while a disabled one reaches the setter with any bounds, even
                              // reversed.
                              if (enabled && start >= end) {
                                  return std::unexpected(
                                      fmt::format("{} region ends before it starts: {} to {}", what, start, end));
                              }
                              (e.*set)(enabled, start, end);
                              // The region setter itself gives no result, so success is always
                              // null.
                              return kNull;
                          });
}

// No device runs at these extremes, and the engine sizes its buffers by them.
constexpr uint32_t kMaxBufferFrames = 65536;

CommandResult init_audio_engine(CommandContext& context, const Args& a) {
    // A missing bufferSize becomes 512 frames; the channel count is fixed at 2 and is not an
    // argument.
    EngineConfig config{
        .sample_rate = a.get<uint32_t>("sampleRate"),
        .buffer_size = a.get<std::optional<uint32_t>>("bufferSize").value_or(512),
        .channels = 2,
    };
    // Only a zero rate is refused here; any other rate is left for the engine and backend to
    // accept or not.
    if (config.sample_rate == 0) return std::unexpected(AudioError::unsupported_sample_rate(0).to_string());
    // Accepted sizes run from 1 to 65536 frames inclusive, so 65536 passes and 65537 is refused.
    if (config.buffer_size == 0 || config.buffer_size > kMaxBufferFrames) {
        return std::unexpected(fmt::format("unsupported buffer size: {} frames (1 to {})", config.buffer_size,
                                           kMaxBufferFrames));
    }
    // Settings are read before the engine slot is locked, for the remembered latency applied at
    // the end.
    const AppSettings settings = context.store.load_settings();
    // The guard from lock() lives to the end of the function, so the check, the reset and the
    // replacement happen under one hold; a failed lock answers with kPoisonedLockText.
    auto slot = context.state.engine->lock();
    if (!slot) return std::unexpected(std::string(kPoisonedLockText));
    // Replacing the engine would abandon the take being recorded.
    if (**slot && (**slot)->is_recording()) return std::unexpected(std::string("stop the recording first"));
    // The replaced engine goes before the new one's backend comes: with no backend left,
    // the device layer starts afresh and sees the devices as they are now (a device
    // plugged in, an audio server restarted since).
    (**slot).reset();
    // The new engine gets a fresh backend from make_backend, created only after the old engine is
    // gone.
    auto engine = std::make_unique<AudioEngine>(context.state.make_backend(), config);
    // An engine that cannot reach its output device would play a frozen transport.
    if (auto opened = engine->start_output_stream(); !opened) {
        log("[audio] init_audio_engine: the output device did not open: {}", opened.error().to_string());
        // On this path the slot stays empty, since the old engine was already reset and the new
        // one is dropped here.
        return std::unexpected(opened.error().to_string());
    }
    // Latency is applied while the engine is still local, so it is in place before the engine
    // enters the slot.
    apply_remembered_latency(*engine, settings);
    **slot = std::move(engine);
    return kNull;
}


CommandResult load_audio_file(CommandContext& context, const Args& a) {
    // A missing peakBins becomes 4000; anything above kMaxPeakBins is refused before the file is
    // read.
    uint64_t bins = a.get<std::optional<uint64_t>>("peakBins").value_or(4000);
    if (bins > kMaxPeakBins) return std::unexpected(fmt::format("peakBins {} is more than {}", bins, kMaxPeakBins));
    const auto& path = a.get<std::string>("filePath");
    // The file's metadata is read before trackId is parsed, so an unreadable file is reported even
    // when the id is also bad.
    auto metadata = WavFileMetadata::load(path, static_cast<size_t>(bins));
    if (!metadata) return std::unexpected(metadata.error().to_string());
    auto id = parse_track_id(a.get<std::string>("trackId"));
    if (!id) return std::unexpected(id.error());
    // A missing startFrame places the file at frame 0 of the timeline.
    uint64_t start_frame = a.get<std::optional<uint64_t>>("startFrame").value_or(0);
    // Filled inside the engine call; it is read only after a successful load, so 0 never reaches
    // the comparison below.
    uint32_t engine_rate = 0;
    auto loaded = context.state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        // The load is done by the engine under with_engine; its AudioError is turned to text for
        // the answer.
        auto result = engine.load_track_from_file(*id, path, start_frame);
        if (!result) return std::unexpected(result.error().to_string());
        engine_rate = engine.config().sample_rate;
        return {};
    });
    if (!loaded) return std::unexpected(loaded.error());
    // A file at another rate plays from its copy at the engine's: the waveform and the length
    // answered are the copy's, in the frames the timeline counts.
    if (metadata->sample_rate != engine_rate) {
        // A 44100 Hz file on a 48000 Hz engine is read again from rate_matched_path(path, 48000),
        // so peaks, duration and rate in the answer are all the copy's.
        metadata = WavFileMetadata::load(rate_matched_path(path, engine_rate), static_cast<size_t>(bins));
        if (!metadata) return std::unexpected(metadata.error().to_string());
    }
    Json response = Json::object();
    response["peaks"] = f32_array_json(metadata->peaks);
    response["peaks_l"] = f32_array_json(metadata->peaks_l);
    response["peaks_r"] = f32_array_json(metadata->peaks_r);
    // Milliseconds come from the frames and rate of the metadata in use, so both durations
    // describe the same file.
    response["duration_ms"] = duration_ms(metadata->duration_frames, metadata->sample_rate);
    response["duration_frames"] = metadata->duration_frames;
    return response;
}

CommandResult get_audio_file_info(CommandContext&, const Args& a) {
    auto info = read_audio_file_info(a.get<std::string>("filePath"));
    if (!info) return std::unexpected(info.error());
    // Reads the file's header info only; no engine is needed, so the context is unused.
    Json answer = Json::object();
    answer["sample_rate"] = info->sample_rate;
    answer["channels"] = info->channels;
    // Frames (samples ÷ channels), in the 32-bit field the interface expects.
    answer["duration_frames"] = static_cast<uint32_t>(std::min<uint64_t>(info->frames, UINT32_MAX));
    return answer;
}

CommandResult transport_play(CommandContext& context, const Args&) {
    // A failed play answers with the AudioError's text and leaves playhead polling unstarted.
    auto played = context.state.with_engine([](AudioEngine& engine) -> CommandResult {
        if (auto started = engine.play(); !started) return std::unexpected(started.error().to_string());
        return kNull;
    });
    if (!played) return played;
    // Polling starts only after play succeeded, and runs with the context's event sink.
    context.state.start_playhead_polling(context.events);
    return kNull;
}

CommandResult pick_audio_file(CommandContext& context, const Args&) {
    // Only the four listed extensions are offered in the file picker.
    auto path = context.desktop.pick_file(FileFilter{"Audio Files", {"wav", "flac", "opus", "ogg"}});
    // A cancelled picker gives null rather than an error.
    return path ? Json(*path) : kNull;
}

}  // namespace

// Each entry pairs a name with its argument specs, mode and handler; every entry built in this
// file is Sync.
std::vector<Command> audio_commands() {
    return {
        {"init_audio_engine", {{"sampleRate", &arg::u32}, {"bufferSize", &arg::opt_u32}}, CommandMode::Sync,
         init_audio_engine},
        list_audio_devices_command(),
        {"load_audio_file",
         {{"trackId", &arg::text}, {"filePath", &arg::text}, {"peakBins", &arg::opt_u64}, {"startFrame", &arg::opt_u64}},
         CommandMode::Sync,
         load_audio_file},
        {"get_audio_file_info", {{"filePath", &arg::text}}, CommandMode::Sync, get_audio_file_info},
        {"pick_audio_file", {}, CommandMode::Sync, pick_audio_file},
        {"transport_play", {}, CommandMode::Sync, transport_play},
        engine_command("transport_stop", {}, [](AudioEngine& e, const Args&) { e.stop(); return kNull; }),
        engine_command("transport_rewind", {}, [](AudioEngine& e, const Args&) { e.rewind(); return kNull; }),
        engine_command("transport_set_position", {{"frame", &arg::u64}},
                       [](AudioEngine& e, const Args& a) {
                           // The frame is passed on as given; no bound against the loaded material
                           // is checked here.
                           e.set_position(a.get<uint64_t>("frame"));
                           return kNull;
                       }),
        engine_command("get_transport_state", {},
                       [](AudioEngine& e, const Args&) {
                           Json state = Json::object();
                           state["playing"] = e.is_playing();
                           // The answer holds just these two keys, read from the engine in one
                           // with_engine call.
                           state["position_frames"] = e.position();
                           return state;
                       }),
        engine_command("set_click", {{"enabled", &arg::boolean}},
                       [](AudioEngine& e, const Args& a) {
                           e.set_click(a.get<bool>("enabled"));
                           return kNull;
                       }),
        engine_command("set_click_volume", {{"volume", &arg::f32}},
                       [](AudioEngine& e, const Args& a) {
                           e.set_click_volume(a.get<float>("volume"));
                           return kNull;
                       }),
        // The note value (`denominator`) is accepted for the interface and does not reach the click.
        engine_command("set_click_tempo", {{"bpm", &arg::u32}, {"numerator", &arg::u8}, {"denominator", &arg::u8}},
                       [](AudioEngine& e, const Args& a) {
                           // Only bpm and numerator reach the engine; bpm and the numerator are
                           // not range-checked here.
                           e.set_click_tempo(a.get<uint32_t>("bpm"), a.get<uint8_t>("numerator"));
                           return kNull;
                       }),
        engine_command("set_count_in", {{"bars", &arg::u8}},
                       [](AudioEngine& e, const Args& a) {
                           e.set_click_count_in(a.get<uint8_t>("bars"));
                           return kNull;
                       }),
        engine_command("arm_count_in", {}, [](AudioEngine& e, const Args&) { e.arm_count_in(); return kNull; }),
        engine_command("set_master_volume", {{"volume", &arg::f32}},
                       [](AudioEngine& e, const Args& a) {
                           e.set_master_volume(a.get<float>("volume"));
                           return kNull;
                       }),
        region_command("set_loop_region", "loop", "startFrame", "endFrame", &AudioEngine::set_loop),
        region_command("set_punch_region", "punch", "inFrame", "outFrame", &AudioEngine::set_punch),
        engine_command("set_manual_latency", {{"offsetFrames", &arg::i64}},
                       [](AudioEngine& e, const Args& a) -> CommandResult {
                           // Beyond a second it is no latency but a mistake, and would trim takes away.
                           int64_t offset = a.get<int64_t>("offsetFrames");
                           // The limit is the engine's sample rate in frames, that is one second:
                           // at 48000 Hz, 48000 and -48000 are accepted, 48001 is refused.
                           int64_t limit = e.config().sample_rate;
                           if (offset > limit || offset < -limit) {
                               return std::unexpected(std::string("latency offset out of range (±1 s)"));
                           }
                           e.set_manual_latency_offset(offset);
                           return kNull;
                       }),
        engine_command("get_latency_info", {},
                       [](AudioEngine& e, const Args&) {
                           // Compensation is recomputed before it is read, so both fields come
                           // from the same fresh value.
                           e.update_latency_compensation();
                           Json info = Json::object();
                           info["compensation_frames"] = e.compensation_frames();
                           // Frames to milliseconds: 480 frames at 48000 Hz gives 10 ms;
                           // init_audio_engine refuses a zero rate, so the division has a nonzero
                           // divisor.
                           info["compensation_ms"] = static_cast<double>(e.compensation_frames()) /
                                                     e.config().sample_rate * 1000.0;
                           return info;
                       }),
        engine_command("get_input_channel_count", {},
                       [](AudioEngine& e, const Args&) { return Json(e.input_channel_count()); }),
        device_command("set_input_device",
                       [](AudioEngine& e, std::optional<std::string> name) -> CommandResult {
                           // set_input_device reports no result, so choosing an input always
                           // answers null here.
                           e.set_input_device(std::move(name));
                           return kNull;
                       }),
        device_command("set_output_device",
                       [](AudioEngine& e, std::optional<std::string> name) -> CommandResult {
                           // An output change can fail, and its AudioError text is then the
                           // answer, with no remembered latency applied.
                           auto moved = e.set_output_device(std::move(name));
                           if (!moved) return std::unexpected(moved.error().to_string());
                           return kNull;
                       }),
        // A capture that failed while recording is told here at once, not only at the stop:
        // the take will end where the capture did.
        engine_command("is_recording", {},
                       [](AudioEngine& e, const Args&) {
                           // capture_error appears only when the engine reports a capture failure;
                           // otherwise the answer has the recording flag alone.
                           Json answer{{"recording", e.is_recording()}};
                           if (auto failure = e.capture_failure()) answer["capture_error"] = failure->to_string();
                           return answer;
                       }),
        engine_command("set_stream_only", {{"enabled", &arg::boolean}},
                       [](AudioEngine& e, const Args& a) {
                           // The flag is passed to the engine as given, with no further check
                           // here.
                           e.set_stream_only(a.get<bool>("enabled"));
                           return kNull;
                       }),
        track_command("set_track_volume", {{"volume", &arg::f32}},
                      [](AudioEngine& e, const Uuid& id, const Args& a) {
                          // The volume is passed on as given; no range is checked here.
                          e.set_volume(id, a.get<float>("volume"));
                          return kNull;
                      }),
        track_command("set_track_pan", {{"pan", &arg::f32}},
                      [](AudioEngine& e, const Uuid& id, const Args& a) {
                          // The pan is passed on as given; no range is checked here.
                          e.set_pan(id, a.get<float>("pan"));
                          return kNull;
                      }),
        logged_track_flag("set_track_mute", "set_mute", "muted",
                          [](AudioEngine& e, const Uuid& id, bool muted) { e.set_mute(id, muted); }),
        logged_track_flag("set_track_solo", "set_solo", "solo",
                          [](AudioEngine& e, const Uuid& id, bool solo) { e.set_solo(id, solo); }),
        track_command("set_track_input_trim", {{"trimDb", &arg::f32}},
                      [](AudioEngine& e, const Uuid& id, const Args& a) {
                          // The trim in decibels is passed on unchecked.
                          e.set_input_trim(id, a.get<float>("trimDb"));
                          return kNull;
                      }),
        {"set_track_input_monitor",
         {{"trackId", &arg::text}, {"enabled", &arg::boolean}},
         CommandMode::Sync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             // Built by hand rather than through track_command, because a success must also start
             // polling.
             auto id = parse_track_id(a.get<std::string>("trackId"));
             if (!id) return std::unexpected(id.error());
             bool enabled = a.get<bool>("enabled");
             auto result = context.state.with_engine([&](AudioEngine& e) -> CommandResult {
                 e.set_input_monitor(*id, enabled);
                 return kNull;
             });
             // Polling starts only when monitoring is turned on and the engine call succeeded;
             // turning it off does not stop polling here.
             if (result && enabled) context.state.start_playhead_polling(context.events);
             return result;
         }},
        track_command("set_track_input_assignment", {{"assignment", &arg::input_assignment}},
                      [](AudioEngine& e, const Uuid& id, const Args& a) {
                          // The assignment was parsed by arg::input_assignment before the handler
                          // ran.
                          e.set_input_assignment(id, a.get<InputAssignment>("assignment"));
                          return kNull;
                      }),
        track_command("unload_track", {},
                      [](AudioEngine& e, const Uuid& id, const Args&) {
                          // Unloading gives no result here, so the answer is always null once the
                          // engine is reached.
                          e.unload_track(id);
                          return kNull;
                      }),
    };
}

}  // namespace vorlane
