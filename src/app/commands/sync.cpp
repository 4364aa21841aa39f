// Cloud sync commands: uploads, project sync, downloads, export and import.
#include "app/core/command_registry.hpp"
#include "app/store/store.hpp"
#include "app/sync/audio_import.hpp"
#include "app/sync/take_download.hpp"
#include "app/sync/take_export.hpp"
#include "app/sync/take_upload.hpp"

namespace vorlane {
namespace {

// This fills the fields shared by both upload commands. Duration and start frame begin empty, and
// only the Opus command overwrites them from its optional arguments, so a FLAC upload always
// passes them empty.
UploadTakeArgs upload_args(const Args& a) {
    return UploadTakeArgs{.take_id = a.get<std::string>("takeId"),
                          .track_id = a.get<std::string>("trackId"),
                          .project_id = a.get<std::string>("projectId"),
                          .wav_path = a.get<std::string>("wavPath"),
                          .api_url = a.get<std::string>("apiUrl"),
                          .auth_token = a.get<std::string>("authToken"),
                          .sample_rate = a.get<uint32_t>("sampleRate"),
                          .duration_ms = std::nullopt,
                          .start_frame = std::nullopt};
}

// Both upload phases take these, in this order, then `extra`.
std::vector<ArgSpec> upload_arg_specs(std::vector<ArgSpec> extra) {
    // The seven shared keys come first and extra is appended in its given order. For example, the
    // Opus command's list ends with durationMs and then startFrame, while the FLAC command has
    // just the seven.
    std::vector<ArgSpec> specs{{"takeId", &arg::text},  {"trackId", &arg::text},   {"projectId", &arg::text},
                               {"wavPath", &arg::text}, {"apiUrl", &arg::text},    {"authToken", &arg::text},
                               {"sampleRate", &arg::u32}};
    specs.insert(specs.end(), extra.begin(), extra.end());
    return specs;
}

}  // namespace

// All seven commands here are asynchronous. Each one answers null, a JSON form of its helper's
// result, or the error text from argument checks or the helper.
std::vector<Command> sync_commands() {
    constexpr auto kAsync = CommandMode::Async;
    return {
        {"upload_take_opus",
         upload_arg_specs({{"durationMs", &arg::opt_u64}, {"startFrame", &arg::opt_u64}}),
         kAsync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             // This starts from the shared fields and then fills the two optional ones. An absent
             // durationMs or startFrame leaves that field empty, the same as in the FLAC upload.
             auto args = upload_args(a);
             args.duration_ms = a.get<std::optional<uint64_t>>("durationMs");
             args.start_frame = a.get<std::optional<uint64_t>>("startFrame");
             // The event sink is handed to the upload helper. A successful upload answers null,
             // and nothing of the upload's result is returned to the caller.
             if (auto uploaded = upload_take_opus(args, context.events); !uploaded) return std::unexpected(uploaded.error());
             return Json(nullptr);
         }},
        {"upload_take_flac",
         upload_arg_specs({}),
         kAsync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             // This is the same as the Opus upload, but with only the shared fields, so duration
             // and start frame stay empty.
             if (auto uploaded = upload_take_flac(upload_args(a), context.events); !uploaded) {
                 return std::unexpected(uploaded.error());
             }
             return Json(nullptr);
         }},
        {"sync_project_takes",
         {{"projectId", &arg::text}, {"trackIds", &arg::text_array}, {"apiUrl", &arg::text}, {"authToken", &arg::text}},
         kAsync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             // projectId is checked before the sync starts, so a malformed identifier fails before
             // the helper touches the store or state.
             auto project = ProjectId::parse(a.get<std::string>("projectId"));
             if (!project) return std::unexpected(project.error());
             // The helper receives the store, the app state and the event sink, along with the
             // whole trackIds list and the credentials. Its result is answered through to_json.
             auto synced = sync_project_takes(context.store, context.state, context.events, *project,
                                              a.get<std::vector<std::string>>("trackIds"), a.get<std::string>("apiUrl"),
                                              a.get<std::string>("authToken"));
             if (!synced) return std::unexpected(synced.error());
             return to_json(*synced);
         }},
        {"download_single_take",
         {{"projectId", &arg::text},
          {"takeId", &arg::text},
          {"trackId", &arg::text},
          {"apiUrl", &arg::text},
          {"authToken", &arg::text}},
         kAsync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             // This uses the same parse-first check as the project sync. Only the single take
             // named by takeId and trackId is asked for, with the same store, state and event
             // sink.
             auto project = ProjectId::parse(a.get<std::string>("projectId"));
             if (!project) return std::unexpected(project.error());
             auto take = download_single_take(context.store, context.state, context.events, *project,
                                              a.get<std::string>("takeId"),
                                              a.get<std::string>("trackId"), a.get<std::string>("apiUrl"),
                                              a.get<std::string>("authToken"));
             if (!take) return std::unexpected(take.error());
             return to_json(*take);
         }},
        {"export_take",
         {{"projectId", &arg::text},
          {"takeId", &arg::text},
          {"trackName", &arg::text},
          {"trackNumber", &arg::u32},
          {"projectName", &arg::text},
          {"bpm", &arg::u32},
          {"beatsPerBar", &arg::u32},
          {"sampleRate", &arg::u32},
          {"startFrame", &arg::u64},
          {"compPass", &arg::u32},
          {"apiUrl", &arg::text},
          {"authToken", &arg::text},
          {"useFlac", &arg::boolean}},
         kAsync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             auto project = ProjectId::parse(a.get<std::string>("projectId"));
             if (!project) return std::unexpected(project.error());
             // Only the project identifier is parsed here, and every other argument is passed to
             // export_take as given, with useFlac handed on as a flag. The helper's result is
             // wrapped directly in Json as the answer.
             auto exported = export_take(context.store, context.events, *project,
                                         ExportTakeArgs{.take_id = a.get<std::string>("takeId"),
                                                        .track_name = a.get<std::string>("trackName"),
                                                        .track_number = a.get<uint32_t>("trackNumber"),
                                                        .project_name = a.get<std::string>("projectName"),
                                                        .bpm = a.get<uint32_t>("bpm"),
                                                        .beats_per_bar = a.get<uint32_t>("beatsPerBar"),
                                                        .sample_rate = a.get<uint32_t>("sampleRate"),
                                                        .start_frame = a.get<uint64_t>("startFrame"),
                                                        .comp_pass = a.get<uint32_t>("compPass"),
                                                        .api_url = a.get<std::string>("apiUrl"),
                                                        .auth_token = a.get<std::string>("authToken"),
                                                        .use_flac = a.get<bool>("useFlac")});
             if (!exported) return std::unexpected(exported.error());
             return Json(*exported);
         }},
        {"save_file_from_url",
         {{"apiUrl", &arg::text},
          {"takeId", &arg::text},
          {"format", &arg::text},
          {"authToken", &arg::text},
          {"defaultName", &arg::text}},
         kAsync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             // There is no project check here. The helper gets the context's desktop services with
             // the API address, take, format, token and default name, and its result is answered
             // as JSON.
             auto saved = save_file_from_url(context.desktop, a.get<std::string>("apiUrl"), a.get<std::string>("takeId"),
                                             a.get<std::string>("format"), a.get<std::string>("authToken"),
                                             a.get<std::string>("defaultName"));
             if (!saved) return std::unexpected(saved.error());
             return Json(*saved);
         }},
        {"import_audio_file",
         {{"trackId", &arg::text},
          {"filePath", &arg::opt_text},
          {"fileBytes", &arg::opt_file_bytes},
          {"projectSampleRate", &arg::u32},
          {"peakBins", &arg::opt_u64}},
         kAsync,
         [](CommandContext& context, const Args& a) -> CommandResult {
             // filePath, fileBytes and peakBins are all optional here, so the helper decides which
             // source to use. Its CommandResult is returned unchanged, so its answer and errors
             // reach the caller as they are.
             return import_audio_file(context.state,
                                      ImportAudioArgs{.track_id = a.get<std::string>("trackId"),
                                                      .file_path = a.get<std::optional<std::string>>("filePath"),
                                                      .file_bytes = a.get<std::optional<std::string>>("fileBytes"),
                                                      .project_sample_rate = a.get<uint32_t>("projectSampleRate"),
                                                      .peak_bins = a.get<std::optional<uint64_t>>("peakBins")});
         }},
    };
}

}  // namespace vorlane
