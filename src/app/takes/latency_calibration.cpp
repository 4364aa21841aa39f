#include "app/takes/latency_calibration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/codec/wav.hpp"
#include "audio/engine/latency_probe.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// What the calibration changes on the engine, to be given back.
struct Borrowed {
    Uuid track;  // the temporary track it records
    std::vector<Uuid> armed;
    std::filesystem::path recording_dir;
    AudioEngine::Regions regions;
    uint64_t position = 0;
};

// The recording under way: where the probe plays and when enough has come back.
struct Plan {
    Borrowed borrowed;
    uint32_t sample_rate = 0;
    int64_t offset = 0;         // the manual offset before the calibration
    uint64_t probe_frame = 0;   // the probe's first timeline frame
    uint64_t end_frame = 0;     // the recording stops once the playhead passes it
};

// The temporary folder, removed with whatever the recording left in it.
class TempDir {
public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                fmt::format("vorlane-calibration-{}", Uuid::new_v4().to_string())) {}
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void give_back(AudioEngine& engine, const Borrowed& borrowed) {
    engine.stop();
    engine.set_latency_probe(nullptr);
    engine.disarm_track(borrowed.track);
    engine.unload_track(borrowed.track);
    for (const Uuid& id : borrowed.armed) engine.arm_track(id);
    engine.set_recording_dir(borrowed.recording_dir);
    const AudioEngine::Regions& r = borrowed.regions;
    engine.set_loop(r.loop_enabled, r.loop_start, r.loop_end);
    engine.set_punch(r.punch_enabled, r.punch_in, r.punch_out);
    engine.set_position(borrowed.position);
}

// The calibration arms only its own track, so its recording has the one take.
std::expected<RecordingResult, std::string> stop_calibration_take(AudioEngine& engine) {
    auto stopped = engine.stop_recording();
    if (!stopped) return std::unexpected(stopped.error().to_string());
    if (stopped->empty()) return std::unexpected(std::string(kCalibrationHeardNothingText));
    return std::move(stopped->front());
}

std::expected<Plan, std::string> start(AudioEngine& engine, uint32_t input_channel, const TempDir& dir,
                                       std::shared_ptr<ProbePlayback> probe) {
    if (engine.is_playing() || engine.is_recording()) return std::unexpected(std::string(kCalibrationBusyText));
    const uint16_t channels = engine.input_channel_count();
    if (input_channel >= channels) {
        return std::unexpected(fmt::format("the input has no channel {}: choose one from 0 to {}", input_channel,
                                           channels - 1));
    }
    Plan plan;
    plan.sample_rate = engine.config().sample_rate;
    plan.offset = engine.manual_latency_offset();
    engine.update_latency_compensation();
    const uint64_t compensation = engine.compensation_frames();
    // Late enough that the head trim of even the current compensation keeps it in the take;
    // the recording lasts until it can have come back with the longest latency the offset's
    // range allows (the compensation without the offset, plus a second), and a little more.
    plan.probe_frame = compensation + plan.sample_rate / 4;
    const uint64_t unadjusted =
        plan.offset >= 0 ? compensation - std::min(compensation, static_cast<uint64_t>(plan.offset))
                         : compensation + static_cast<uint64_t>(-plan.offset);
    plan.end_frame = plan.probe_frame + probe->samples.size() + unadjusted + plan.sample_rate + plan.sample_rate / 4;
    probe->first_frame = plan.probe_frame;

    Borrowed& b = plan.borrowed;
    b.track = Uuid::new_v4();
    b.armed = engine.armed_tracks();
    b.recording_dir = engine.recording_dir();
    b.regions = engine.regions();
    b.position = engine.position();

    for (const Uuid& id : b.armed) engine.disarm_track(id);
    engine.set_input_assignment(b.track, InputMono{static_cast<uint16_t>(input_channel)});
    engine.arm_track(b.track);
    engine.set_recording_dir(dir.path());
    engine.set_loop(false, b.regions.loop_start, b.regions.loop_end);
    engine.set_punch(false, b.regions.punch_in, b.regions.punch_out);
    engine.set_position(0);
    engine.set_latency_probe(std::move(probe));
    if (auto output = engine.start_output_stream(); !output) {
        give_back(engine, b);
        return std::unexpected(output.error().to_string());
    }
    if (auto started = engine.start_recording(); !started) {
        give_back(engine, b);
        return std::unexpected(started.error().to_string());
    }
    log("[calibration] recording from input channel {}: probe at frame {}, until frame {}", input_channel,
        plan.probe_frame, plan.end_frame);
    return plan;
}

// Waits, without the engine lock, for the playhead to pass the plan's end.
std::expected<void, std::string> wait_for_end(AudioState& state, const Plan& plan) {
    // The whole recording at the device's pace, twice over, and time for the device to start.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(2000 * plan.end_frame / plan.sample_rate) + 5s;
    while (true) {
        auto reached = state.with_engine([&](AudioEngine& engine) -> std::expected<bool, std::string> {
            if (!engine.is_playing()) return std::unexpected(std::string(kCalibrationStalledText));
            return engine.position() >= plan.end_frame;
        });
        if (!reached) return std::unexpected(reached.error());
        if (*reached) return {};
        if (std::chrono::steady_clock::now() > limit) return std::unexpected(std::string(kCalibrationStalledText));
        std::this_thread::sleep_for(20ms);
    }
}

std::string failure_text(ProbeFailure failure) {
    switch (failure) {
        case ProbeFailure::NothingCameBack: return kCalibrationHeardNothingText;
        case ProbeFailure::Clipped: return kCalibrationClippedText;
        case ProbeFailure::Ambiguous: return kCalibrationAmbiguousText;
    }
    return kCalibrationHeardNothingText;
}

}  // namespace

std::expected<CalibratedLatency, std::string> calibrate_latency(AudioState& state, uint32_t input_channel) {
    const TempDir dir;
    auto probe = std::make_shared<ProbePlayback>(ProbePlayback{make_probe(), 0});
    // The analysis keeps its own copy: the engine's is freed once the output lets go of it.
    const std::vector<float> reference = probe->samples;
    auto plan = state.with_engine([&](AudioEngine& engine) { return start(engine, input_channel, dir, probe); });
    if (!plan) return std::unexpected(plan.error());
    probe.reset();

    auto waited = wait_for_end(state, *plan);
    uint64_t take_compensation = 0;  // what the take was placed with
    auto take = state.with_engine([&](AudioEngine& engine) -> std::expected<RecordingResult, std::string> {
        auto stopped = stop_calibration_take(engine);
        take_compensation = engine.compensation_frames();
        give_back(engine, plan->borrowed);
        return stopped;
    });
    if (!waited) return std::unexpected(waited.error());
    if (!take) return std::unexpected(take.error());

    auto file = WavFile::load(take->wav_path);
    if (!file) return std::unexpected(file.error().to_string());
    // The take is mono (the track's input is one channel); its first channel in any case.
    const size_t stride = std::max<size_t>(file->channels, 1);
    std::vector<float> recorded(file->samples.size() / stride);
    for (size_t i = 0; i < recorded.size(); ++i) recorded[i] = file->samples[i * stride];
    auto found = find_round_trip(reference, recorded);
    if (!found) {
        log("[calibration] refused: {}", failure_text(found.error()));
        return std::unexpected(failure_text(found.error()));
    }
    // The probe belongs at its timeline frame less the take's start; it sits `residual`
    // frames later, so the take was placed with a compensation short of the round trip by as
    // much (see `align_take`).
    const auto expected_at = static_cast<int64_t>(plan->probe_frame) - static_cast<int64_t>(take->start_frame);
    const int64_t residual = static_cast<int64_t>(found->lag) - expected_at;
    const int64_t round_trip = static_cast<int64_t>(take_compensation) + residual;
    // Before it was played: whatever matched, it was not the probe coming back.
    if (round_trip < 0) return std::unexpected(std::string(kCalibrationHeardNothingText));
    return state.with_engine([&](AudioEngine& engine) -> std::expected<CalibratedLatency, std::string> {
        // The offset is what the round trip needs beyond the compensation without one; the
        // compensation stops at 0, so the old offset cannot simply be corrected by the residual.
        engine.set_manual_latency_offset(0);
        const int64_t offset = round_trip - static_cast<int64_t>(engine.compensation_frames());
        const auto limit = static_cast<int64_t>(engine.config().sample_rate);
        if (offset > limit || offset < -limit) {
            engine.set_manual_latency_offset(plan->offset);
            return std::unexpected(fmt::format(
                "calibration measured an offset of {} frames, beyond ±1 s: connect the output straight to the input "
                "and try again",
                offset));
        }
        engine.set_manual_latency_offset(offset);
        log("[calibration] residual {} frames, offset {} -> {}, round trip {} frames, confidence {:.3f}", residual,
            plan->offset, offset, engine.compensation_frames(), found->confidence);
        return CalibratedLatency{
            .round_trip_frames = engine.compensation_frames(),
            .round_trip_ms = static_cast<double>(engine.compensation_frames()) / engine.config().sample_rate * 1000.0,
            .confidence = found->confidence,
            .offset_frames = offset,
        };
    });
}

void apply_remembered_latency(AudioEngine& engine, const AppSettings& settings) {
    const auto& input = engine.input_device_name();
    const auto& output = engine.output_device_name();
    auto remembered = remembered_latency_offset(settings, input, output);
    const auto limit = static_cast<int64_t>(engine.config().sample_rate);
    // A hand-edited file may hold anything; beyond ±1 s is no latency (see set_manual_latency).
    if (remembered && (*remembered > limit || *remembered < -limit)) {
        log("[audio] the remembered latency offset {} is beyond ±1 s; none is applied", *remembered);
        remembered.reset();
    }
    log("[audio] latency offset for input {} and output {}: {}", input.value_or("(default)"),
        output.value_or("(default)"),
        remembered ? fmt::format("{} frames, as calibrated", *remembered) : std::string("none calibrated"));
    engine.set_manual_latency_offset(remembered.value_or(0));
}

}  // namespace vorlane
