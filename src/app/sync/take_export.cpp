/*
 * Writes a take as a WAV under a name built from its place and tempo, in its track's folder
 * beneath the project's recording folder, and saves a server file to a path the user picks.
 * export_take reuses a file the manifest ties to this take. Otherwise it copies the take's local
 * recording when one still exists, or else downloads the take's Opus or FLAC file and decodes it.
 * The manifest then maps the file's path to the take id. save_file_from_url streams the server's
 * file into a partial file with a random suffix, flushes it to disk and renames it onto the chosen
 * path.
 */
#include "app/sync/take_export.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "app/store/names.hpp"
#include "app/sync/progress_events.hpp"
#include "app/sync/server_api.hpp"
#include "audio/codec/flac.hpp"
#include "audio/codec/ogg_opus.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/uuid.hpp"

namespace vorlane {
namespace {

// Whether the manifest knows `path` to hold the take: an earlier export of it, or its own recording.
bool holds_take(const ProjectManifest& manifest, const std::filesystem::path& path, const std::string& take_id) {
    // A path listed as an export decides on its own: if it was exported for another take the
    // answer is false, even when this take's own recording has that path.
    auto exported = manifest.exported_takes.find(path.string());
    if (exported != manifest.exported_takes.end()) return exported->second == take_id;
    for (const auto& take : manifest.takes) {
        if (take.take_id == take_id && std::filesystem::path(take.wav_path) == path) return true;
    }
    return false;
}

// Brings the take into `target` from the server: its file downloaded beside the track
// folder's WAVs, then decoded (the decoders put the WAV in place only once whole).
std::expected<void, std::string> fetch_and_decode(EventSink& events, const ExportTakeArgs& args,
                                                  const std::filesystem::path& folder,
                                                  const std::filesystem::path& target) {
    // The format also names the temporary file; for example take "t1" in FLAC downloads to
    // "t1.flac" beside the WAVs.
    const char* format = args.use_flac ? "flac" : "opus";
    ServerApi api(args.api_url, args.auth_token);
    auto url = api.fetch_download_url(args.take_id, format);
    if (!url) return std::unexpected(url.error());
    auto temp = folder / fmt::format("{}.{}", args.take_id, format);
    auto remove_temp = [&] {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    };
    // Any stale download of the same take is cleared before writing.
    remove_temp();
    net::Request request{.method = "GET", .url = *url, .bearer_token = {}, .content_type = {}, .body = {}, .body_file = {}};
    auto response = api.http().download(request, temp, byte_progress(events, args.take_id, "exporting", "bytes_received"));
    if (!response) {
        remove_temp();
        constexpr std::string_view file_error = "cannot write the download: ";
        // The client's file-write errors are reworded as "write chunk: " with its own prefix
        // stripped; other transport errors get "download: ".
        if (response.error().starts_with(file_error)) {
            return std::unexpected(fmt::format("write chunk: {}", response.error().substr(file_error.size())));
        }
        return std::unexpected(fmt::format("download: {}", response.error()));
    }
    if (!response->ok()) {
        remove_temp();
        return std::unexpected(fmt::format("S3 returned {}", net::status_text(response->status)));
    }
    std::expected<void, AudioError> decoded = std::unexpected(AudioError::other("not decoded"));
    try {
        // The FLAC decoder takes no rate; the Opus decoder is given the take's rate from the
        // arguments.
        decoded = args.use_flac ? decode_flac_to_wav(temp, target) : decode_ogg_opus_to_wav(temp, target, args.sample_rate);
    } catch (const std::exception& e) {
        remove_temp();
        return std::unexpected(fmt::format("decode task: {}", e.what()));
    }
    // The temporary file is removed whether the decode succeeded or failed, before the result is
    // checked.
    remove_temp();
    if (!decoded) {
        return std::unexpected(fmt::format("{}: {}", args.use_flac ? "FLAC decode" : "Opus decode", decoded.error().to_string()));
    }
    return {};
}

}  // namespace

std::expected<std::string, std::string> export_take(Store& store, EventSink& events, const ProjectId& project,
                                                    const ExportTakeArgs& args) {
    // sanitize_name turns the track name into the folder name.
    auto folder = store.project_recording_dir(project) / sanitize_name(args.track_name);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("create track dir: {}", ec.message()));
    auto manifest = store.load_manifest_pub(project);
    std::filesystem::path target =
        folder / generate_take_filename(args.project_name, args.track_name, args.track_number, args.start_frame,
                                        args.comp_pass == 0 ? 1 : args.comp_pass, args.sample_rate, args.bpm,
                                        args.beats_per_bar);
    // If the existence check itself fails, it reads as absent and the export goes ahead under this
    // name.
    if (std::filesystem::exists(target, ec)) {
        if (holds_take(manifest, target, args.take_id)) return target.string();
        // Another take's file (two takes at one bar and beat): this one gets a name of its own.
        target = folder / fmt::format("{}_{}{}", target.stem().string(), args.take_id.substr(0, 8),
                                      target.extension().string());
        if (std::filesystem::exists(target, ec)) return target.string();
    }

    // The target appears only once whole: a failed export leaves nothing a later one would
    // mistake for a finished file.
    const LocalTake* local = nullptr;
    for (const auto& take : manifest.takes) {
        // The last manifest record of this take whose WAV still exists is the one copied.
        if (take.take_id == args.take_id && std::filesystem::exists(take.wav_path, ec)) local = &take;
    }
    if (local) {
        // The copy goes to a partial name with a random suffix and is renamed to the target only
        // after the copy succeeds.
        auto partial = std::filesystem::path(target.string() + ".part-" + Uuid::new_v4().to_string().substr(0, 8));
        std::filesystem::copy_file(local->wav_path, partial, ec);
        // rename runs only if copy_file succeeded; an error from either removes the partial file.
        if (!ec) std::filesystem::rename(partial, target, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return std::unexpected(fmt::format("copy local file: {}", ec.message()));
        }
    } else if (auto fetched = fetch_and_decode(events, args, folder, target); !fetched) {
        return std::unexpected(fetched.error());
    }
    // Recorded whether the file was copied or decoded, so a later export to the same path finds it
    // through holds_take.
    auto recorded = store.change_manifest(project, [&](ProjectManifest& changed) {
        changed.exported_takes[target.string()] = args.take_id;
    });
    if (!recorded) return std::unexpected(recorded.error());
    return target.string();
}

std::expected<std::string, std::string> save_file_from_url(Desktop& desktop, const std::string& api_url,
                                                           const std::string& take_id, const std::string& format,
                                                           const std::string& auth_token,
                                                           const std::string& default_name) {
    auto chosen = desktop.save_file(default_name);
    // With no path chosen the result is "cancelled" and no request is made.
    if (!chosen) return std::unexpected("cancelled");
    ServerApi api(api_url, auth_token);
    auto url = api.fetch_download_url(take_id, format);
    if (!url) return std::unexpected(url.error());

    std::filesystem::path target = *chosen;
    std::filesystem::path partial = target.string() + ".part-" + Uuid::new_v4().to_string().substr(0, 8);
    {
        // O_EXCL creates the partial file new and fails if that name exists; the descriptor closes
        // at the end of the block, leaving the empty file for the download.
        UniqueFd created(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!created.valid()) return std::unexpected(fmt::format("create file: {}", os_error_text(errno)));
    }
    auto remove_partial = [&] {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
    };
    net::Request request{.method = "GET", .url = *url, .bearer_token = {}, .content_type = {}, .body = {}, .body_file = {}};
    auto response = api.http().download(request, partial);
    if (!response) {
        remove_partial();
        constexpr std::string_view file_error = "cannot write the download: ";
        if (response.error().starts_with(file_error)) {
            return std::unexpected(fmt::format("write chunk: {}", response.error().substr(file_error.size())));
        }
        return std::unexpected(fmt::format("download file: {}", response.error()));
    }
    if (!response->ok()) {
        remove_partial();
        return std::unexpected(fmt::format("S3 returned {}", net::status_text(response->status)));
    }
    std::error_code ec;
    // A download of zero bytes fails, and so does a size that cannot be read.
    if (std::filesystem::file_size(partial, ec) == 0 || ec) {
        remove_partial();
        return std::unexpected("downloaded file is empty");
    }
    {
        // Reopened read-only only to fsync it, so the bytes are on disk before the rename shows
        // the file under the chosen name.
        UniqueFd written(::open(partial.c_str(), O_RDONLY | O_CLOEXEC));
        if (!written.valid() || ::fsync(written.get()) != 0) {
            // errno is saved before remove_partial, whose calls could change it.
            int error = errno;
            remove_partial();
            return std::unexpected(fmt::format("flush: {}", os_error_text(error)));
        }
    }
    // On a POSIX system the rename replaces any file already at the chosen path.
    std::filesystem::rename(partial, target, ec);
    if (ec) {
        remove_partial();
        return std::unexpected(fmt::format("flush: {}", ec.message()));
    }
    return target.string();
}

}  // namespace vorlane
