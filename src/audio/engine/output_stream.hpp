// The output stream: opened by the first start or the first input stream, and then open
// for the engine's life, unless its device fails: the next start then opens it anew.
#pragma once

#include <expected>
#include <memory>

#include "audio/codec/audio_error.hpp"
#include "audio/device/audio_backend.hpp"
#include "audio/device/engine_config.hpp"
#include "audio/engine/mix_state.hpp"
#include "audio/engine/transport.hpp"

namespace vorlane {

class OutputStream {
public:
    OutputStream(AudioBackend& backend, EngineConfig config, std::shared_ptr<TransportState> transport,
                 std::shared_ptr<MixShared> mix);

    // Opens the stream on the output callback unless it is open and running; a failed open
    // can be retried.
    std::expected<void, AudioError> start();
    // Opens the stream anew, on the output device chosen since, when it is open; a failed
    // open leaves the running stream as it was.
    std::expected<void, AudioError> reopen();

private:
    AudioBackend& backend_;
    EngineConfig config_;
    std::shared_ptr<TransportState> transport_;
    std::shared_ptr<MixShared> mix_;
    bool started_ = false;
};

}  // namespace vorlane
