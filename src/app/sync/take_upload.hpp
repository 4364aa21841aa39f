// Publishing a recorded take in two phases, each its own command: the Opus proxy (quick to
// hear for the others) and then the FLAC master.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/event_sink.hpp"

namespace vorlane {

struct UploadTakeArgs {
    std::string take_id;
    std::string track_id;
    std::string project_id;
    std::filesystem::path wav_path;
    std::string api_url;
    std::string auth_token;
    uint32_t sample_rate = 0;
    std::optional<uint64_t> duration_ms;  // Opus phase only
    std::optional<uint64_t> start_frame;  // Opus phase only
};

// Registers the take, encodes "{wav stem}.opus" beside the WAV, uploads it and marks the
// take "proxy_ready"; the .opus goes once the mark is made. Emits "upload-progress"
// "uploading-opus", then byte progress while it uploads.
std::expected<void, std::string> upload_take_opus(const UploadTakeArgs& args, EventSink& events);
// Re-registers for a fresh address, encodes "{wav stem}.flac", uploads it, removes it and
// marks the take "ready". Emits "encoding-flac", "uploading-flac" (with byte progress) and
// "ready".
std::expected<void, std::string> upload_take_flac(const UploadTakeArgs& args, EventSink& events);

}  // namespace vorlane
