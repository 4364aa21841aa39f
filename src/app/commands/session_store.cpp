// Local session store commands: the project manifest, folders and take names.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"
#include "app/store/file_io.hpp"
#include "app/store/folders.hpp"
#include "app/store/manifest.hpp"
#include "app/store/move_file.hpp"
#include "app/store/names.hpp"
#include "audio/codec/wav.hpp"
#include "base/log.hpp"
#include "base/utf8_text.hpp"

namespace fs = std::filesystem;

namespace vorlane {
namespace {

// Bins of the overview peaks read from a take file that arrives without them.
constexpr size_t kTakePeakBins = 4000;

// A text with a NUL character names no file: the system would read a shorter path.
bool file_exists(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    auto status = fs::status(path, ec);
    return fs::exists(status) && !fs::is_directory(status);
}

// "duration_ms" from a frame count and rate: truncated, 0 without a rate, saturating.
uint64_t duration_ms(uint64_t frames, uint32_t sample_rate) {
    if (sample_rate == 0) return 0;
    double ms = static_cast<double>(frames) / sample_rate * 1000.0;
    constexpr double kMax = static_cast<double>(std::numeric_limits<uint64_t>::max());
    if (!(ms > 0)) return 0;
    return ms >= kMax ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
}

// Best-effort: the engine streams a loaded take from the path it opened, so it learns where
// the take went. No engine, a poisoned lock or a track id that is not a UUID change nothing.
void tell_engine_take_moved(CommandContext& context, const std::string& track_id, const std::string& path) {
    auto track = Uuid::parse(track_id);
    if (!track) return;
    (void)context.state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        engine.update_track_path(*track, path);
        return {};
    });
}

// Loads one take's file into the engine as its track's audio, at the take's start frame.
std::expected<void, std::string> load_take_into_engine(CommandContext& context, const LocalTake& take) {
    auto track = parse_track_id(take.track_id);
    if (!track) return std::unexpected(track.error());
    return context.state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        auto loaded = engine.load_track_from_file(*track, take.wav_path, take.start_frame);
        if (!loaded) return std::unexpected(loaded.error().to_string());
        return {};
    });
}

struct PlacedTake {
    std::string path;       // where the take's file is now
    std::string file_name;  // the name generated for it
    bool moved = false;
};

// Moves the recording into its track folder under the take's generated name. A name already
// taken by another file (a take removed from the manifest keeps its audio) is never
// overwritten: the take number counts on to the first free name.
std::expected<PlacedTake, std::string> place_take_file(const std::string& wav_path, const fs::path& track_dir,
                                                       uint32_t take_number,
                                                       const std::function<std::string(uint32_t)>& file_name) {
    if (!file_exists(wav_path)) return PlacedTake{wav_path, file_name(take_number), false};
    for (uint64_t n = take_number; n <= std::numeric_limits<uint32_t>::max(); ++n) {
        auto name = file_name(static_cast<uint32_t>(n));
        auto destination = track_dir / name;
        if (fs::path(wav_path) == destination) return PlacedTake{wav_path, name, false};
        auto moved = move_file_no_replace(wav_path, destination);
        if (moved) return PlacedTake{destination.string(), name, true};
        if (moved.error() != std::errc::file_exists) {
            return std::unexpected(fmt::format("move WAV: {}", moved.error().message()));
        }
    }
    return std::unexpected(fmt::format("move WAV: {}", std::make_error_code(std::errc::file_exists).message()));
}

CommandResult save_local_take(CommandContext& context, const Args& a) {
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    const auto& take_id = a.get<std::string>("takeId");
    const auto& track_id = a.get<std::string>("trackId");
    const auto& wav_path = a.get<std::string>("wavPath");
    const auto start_frame = a.get<uint64_t>("startFrame");
    const auto duration_frames = a.get<uint64_t>("durationFrames");
    const auto sample_rate = a.get<uint32_t>("sampleRate");
    const auto& project_name = a.get<std::string>("projectName");
    const auto& track_name = a.get<std::string>("trackName");
    const auto track_number = a.get<uint32_t>("trackNumber");
    const auto bpm = a.get<uint32_t>("bpm");
    const auto beats_per_bar = a.get<uint32_t>("beatsPerBar");
    const auto& peaks = a.get<std::optional<std::vector<float>>>("peaks");

    auto lock = lock_manifests();
    if (!lock) return std::unexpected(lock.error());
    auto manifest = load_manifest(*project);

    auto for_track = std::ranges::count(manifest.takes, track_id, &LocalTake::track_id);
    auto take_number = static_cast<uint32_t>(std::min<int64_t>(for_track + 1, std::numeric_limits<uint32_t>::max()));
    log("[session] save_local_take: track_id={} track_name={} take_number={} (total takes in manifest: {}, for "
        "this track: {})",
        track_id, track_name, take_number, manifest.takes.size(), for_track);

    LocalTake take;
    take.take_id = take_id;
    take.track_id = track_id;
    take.start_frame = start_frame;
    take.duration_frames = duration_frames;
    take.sample_rate = sample_rate;
    // Read before anything moves, so a file that cannot be read is refused where it lies.
    if (peaks) {
        take.peaks = *peaks;
        take.peaks_l = a.get<std::optional<std::vector<float>>>("peaksL").value_or(std::vector<float>{});
        take.peaks_r = a.get<std::optional<std::vector<float>>>("peaksR").value_or(std::vector<float>{});
        take.channels = a.get<uint16_t>("channels");
        take.duration_ms = duration_ms(duration_frames, sample_rate);
    } else {
        auto metadata = WavFileMetadata::load(wav_path, kTakePeakBins);
        if (!metadata) return std::unexpected(fmt::format("load WAV metadata: {}", metadata.error().to_string()));
        take.peaks = std::move(metadata->peaks);
        take.peaks_l = std::move(metadata->peaks_l);
        take.peaks_r = std::move(metadata->peaks_r);
        take.channels = metadata->channels;
        take.duration_ms = duration_ms(metadata->duration_frames, metadata->sample_rate);
    }

    auto track_dir = project_recording_dir(*project, manifest, load_settings()) / track_folder_name(track_name);
    if (auto created = create_dirs_synced(track_dir); !created) {
        return std::unexpected(fmt::format("create track dir: {}", created.error().message()));
    }
    auto placed = place_take_file(wav_path, track_dir, take_number, [&](uint32_t number) {
        return generate_take_filename(project_name, track_name, track_number, start_frame, number, sample_rate, bpm,
                                      beats_per_bar);
    });
    if (!placed) return std::unexpected(placed.error());
    if (placed->moved) tell_engine_take_moved(context, track_id, placed->path);
    take.wav_path = placed->path;

    if (!project_name.empty()) manifest.project_name = project_name;
    if (bpm != 0) manifest.bpm = bpm;
    if (beats_per_bar != 0) manifest.time_sig = fmt::format("{}/4", beats_per_bar);
    if (sample_rate != 0) manifest.sample_rate = sample_rate;
    put_take(manifest, take);
    if (auto saved = save_manifest(*project, manifest); !saved) {
        // Without its manifest entry the take would be lost to the application: put the
        // recording back where the interface knows it.
        if (placed->moved && move_file_no_replace(placed->path, wav_path)) {
            tell_engine_take_moved(context, track_id, wav_path);
        }
        return std::unexpected(saved.error());
    }
    log("[session] saved take: {}", placed->file_name);
    return to_json(take);
}

CommandResult load_local_takes(CommandContext& context, const Args& a) {
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    // A recording the application never stopped left its audio behind: it becomes a WAV
    // file in the recording folder, for the user to import. Without an engine nothing is
    // recording, and the next load with one does it.
    (void)context.state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        engine.recover_interrupted_captures(project_recording_dir(*project));
        return {};
    });
    auto manifest = load_manifest(*project);
    LoadLocalTakesResult result;
    for (const auto& take : manifest.takes) {
        if (file_exists(take.wav_path)) {
            if (auto loaded = load_take_into_engine(context, take); !loaded) return std::unexpected(loaded.error());
        } else {
            log("[session] WAV not found, removing from manifest: {}", take.wav_path);
            result.missing.push_back({take.take_id, take.track_id});
        }
    }
    if (!result.missing.empty()) {
        // Pruning is best-effort: the answer says what is missing either way.
        (void)change_manifest(*project, [&](ProjectManifest& current) {
            std::erase_if(current.takes, [&](const LocalTake& t) {
                return std::ranges::any_of(result.missing, [&](const MissingTake& m) { return m.take_id == t.take_id; });
            });
        });
    }
    result.takes = std::move(manifest.takes);
    return to_json(result);
}

CommandResult list_local_take_ids(const Args& a) {
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    auto manifest = load_manifest(*project);
    auto folder = project_recording_dir(*project, manifest, load_settings());
    Json ids = Json::array();
    for (const auto& take : manifest.takes) {
        if (file_exists(take.wav_path) && is_within(take.wav_path, folder)) ids.push_back(take.take_id);
    }
    return ids;
}

// Runs `change` on the project's manifest under the lock and answers null once it is saved.
CommandResult change_project(const Args& a, const std::function<void(const ProjectId&, ProjectManifest&)>& change) {
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    auto changed = change_manifest(*project, [&](ProjectManifest& manifest) { change(*project, manifest); });
    if (!changed) return std::unexpected(changed.error());
    return nullptr;
}

CommandResult remove_local_take(const Args& a) {
    const auto& take_id = a.get<std::string>("takeId");
    return change_project(a, [&](const ProjectId&, ProjectManifest& manifest) {
        std::erase_if(manifest.takes, [&](const LocalTake& t) { return t.take_id == take_id; });
    });
}

CommandResult remove_local_takes_for_track(const Args& a) {
    const auto& track_id = a.get<std::string>("trackId");
    return change_project(a, [&](const ProjectId&, ProjectManifest& manifest) {
        auto removed = std::erase_if(manifest.takes, [&](const LocalTake& t) { return t.track_id == track_id; });
        if (removed > 0) log("[session] removed {} takes for deleted track {}", removed, track_id);
    });
}

CommandResult save_view_state(const Args& a) {
    const auto& state = a.get<SessionViewState>("viewState");
    return change_project(a, [&](const ProjectId&, ProjectManifest& manifest) { manifest.view_state = state; });
}

CommandResult load_view_state(const Args& a) {
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    return to_json(load_manifest(*project).view_state);
}

CommandResult set_manifest_project_info(const Args& a) {
    const auto& project_name = a.get<std::string>("projectName");
    return change_project(a, [&](const ProjectId& project, ProjectManifest& manifest) {
        manifest.project_name = project_name;
        manifest.bpm = a.get<uint32_t>("bpm");
        manifest.time_sig = a.get<std::string>("timeSig");
        manifest.sample_rate = a.get<uint32_t>("sampleRate");
        // The folder is fixed the first time, so later renames or a new project root do not
        // move an existing project.
        if (!manifest.project_dir) {
            if (auto root = load_settings().project_root) {
                manifest.project_dir = choose_project_dir(*root, project_name, project).string();
            }
        }
    });
}

CommandResult get_recording_dir(const Args& a) {
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    auto dir = project_recording_dir(*project);
    if (auto created = create_dirs_synced(dir); !created) {
        return std::unexpected(fmt::format("create dir: {}", created.error().message()));
    }
    return lossy_utf8(dir.string());
}

// Commands that need neither the state nor the event sink.
Command plain(std::string_view name, std::vector<ArgSpec> args, CommandResult (*run)(const Args&)) {
    return {name, std::move(args), CommandMode::Sync, [run](CommandContext&, const Args& a) { return run(a); }};
}

}  // namespace

std::vector<Command> session_store_commands() {
    return {
        {"save_local_take",
         {{"projectId", &arg::text},
          {"takeId", &arg::text},
          {"trackId", &arg::text},
          {"wavPath", &arg::text},
          {"startFrame", &arg::u64},
          {"durationFrames", &arg::u64},
          {"sampleRate", &arg::u32},
          {"projectName", &arg::text},
          {"trackName", &arg::text},
          {"trackNumber", &arg::u32},
          {"bpm", &arg::u32},
          {"beatsPerBar", &arg::u32},
          {"channels", &arg::u16},
          {"peaks", &arg::opt_f32_array},
          {"peaksL", &arg::opt_f32_array},
          {"peaksR", &arg::opt_f32_array}},
         CommandMode::Sync,
         save_local_take},
        {"load_local_takes", {{"projectId", &arg::text}}, CommandMode::Sync, load_local_takes},
        plain("list_local_take_ids", {{"projectId", &arg::text}}, list_local_take_ids),
        plain("remove_local_take", {{"projectId", &arg::text}, {"takeId", &arg::text}}, remove_local_take),
        plain("remove_local_takes_for_track", {{"projectId", &arg::text}, {"trackId", &arg::text}},
              remove_local_takes_for_track),
        plain("save_view_state", {{"projectId", &arg::text}, {"viewState", &arg::session_view_state}},
              save_view_state),
        plain("load_view_state", {{"projectId", &arg::text}}, load_view_state),
        plain("set_manifest_project_info",
              {{"projectId", &arg::text},
               {"projectName", &arg::text},
               {"bpm", &arg::u32},
               {"timeSig", &arg::text},
               {"sampleRate", &arg::u32}},
              set_manifest_project_info),
        plain("get_recording_dir", {{"projectId", &arg::text}}, get_recording_dir),
    };
}

}  // namespace vorlane
