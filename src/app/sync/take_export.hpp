// Taking a take's file from the server to a place the user chooses.
#pragma once

#include <expected>
#include <string>

#include "app/core/desktop.hpp"
#include "app/core/event_sink.hpp"
#include "app/store/project_id.hpp"
#include "app/store/store.hpp"

namespace vorlane {

struct ExportTakeArgs {
    std::string take_id;
    std::string track_name;
    uint32_t track_number = 1;
    std::string project_name;
    uint32_t bpm = 120;
    uint32_t beats_per_bar = 4;
    uint32_t sample_rate = 48000;  // the Opus proxy is decoded at this rate
    uint64_t start_frame = 0;
    uint32_t comp_pass = 1;  // 0 counts as 1
    std::string api_url;
    std::string auth_token;
    bool use_flac = false;
};

// Writes the take as a WAV named for its place in the song, in the track's folder of the
// project's recording folder: a copy of the local recording when there is one, else the
// server's master (`use_flac`) or proxy decoded. A file of that name already holding this
// take is answered at once; one holding another take is left alone and this one gets a name
// with the first 8 characters of its id. The WAV appears only when whole. A download from
// the server is told as "upload-progress" events of status "exporting".
std::expected<std::string, std::string> export_take(Store& store, EventSink& events, const ProjectId& project,
                                                    const ExportTakeArgs& args);

// Asks for a destination (proposing `default_name`) and stores the server's "opus" or "flac"
// file of the take there unchanged. The file is written beside the destination first and
// takes its place only once whole and not empty, so a failed download never harms a file
// that was there.
std::expected<std::string, std::string> save_file_from_url(Desktop& desktop, const std::string& api_url,
                                                           const std::string& take_id, const std::string& format,
                                                           const std::string& auth_token,
                                                           const std::string& default_name);

}  // namespace vorlane
