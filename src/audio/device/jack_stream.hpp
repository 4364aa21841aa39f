// One stream of the engine on JACK: ports of our client joined to a device's ports, run
// by the connection's process callback.
//
// JACK's period is the server's; the engine's buffers keep the size the stream was
// opened with. Each cycle renders as many engine buffers as the period needs, and the
// output plays one engine buffer behind the render, as PortAudio's streams do: the
// engine's latency compensation (one buffer plus the device's input latency) counts on
// it. The input is handed on in engine buffers as they fill, so a buffer size that
// divides the period holds nothing back, and any other less than one buffer.
//
// When the server quits, the stream fails ("the JACK server quit") and closes at once;
// the next open reaches whatever server runs then.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "audio/device/audio_backend.hpp"
#include "audio/device/device_stream.hpp"
#include "audio/device/jack_connection.hpp"
#include "base/published.hpp"

namespace vorlane {

// What a stream's cycles work with; private to the stream.
class JackCycle;

class JackStream final : public DeviceStream {
public:
    // As `PortAudioStream`'s: `engine_channels` is what `render` fills, a device with more
    // channels gets silence on the rest; `replaced` stops before the new stream's first
    // cycle, and a failed open leaves it running.
    static std::expected<std::unique_ptr<DeviceStream>, AudioError> open_output(
        const StreamSetup& setup, uint16_t engine_channels, OutputCallback render, std::atomic<uint64_t>& latency,
        std::unique_ptr<DeviceStream>& replaced);
    // Each cycle renders, then hands the handler `input` holds then the input of that cycle.
    static std::expected<std::unique_ptr<DeviceStream>, AudioError> open_duplex(
        const StreamSetup& setup, uint16_t engine_channels, uint16_t input_channels, OutputCallback render,
        Published<InputCallback>& input, std::atomic<uint64_t>& output_latency, std::atomic<uint64_t>& input_latency,
        std::unique_ptr<DeviceStream>& replaced);
    static std::expected<std::unique_ptr<DeviceStream>, AudioError> open_input(
        const StreamSetup& setup, InputCallback capture, std::atomic<uint64_t>& latency,
        std::unique_ptr<DeviceStream>& replaced);

    ~JackStream() override;
    JackStream(const JackStream&) = delete;
    JackStream& operator=(const JackStream&) = delete;

    std::optional<AudioError> failure() const override;

private:
    JackStream(std::shared_ptr<JackConnection> connection, std::unique_ptr<JackCycle> cycle);
    static std::expected<std::unique_ptr<DeviceStream>, AudioError> launch(
        const StreamSetup& setup, std::unique_ptr<JackCycle> cycle, std::unique_ptr<DeviceStream>& replaced);
    std::expected<void, AudioError> join(const StreamSetup& setup);
    void watch();

    std::shared_ptr<JackConnection> connection_;  // first member: the client outlives the ports
    std::unique_ptr<JackCycle> cycle_;
    bool running_ = false;  // in the connection's process callback
    uint64_t xruns_seen_ = 0;  // both touched by the watcher only
    bool reported_stop_ = false;
    std::optional<StreamWatch> watcher_;
};

}  // namespace vorlane
