// Local session store commands: the project manifest, folders and take names.
#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"
#include "app/store/projects.hpp"
#include "app/store/store.hpp"
#include "app/takes/local_takes.hpp"
#include "app/takes/take_placement.hpp"
#include "base/utf8_text.hpp"

namespace vorlane {
namespace {

// The project identifier is parsed first, so a malformed one fails before place_take runs. This
// command is written out rather than built with project_command because placement also needs the
// app state, which project_command's runners never receive. The three peak arrays are optional
// arguments and may be absent.
CommandResult save_local_take(CommandContext& context, const Args& a) {
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    auto placed = place_take(context.store, context.state, *project,
                             {.take_id = a.get<std::string>("takeId"),
                              .track_id = a.get<std::string>("trackId"),
                              .wav_path = a.get<std::string>("wavPath"),
                              .start_frame = a.get<uint64_t>("startFrame"),
                              .duration_frames = a.get<uint64_t>("durationFrames"),
                              .sample_rate = a.get<uint32_t>("sampleRate"),
                              .project_name = a.get<std::string>("projectName"),
                              .track_name = a.get<std::string>("trackName"),
                              .track_number = a.get<uint32_t>("trackNumber"),
                              .bpm = a.get<uint32_t>("bpm"),
                              .beats_per_bar = a.get<uint32_t>("beatsPerBar"),
                              .peaks = a.get<std::optional<std::vector<float>>>("peaks"),
                              .peaks_l = a.get<std::optional<std::vector<float>>>("peaksL"),
                              .peaks_r = a.get<std::optional<std::vector<float>>>("peaksR"),
                              .channels = a.get<uint16_t>("channels")});
    if (!placed) return std::unexpected(placed.error());
    return to_json(*placed);
}

// This uses the same parse-first order as saving. Loading also needs the app state as well as the
// store, so it is written out rather than built through project_command.
CommandResult load_local_takes(CommandContext& context, const Args& a) {
    auto project = ProjectId::parse(a.get<std::string>("projectId"));
    if (!project) return std::unexpected(project.error());
    auto loaded = load_takes(context.store, context.state, *project);
    if (!loaded) return std::unexpected(loaded.error());
    return to_json(*loaded);
}

// Each identifier is moved into the array in the order local_take_ids gives them. A project with
// no takes answers an empty array, not null.
CommandResult list_local_take_ids(Store& store, const ProjectId& project, const Args&) {
    Json ids = Json::array();
    for (auto& id : local_take_ids(store, project)) ids.push_back(std::move(id));
    return ids;
}

// A saved change answers null.
CommandResult done(const std::expected<void, std::string>& changed) {
    if (!changed) return std::unexpected(changed.error());
    return nullptr;
}

// The take is named by its identifier. A failed removal's text becomes the command's error, and a
// successful one answers null through done.
CommandResult remove_local_take(Store& store, const ProjectId& project, const Args& a) {
    return done(remove_take(store, project, a.get<std::string>("takeId")));
}

// The track's takes are removed through remove_track_takes, with the same null-or-error answer as
// a single removal.
CommandResult remove_local_takes_for_track(Store& store, const ProjectId& project, const Args& a) {
    return done(remove_track_takes(store, project, a.get<std::string>("trackId")));
}

// The view state has already been parsed by its argument type before this runs. The lambda
// captures it by reference and assigns it into the manifest inside change_manifest, so it is
// written as part of that manifest change.
CommandResult save_view_state(Store& store, const ProjectId& project, const Args& a) {
    const auto& state = a.get<SessionViewState>("viewState");
    return done(store.change_manifest(project, [&](ProjectManifest& manifest) { manifest.view_state = state; }));
}

// load_manifest hands back a manifest here rather than an error, so this command has no failure
// branch and always answers the stored view state as JSON.
CommandResult load_view_state(Store& store, const ProjectId& project, const Args&) {
    return to_json(store.load_manifest(project).view_state);
}

// The four project fields go to set_project_info together in one call. timeSig is passed on as
// text without being parsed here.
CommandResult set_manifest_project_info(Store& store, const ProjectId& project, const Args& a) {
    return done(set_project_info(store, project,
                                 {.name = a.get<std::string>("projectName"),
                                  .bpm = a.get<uint32_t>("bpm"),
                                  .time_sig = a.get<std::string>("timeSig"),
                                  .sample_rate = a.get<uint32_t>("sampleRate")}));
}

// This makes the project's recording folder and answers its path as text. lossy_utf8 converts the
// native path string, so a path whose bytes are not valid UTF-8 still yields a text answer.
CommandResult get_recording_dir(Store& store, const ProjectId& project, const Args&) {
    auto dir = make_recording_dir(store, project);
    if (!dir) return std::unexpected(dir.error());
    return lossy_utf8(dir->string());
}

// Commands on one project's entries in the store: its `projectId` is checked before `run`
// sees the rest.
Command project_command(std::string_view name, std::vector<ArgSpec> args,
                        CommandResult (*run)(Store&, const ProjectId&, const Args&)) {
    // The runner is a plain function pointer captured by value, so each registered command holds
    // its own runner and no state is shared between them. Only the store and the checked project
    // reach run.
    return {name, std::move(args), CommandMode::Sync, [run](CommandContext& context, const Args& a) -> CommandResult {
                auto project = ProjectId::parse(a.get<std::string>("projectId"));
                if (!project) return std::unexpected(project.error());
                return run(context.store, *project, a);
            }};
}

}  // namespace

// save_local_take and load_local_takes are listed directly. The other seven commands go through
// project_command so they share its projectId check. Each argument list pairs a JSON key with the
// argument type its value must match.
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
        project_command("list_local_take_ids", {{"projectId", &arg::text}}, list_local_take_ids),
        project_command("remove_local_take", {{"projectId", &arg::text}, {"takeId", &arg::text}}, remove_local_take),
        project_command("remove_local_takes_for_track", {{"projectId", &arg::text}, {"trackId", &arg::text}},
                        remove_local_takes_for_track),
        project_command("save_view_state", {{"projectId", &arg::text}, {"viewState", &arg::session_view_state}},
                        save_view_state),
        project_command("load_view_state", {{"projectId", &arg::text}}, load_view_state),
        project_command("set_manifest_project_info",
                        {{"projectId", &arg::text},
                         {"projectName", &arg::text},
                         {"bpm", &arg::u32},
                         {"timeSig", &arg::text},
                         {"sampleRate", &arg::u32}},
                        set_manifest_project_info),
        project_command("get_recording_dir", {{"projectId", &arg::text}}, get_recording_dir),
    };
}

}  // namespace vorlane
