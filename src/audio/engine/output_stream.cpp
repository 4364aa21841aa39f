/*
 * Opens the backend's output stream on a new OutputRenderer over the shared transport and mix
 * state; `start` opens it once unless the backend reports an output failure, and `reopen` acts
 * only after a successful start.
 */
#include "audio/engine/output_stream.hpp"

#include "audio/engine/output_renderer.hpp"

namespace vorlane {

OutputStream::OutputStream(AudioBackend& backend, EngineConfig config, std::shared_ptr<TransportState> transport,
                           std::shared_ptr<MixShared> mix)
    : backend_(backend),
      config_(config),
      transport_(std::move(transport)),
      mix_(std::move(mix)) {}

std::expected<void, AudioError> OutputStream::start() {
    if (started_ && !backend_.output_failure()) return {};
    auto opened = backend_.open_output_stream(config_, OutputRenderer(transport_, mix_, config_.channels));
    if (!opened) return opened;
    // Set only once an open succeeds, so a failed open is retried.
    started_ = true;
    return {};
}

std::expected<void, AudioError> OutputStream::reopen() {
    // Before any start there is no stream to reopen.
    if (!started_) return {};
    return backend_.open_output_stream(config_, OutputRenderer(transport_, mix_, config_.channels));
}

}  // namespace vorlane
