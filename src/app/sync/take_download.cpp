/*
 * Brings takes listed by the server onto this machine: each take's Opus proxy is downloaded,
 * decoded to a WAV in the project's recording folder, handed to the audio engine and recorded in
 * the manifest. Both sync_project_takes and download_single_take list a track's takes through one
 * ServerApi and then call download_take_wav. That function checks the server's values, holds a
 * lock for the take id, fetches the Opus file through download_opus_with_retry, decodes it and
 * reads the WAV's metadata into a LocalTake. load_in_engine then gives the WAV to the engine. The
 * manifest is written last, in one call for all takes that arrived.
 */
#include "app/sync/take_download.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/core/command_args.hpp"
#include "app/sync/progress_events.hpp"
#include "audio/codec/ogg_opus.hpp"
#include "audio/codec/wav.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

// Number of peak bins asked of WavFileMetadata::load for each downloaded take.
constexpr size_t kPeakBins = 4000;
// The accepted sample rate range, inclusive at both ends: 8000 and 384000 pass, 7999 does not.
constexpr uint32_t kLowestRate = 8000;
constexpr uint32_t kHighestRate = 384000;

// A take id names files in the recording folder: only one plain file-name component will do.
std::expected<void, std::string> check_take_id(const std::string& id) {
    // Refuses the empty name, "." and "..", and any name holding a slash, backslash or NUL. The
    // explicit length of 3 keeps the NUL in the set, where a plain literal would end before it. So
    // "abc" passes and "../x" fails.
    if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        return std::unexpected(fmt::format("invalid take id: {}", id));
    }
    return {};
}

// What the server says of a take must make sense before anything is written for it.
std::expected<void, std::string> check_remote_take(const RemoteTake& take) {
    if (auto id = check_take_id(take.id); !id) return id;
    // start_frame is signed on the wire but later becomes an unsigned frame, so a negative value
    // is refused here rather than wrapped.
    if (take.start_frame && *take.start_frame < 0) {
        return std::unexpected(fmt::format("invalid start_frame from the server: {}", *take.start_frame));
    }
    if (take.sample_rate < kLowestRate || take.sample_rate > kHighestRate) {
        return std::unexpected(fmt::format("invalid sample_rate from the server: {}", take.sample_rate));
    }
    return {};
}

// One download of a take at a time in this process: a second one waits for the first, so the
// two never write the same files.
std::shared_ptr<std::mutex> take_guard(const std::string& take_id) {
    static std::mutex guards_mutex;
    // Weak pointers: a mutex lives only while some download of that take holds it, and the next
    // call after that makes a fresh one.
    static std::map<std::string, std::weak_ptr<std::mutex>> guards;
    std::lock_guard lock(guards_mutex);
    auto& slot = guards[take_id];
    // Gives the live mutex when another download of this take still holds it, so both wait on the
    // same one.
    auto guard = slot.lock();
    if (!guard) {
        guard = std::make_shared<std::mutex>();
        slot = guard;
    }
    return guard;
}

// The proxy streamed into `file`; a refused address gets one fresh address and one more try.
std::expected<void, std::string> download_opus_with_retry(ServerApi& api, const std::string& take_id,
                                                          const std::filesystem::path& file,
                                                          const net::ProgressFn& progress) {
    auto url = api.get_opus_download_url(take_id);
    if (!url) return std::unexpected(url.error());
    // The GET carries no bearer token; the address itself grants the download.
    net::Request request{.method = "GET", .url = *url, .bearer_token = {}, .content_type = {}, .body = {}, .body_file = {}};
    auto response = api.http().download(request, file, progress);
    if (!response) return std::unexpected(fmt::format("download Opus: {}", response.error()));
    // A transport error is not retried; only an answer that is not ok leads to a second attempt,
    // and that attempt is the last.
    if (response->ok()) return {};
    log("[sync] Opus download returned {}, retrying with fresh URL", net::status_text(response->status));
    url = api.get_opus_download_url(take_id);
    if (!url) return std::unexpected(url.error());
    request.url = *url;
    // Empties the file before the second attempt so the retry starts from an empty file.
    std::filesystem::resize_file(file, 0);
    response = api.http().download(request, file, progress);
    if (!response) return std::unexpected(fmt::format("download Opus (retry): {}", response.error()));
    if (!response->ok()) {
        return std::unexpected(fmt::format("Opus download failed after retry ({})", net::status_text(response->status)));
    }
    return {};
}

std::expected<LocalTake, std::string> download_take_wav(ServerApi& api, Store& store, EventSink& events,
                                                        const ProjectId& project, const RemoteTake& take) {
    // Checked before the lock and before any path is built, so an id such as ".." never names a
    // file.
    if (auto sane = check_remote_take(take); !sane) return std::unexpected(sane.error());
    auto guard = take_guard(take.id);
    // Held until the function returns, through download, decode and metadata read.
    std::lock_guard hold(*guard);
    log("[sync] downloading take {} for track {}", take.id, take.track_id);

    auto folder = store.project_recording_dir(project);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("create recordings dir: {}", ec.message()));
    auto opus_path = folder / (take.id + ".opus");
    auto wav_path = folder / (take.id + ".wav");
    {
        std::error_code ignored;
        // A leftover .opus file from an earlier run is removed first; a missing file is not an
        // error.
        std::filesystem::remove(opus_path, ignored);
    }
    auto progress = byte_progress(events, take.id, "downloading-opus", "bytes_received");
    if (auto downloaded = download_opus_with_retry(api, take.id, opus_path, progress); !downloaded) {
        std::error_code ignored;
        // On failure the partial .opus file is removed, so no half download stays in the folder.
        std::filesystem::remove(opus_path, ignored);
        return std::unexpected(downloaded.error());
    }
    log("[sync] downloaded Opus ({} bytes), decoding to WAV", std::filesystem::file_size(opus_path, ec));

    // Starts as an error so that, if the decoder throws, `decoded` never reads as success; the
    // exception's text is kept apart in task_failure.
    std::expected<void, AudioError> decoded = std::unexpected(AudioError::other("not decoded"));
    std::string task_failure;
    try {
        // The WAV appears under its name only once whole.
        decoded = decode_ogg_opus_to_wav(opus_path, wav_path, take.sample_rate);
    } catch (const std::exception& e) {
        task_failure = e.what();
    }
    // The Opus file is removed whatever the decode's outcome, before either error is returned.
    std::filesystem::remove(opus_path, ec);
    if (!task_failure.empty()) return std::unexpected(fmt::format("decode task failed: {}", task_failure));
    if (!decoded) return std::unexpected(fmt::format("Opus decode failed: {}", decoded.error().to_string()));
    log("[sync] decoded WAV to {}", wav_path.string());

    // Frame count and channels come from the WAV itself, and duration_ms is computed from its
    // frame count and its own rate; the sample_rate stored in the record is the server's, the rate
    // the decoder was given.
    auto metadata = WavFileMetadata::load(wav_path, kPeakBins);
    if (!metadata) return std::unexpected(fmt::format("load WAV metadata: {}", metadata.error().to_string()));
    LocalTake local;
    local.take_id = take.id;
    local.track_id = take.track_id;
    local.wav_path = wav_path.string();
    // An absent start_frame places the take at frame 0; check_remote_take has already refused
    // negatives, so the cast cannot wrap.
    local.start_frame = static_cast<uint64_t>(take.start_frame.value_or(0));
    local.duration_frames = metadata->duration_frames;
    local.duration_ms = duration_ms(metadata->duration_frames, metadata->sample_rate);
    local.sample_rate = take.sample_rate;
    local.peaks = std::move(metadata->peaks);
    local.peaks_l = std::move(metadata->peaks_l);
    local.peaks_r = std::move(metadata->peaks_r);
    local.channels = metadata->channels;
    return local;
}

// Asks the engine to play the take on its track from its start frame.
std::expected<void, std::string> load_in_engine(AudioState& state, const LocalTake& take) {
    // Runs inside with_engine. A bad track id is an error, but a WAV that does not exist, or whose
    // existence cannot be checked, counts as success and nothing is loaded.
    return state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        auto track = parse_track_id(take.track_id);
        if (!track) return std::unexpected(track.error());
        std::error_code ec;
        if (!std::filesystem::exists(take.wav_path, ec)) return {};
        if (auto loaded = engine.load_track_from_file(*track, take.wav_path, take.start_frame); !loaded) {
            return std::unexpected(loaded.error().to_string());
        }
        return {};
    });
}

}  // namespace

// Each synced take is written through its own to_json, followed by the three counts.
Json to_json(const SyncResult& result) {
    Json takes = Json::array();
    for (const auto& take : result.synced_takes) takes.push_back(to_json(take));
    return Json{{"synced_takes", std::move(takes)},
                {"total_remote", result.total_remote},
                {"downloaded", result.downloaded},
                {"already_local", result.already_local}};
}

std::expected<SyncResult, std::string> sync_project_takes(Store& store, AudioState& state, EventSink& events,
                                                          const ProjectId& project,
                                                          const std::vector<std::string>& track_ids,
                                                          const std::string& api_url, const std::string& auth_token) {
    // One ServerApi, and so one HTTP client, serves every list and download of this sync.
    ServerApi api(api_url, auth_token);
    std::set<std::string> local;
    // Seeded from the manifest and grown as takes arrive, so a take listed under two tracks is
    // fetched only once.
    for (const auto& take : store.load_manifest_pub(project).takes) local.insert(take.take_id);
    SyncResult result;
    result.already_local = local.size();

    for (const auto& track : track_ids) {
        auto listed = api.list_track_takes(project.text(), track);
        if (!listed) {
            const auto& failure = listed.error();
            // A transport or parse failure ends the whole sync before the manifest is written. A
            // status failure only skips that track, so a refused track leaves the others to sync.
            switch (failure.kind) {
                case ApiFailure::Kind::Transport: return std::unexpected(fmt::format("fetch takes: {}", failure.detail));
                case ApiFailure::Kind::Parse: return std::unexpected(fmt::format("parse takes: {}", failure.detail));
                case ApiFailure::Kind::Status:
                    log("[sync] failed to list takes for track {}: {}", track, net::status_text(failure.status));
                    continue;
            }
        }
        // Counted before any filtering, so skipped and failed takes are included.
        result.total_remote += listed->size();
        for (const auto& take : *listed) {
            // Only these two statuses are downloaded; a take with any other status is logged and
            // left for a later sync.
            if (take.upload_status != "ready" && take.upload_status != "proxy_ready") {
                log("[sync] skipping take {} (status={})", take.id, take.upload_status);
                continue;
            }
            if (local.contains(take.id)) {
                log("[sync] take {} already local, skipping", take.id);
                continue;
            }
            auto downloaded = download_take_wav(api, store, events, project, take);
            if (!downloaded) {
                log("[sync] failed to download take {}: {}", take.id, downloaded.error());
                continue;
            }
            // The engine's answer is dropped: the take still counts as downloaded and still goes
            // into the manifest.
            static_cast<void>(load_in_engine(state, *downloaded));
            local.insert(take.id);
            result.synced_takes.push_back(std::move(*downloaded));
            ++result.downloaded;
        }
    }
    // The manifest is written once, holding every new take, and only when at least one take was
    // downloaded.
    if (!result.synced_takes.empty()) {
        if (auto saved = store.with_manifest(project, result.synced_takes); !saved) return std::unexpected(saved.error());
    }
    return result;
}

std::expected<LocalTake, std::string> download_single_take(Store& store, AudioState& state, EventSink& events,
                                                           const ProjectId& project,
                                                           const std::string& take_id, const std::string& track_id,
                                                           const std::string& api_url, const std::string& auth_token) {
    ServerApi api(api_url, auth_token);
    // The list is needed even for one take because it holds the take's sample rate and start
    // frame.
    auto listed = api.list_track_takes(project.text(), track_id);
    if (!listed) {
        // Without the list the take's rate and place are unknown: guessing them would play it
        // at the wrong speed in the wrong place, for good.
        const auto& failure = listed.error();
        if (failure.kind == ApiFailure::Kind::Status) {
            return std::unexpected(fmt::format("fetch takes list: {}", net::status_text(failure.status)));
        }
        return std::unexpected(fmt::format("fetch takes list: {}", failure.detail));
    }
    // Used only when the list has no entry for take_id: 44100 Hz, frame 0 and status "ready". A
    // matching entry replaces the whole record, track_id included, and if ids repeat the last
    // match wins.
    RemoteTake take{.id = take_id, .track_id = track_id, .wav_key = {}, .opus_key = std::nullopt, .duration_ms = 0,
                    .sample_rate = 44100, .start_frame = std::nullopt, .upload_status = "ready", .recorded_at = {}};
    for (const auto& remote : *listed) {
        if (remote.id == take_id) take = remote;
    }
    auto downloaded = download_take_wav(api, store, events, project, take);
    if (!downloaded) return std::unexpected(downloaded.error());
    // Unlike the sync, a failed engine load fails the command before the manifest is touched.
    if (auto loaded = load_in_engine(state, *downloaded); !loaded) return std::unexpected(loaded.error());
    // A one-element span over the downloaded take records just that take.
    if (auto saved = store.with_manifest(project, std::span(&*downloaded, 1)); !saved) return std::unexpected(saved.error());
    return std::move(*downloaded);
}

}  // namespace vorlane
