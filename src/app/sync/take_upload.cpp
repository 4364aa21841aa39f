/*
 * Publishes a recorded take to the server in two separate calls: upload_take_opus registers the
 * take, encodes the WAV to Opus beside it, uploads that file to the address the registration
 * returned and marks the take "proxy_ready"; upload_take_flac registers again for a FLAC address,
 * encodes, uploads and marks the take "ready". Each call builds its own ServerApi from the args'
 * URL and token and reports progress as "upload-progress" events. Every failure becomes a message
 * string, with encoder exceptions caught and status updates retried.
 */
#include "app/sync/take_upload.hpp"

#include <chrono>
#include <thread>

#include "app/sync/progress_events.hpp"
#include "app/sync/server_api.hpp"
#include "audio/codec/flac.hpp"
#include "audio/codec/ogg_opus.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

// Bit rate in bits per second passed to the Opus encoder.
constexpr int32_t kOpusBitrate = 128000;
// Tries before a status update gives up; the error text below also says "3".
constexpr int kStatusAttempts = 3;

void emit_status(EventSink& events, const std::string& take_id, const char* status) {
    events.emit("upload-progress", Json{{"take_id", take_id}, {"status", status}});
}

// The flag picks the FLAC re-registration wording over first registration. A Parse failure leaves
// the switch and takes the parse message after it.
std::string register_error(const ApiFailure& failure, bool flac) {
    switch (failure.kind) {
        case ApiFailure::Kind::Transport:
            return fmt::format(fmt::runtime(flac ? "re-register for FLAC URL failed: {}" : "failed to register take: {}"),
                               failure.detail);
        case ApiFailure::Kind::Status:
            return fmt::format(fmt::runtime(flac ? "re-register for FLAC URL failed ({}): {}" : "take registration failed ({}): {}"),
                               net::status_text(failure.status), failure.detail);
        case ApiFailure::Kind::Parse:
            break;
    }
    return fmt::format(fmt::runtime(flac ? "failed to parse re-register response: {}" : "failed to parse take response: {}"),
                       failure.detail);
}

// Up to three attempts, waiting 1 s and then 2 s between them.
std::expected<void, std::string> update_status_with_retries(ServerApi& api, const std::string& take_id,
                                                            const std::string& status) {
    // The attempt number doubles as the wait: a failed first try sleeps 1 s, a failed second
    // sleeps 2 s, and a failed third returns at once.
    for (int attempt = 1;; ++attempt) {
        auto updated = api.update_take_status(take_id, status);
        if (updated) return {};
        if (attempt == kStatusAttempts) {
            return std::unexpected(fmt::format("{} status update failed after 3 attempts: {}", status, updated.error()));
        }
        log("[upload] {} status update failed (attempt {}): {}", status, attempt, updated.error());
        std::this_thread::sleep_for(std::chrono::seconds(attempt));
    }
}

// Runs an encoder; an exception escaping it is the task's failure, told apart from the
// encoder's own errors.
template <typename Encode>
std::expected<void, std::string> run_encoder(Encode encode, const char* task_failed, const char* encode_failed) {
    // The encoder's own error is reported through its to_string with encode_failed. Any
    // std::exception thrown is reported with task_failed, so both kinds reach the caller as
    // strings.
    try {
        auto encoded = encode();
        if (!encoded) return std::unexpected(fmt::format(fmt::runtime(encode_failed), encoded.error().to_string()));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format(fmt::runtime(task_failed), e.what()));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> upload_take_opus(const UploadTakeArgs& args, EventSink& events) {
    ServerApi api(args.api_url, args.auth_token);
    std::string address = api.takes_address(args.project_id, args.track_id);
    log("[upload] registering take at {} with take_id={}", address, args.take_id);
    // Keys in sorted order, as the server has always received them.
    Json body{{"duration_ms", args.duration_ms ? Json(*args.duration_ms) : Json(nullptr)},
              {"sample_rate", args.sample_rate},
              {"start_frame", args.start_frame.value_or(0)},
              {"take_id", args.take_id}};
    auto registered = api.register_take(args.project_id, args.track_id, body);
    if (!registered) return std::unexpected(register_error(registered.error(), false));
    log("[upload] registered take_id={}, encoding Opus from {}", registered->take_id, args.wav_path.string());

    // Changes the extension on a copy of the path, so "take.wav" gives "take.opus" in the same
    // folder.
    auto opus_path = std::filesystem::path(args.wav_path).replace_extension("opus");
    if (auto encoded = run_encoder([&] { return encode_wav_to_ogg_opus(args.wav_path, opus_path, kOpusBitrate); },
                                   "opus encode task failed: {}", "opus encode failed: {}");
        !encoded) {
        return encoded;
    }
    emit_status(events, args.take_id, "uploading-opus");
    if (auto uploaded = api.upload_to_s3(opus_path, registered->opus_upload_url, "audio/ogg",
                                         byte_progress(events, args.take_id, "uploading-opus", "bytes_sent"));
        !uploaded) {
        return uploaded;
    }
    log("[upload] Opus uploaded, marking proxy_ready");
    // If marking fails, this returns before the removal below, so the .opus stays on disk.
    if (auto marked = update_status_with_retries(api, registered->take_id, "proxy_ready"); !marked) return marked;
    std::error_code ignored;
    // A file that cannot be removed does not fail an upload that already succeeded.
    std::filesystem::remove(opus_path, ignored);
    log("[upload] Opus phase complete for take {}", args.take_id);
    return {};
}

std::expected<void, std::string> upload_take_flac(const UploadTakeArgs& args, EventSink& events) {
    ServerApi api(args.api_url, args.auth_token);
    // Registration here sends only the rate and id. The response supplies the flac_upload_url used
    // below.
    Json body{{"sample_rate", args.sample_rate}, {"take_id", args.take_id}};
    auto registered = api.register_take(args.project_id, args.track_id, body);
    if (!registered) return std::unexpected(register_error(registered.error(), true));
    emit_status(events, args.take_id, "encoding-flac");

    auto flac_path = std::filesystem::path(args.wav_path).replace_extension("flac");
    if (auto encoded = run_encoder([&] { return encode_wav_to_flac(args.wav_path, flac_path); },
                                   "flac encode task failed: {}", "flac encode failed: {}");
        !encoded) {
        return encoded;
    }
    emit_status(events, args.take_id, "uploading-flac");
    if (auto uploaded = api.upload_to_s3(flac_path, registered->flac_upload_url, "audio/flac",
                                         byte_progress(events, args.take_id, "uploading-flac", "bytes_sent"));
        !uploaded) {
        return uploaded;
    }
    // Unlike the Opus phase, the encoded file is removed before the status update, so it is gone
    // even if marking "ready" fails.
    std::error_code ignored;
    std::filesystem::remove(flac_path, ignored);
    log("[upload] FLAC uploaded to S3, marking ready");
    if (auto marked = update_status_with_retries(api, registered->take_id, "ready"); !marked) return marked;
    // The "ready" event is emitted only after the server accepted the status.
    emit_status(events, args.take_id, "ready");
    log("[upload] FLAC phase complete for take {}", args.take_id);
    return {};
}

}  // namespace vorlane
