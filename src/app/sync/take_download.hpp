// Bringing the takes others recorded to this machine: each take's Opus proxy downloaded,
// decoded to a WAV in the project's recording folder at the take's own rate, handed to the
// engine and recorded in the project's manifest.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/core/audio_state.hpp"
#include "app/core/event_sink.hpp"
#include "app/store/manifest_format.hpp"
#include "app/store/project_id.hpp"
#include "app/store/store.hpp"
#include "app/sync/server_api.hpp"

namespace vorlane {

struct SyncResult {
    std::vector<LocalTake> synced_takes;  // in download order
    uint64_t total_remote = 0;            // every take of every list read, whatever its status
    uint64_t downloaded = 0;
    uint64_t already_local = 0;           // distinct take ids in the manifest when the sync began
};
Json to_json(const SyncResult& result);

// Every "ready" or "proxy_ready" take of the listed tracks that the manifest does not hold.
// A take that fails is logged and skipped; the engine's answer to each load is ignored. Each
// download's bytes are told as "upload-progress" events of status "downloading-opus".
std::expected<SyncResult, std::string> sync_project_takes(Store& store, AudioState& state, EventSink& events,
                                                          const ProjectId& project,
                                                          const std::vector<std::string>& track_ids,
                                                          const std::string& api_url, const std::string& auth_token);

// One take, downloaded even when a copy is local; every failure, the engine's load included,
// fails the command (and then no manifest record is written).
std::expected<LocalTake, std::string> download_single_take(Store& store, AudioState& state, EventSink& events,
                                                           const ProjectId& project,
                                                           const std::string& take_id, const std::string& track_id,
                                                           const std::string& api_url, const std::string& auth_token);

}  // namespace vorlane
