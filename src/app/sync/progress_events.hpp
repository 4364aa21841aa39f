// Byte progress of a transfer as "upload-progress" events, the one progress event the
// interface listens to for a take's files.
#pragma once

#include <string>

#include "app/core/event_sink.hpp"
#include "net/http_client.hpp"

namespace vorlane {

// {"take_id", "status", `count_field`, "bytes_total"}: at most ten a second, and always the
// one that reaches the total. `count_field` is "bytes_sent" for uploads, "bytes_received" for
// downloads.
net::ProgressFn byte_progress(EventSink& events, const std::string& take_id, const char* status,
                              const char* count_field);

}  // namespace vorlane
