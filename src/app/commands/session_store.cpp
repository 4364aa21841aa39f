// Local session store commands: the project manifest, folders and take names.
#include "app/command_registry.hpp"
#include "app/commands/common.hpp"

namespace vorlane {

std::vector<Command> session_store_commands() {
    return {
        pending_command("save_local_take", {{"projectId", &arg::text},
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
                                            {"peaksR", &arg::opt_f32_array}}),
        pending_command("load_local_takes", {{"projectId", &arg::text}}),
        pending_command("list_local_take_ids", {{"projectId", &arg::text}}),
        pending_command("remove_local_take", {{"projectId", &arg::text}, {"takeId", &arg::text}}),
        pending_command("remove_local_takes_for_track", {{"projectId", &arg::text}, {"trackId", &arg::text}}),
        pending_command("save_view_state", {{"projectId", &arg::text}, {"viewState", &arg::object}}),
        pending_command("load_view_state", {{"projectId", &arg::text}}),
        pending_command("set_manifest_project_info", {{"projectId", &arg::text},
                                                      {"projectName", &arg::text},
                                                      {"bpm", &arg::u32},
                                                      {"timeSig", &arg::text},
                                                      {"sampleRate", &arg::u32}}),
        pending_command("get_recording_dir", {{"projectId", &arg::text}}),
    };
}

}  // namespace vorlane
