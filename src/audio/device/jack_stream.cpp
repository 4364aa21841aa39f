/*
 * Runs the engine's streams on a JACK connection. The open functions fill a JackCycle with the
 * callbacks, channel counts and latency targets. launch then acquires the shared connection and
 * checks its rate, has join register and connect one client port per device channel, and swaps the
 * cycle into the connection's process callback in place of the stream being replaced. Each JACK
 * period the cycle renders whole engine buffers into an interleaved queue that the output plays
 * one buffer behind, and hands the interleaved input on in whole engine buffers. A watcher logs
 * new xruns and a server quit, and the destructor takes the cycle out of the callback before
 * unregistering the ports.
 */
#include "audio/device/jack_stream.hpp"

#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"

namespace vorlane {

// The real-time half of a stream. The control side fills and allocates it before swapping it into
// the callback. After that only `process` touches its buffers, and the control side writes nothing
// but `stopping`.
class JackCycle final : public JackProcessor {
public:
    uint16_t output_channels = 0;  // device channels written; 0 for an input stream
    uint16_t input_channels = 0;   // device channels read; 0 for an output stream
    // Frames per engine buffer, the size the stream was opened with; every render and every
    // hand-on works in exactly this many frames.
    uint32_t buffer_frames = 0;
    OutputCallback render;                              // output and duplex streams
    InputCallback capture;                              // input streams
    // A non-null handler marks the stream as duplex (watch relies on this) and is used in place of
    // `capture`.
    Published<InputCallback>* input_handler = nullptr;  // duplex streams
    // Where the first cycle stores the latency figures; null leaves that direction unpublished.
    std::atomic<uint64_t>* output_latency = nullptr;
    std::atomic<uint64_t>* input_latency = nullptr;
    // The devices' declared latency, read when the ports are joined and published on the
    // first cycle, as the engine expects of every stream.
    uint32_t output_latency_frames = 0;
    uint32_t input_latency_frames = 0;
    // Our client's ports in device-channel order, filled by join; process fetches their buffers
    // afresh each cycle.
    std::vector<jack_port_t*> outputs;
    std::vector<jack_port_t*> inputs;
    // Set by the control side when the stream is about to go: its cycles then write
    // silence and call nothing, so the ports hold no stale buffer while they are removed.
    std::atomic<bool> stopping{false};

    // Sizes every buffer for JACK's largest period; called once the ports are known.
    void allocate() {
        // With kMaxBufferFrames written P and 256-frame buffers, the render queue holds P + 512
        // frames. Before a cycle's last render it holds fewer than n + 256 frames, and that render
        // adds 256. The capture queue holds P + 256: under one buffer of leftover plus a period of
        // at most P.
        const size_t frames = size_t{kMaxBufferFrames} + buffer_frames;
        rendered_.assign((frames + buffer_frames) * output_channels, 0.0f);
        // Starting one buffer ahead is what keeps the output exactly one buffer behind the render
        // in every later cycle.
        rendered_count_ = buffer_frames;  // the buffer of silence the output runs behind
        captured_.assign(frames * input_channels, 0.0f);
        output_buffers_.assign(outputs.size(), nullptr);
        input_buffers_.assign(inputs.size(), nullptr);
    }

    // Called once per JACK period with the period's length. It works only inside the queues
    // allocate sized and never resizes them.
    void process(jack_nframes_t frames) noexcept override {
        const size_t n = frames;
        for (size_t c = 0; c < outputs.size(); ++c) {
            // A port buffer pointer is valid only for the current cycle, so it is fetched every
            // time, even in a cycle that ends in silence.
            output_buffers_[c] = static_cast<float*>(jack_port_get_buffer(outputs[c], frames));
        }
        for (size_t c = 0; c < inputs.size(); ++c) {
            input_buffers_[c] = static_cast<const float*>(jack_port_get_buffer(inputs[c], frames));
        }
        // A stopping stream, or a period longer than the queues were sized for, outputs silence.
        // Its input is neither appended nor handed on, and both queues stay as they were.
        if (stopping.load(std::memory_order_acquire) || n > kMaxBufferFrames) {
            for (float* out : output_buffers_) std::fill_n(out, n, 0.0f);
            return;
        }
        if (!latency_published_) {
            if (output_latency != nullptr) output_latency->store(output_latency_frames, std::memory_order_relaxed);
            if (input_latency != nullptr) input_latency->store(input_latency_frames, std::memory_order_relaxed);
            latency_published_ = true;
        }
        take_input(n);
        // The duplex handler is taken once per cycle, so a handover takes effect at a cycle
        // boundary and a handler replaced before this take is not called in this cycle. An input
        // stream uses `capture`, and an output-only stream gets null.
        InputCallback* handler = input_handler != nullptr ? input_handler->take() : capture ? &capture : nullptr;
        size_t handed = 0;
        // Passes the oldest unhanded engine buffer of input to the handler and advances `handed`;
        // each caller checks first that a full buffer is waiting.
        auto hand_on = [&] {
            (*handler)(std::span<const float>(captured_.data() + handed * input_channels,
                                              size_t{buffer_frames} * input_channels),
                       input_channels);
            handed += buffer_frames;
        };
        if (output_channels > 0) {
            // Output first, so the capture a buffer opens starts with that same cycle's input.
            // The output plays one engine buffer behind the render, whatever the period:
            // the engine's latency compensation counts that buffer.
            while (rendered_count_ < n + buffer_frames) {
                render(std::span<float>(rendered_.data() + rendered_count_ * output_channels,
                                        size_t{buffer_frames} * output_channels));
                rendered_count_ += buffer_frames;
                // After each render, one full buffer of waiting input is handed on, so render and
                // handler calls alternate; any full buffers still left go after the loop.
                if (handler != nullptr && captured_count_ - handed >= buffer_frames) hand_on();
            }
            play_output(n);
        }
        if (handler == nullptr) {
            handed = captured_count_;  // nobody takes the input: it is dropped
        }
        while (captured_count_ - handed >= buffer_frames) hand_on();
        // What is under one buffer stays at the front for the next cycle's input to extend; with a
        // buffer size that divides the period, nothing stays.
        keep_input_from(handed);
    }

private:
    // Appends the cycle's input, interleaved, after what is left of the last cycles'.
    void take_input(size_t n) noexcept {
        // An output-only stream keeps `captured_count_` at zero, so the hand-on loops never run
        // for it.
        if (input_channels == 0) return;
        float* into = captured_.data() + captured_count_ * input_channels;
        for (size_t f = 0; f < n; ++f) {
            // Interleaves frame by frame in `inputs` order: frame f of channel c lands at f *
            // input_channels + c past the leftover.
            for (const float* channel : input_buffers_) *into++ = channel[f];
        }
        captured_count_ += n;
    }

    // Plays the first `n` rendered frames and moves the rest (under two buffers) to the front.
    void play_output(size_t n) noexcept {
        const float* from = rendered_.data();
        for (size_t f = 0; f < n; ++f) {
            // De-interleaves: each queued frame goes out across the ports in `outputs` order.
            for (float* channel : output_buffers_) channel[f] = *from++;
        }
        rendered_count_ -= n;
        // The kept tail (under two buffers) overlaps the front when it is longer than the period,
        // so it needs memmove rather than memcpy.
        std::memmove(rendered_.data(), from, rendered_count_ * output_channels * sizeof(float));
    }

    void keep_input_from(size_t handed) noexcept {
        // With nothing handed, the leftover already sits at the front, and an output-only stream
        // has no input to move.
        if (handed == 0 || input_channels == 0) return;
        captured_count_ -= handed;
        std::memmove(captured_.data(), captured_.data() + handed * input_channels,
                     captured_count_ * input_channels * sizeof(float));
    }

    // Per-cycle port buffer pointers, sized once by allocate so that process only overwrites
    // existing slots.
    std::vector<float*> output_buffers_;
    std::vector<const float*> input_buffers_;
    std::vector<float> rendered_;  // interleaved, `rendered_count_` frames from the front
    size_t rendered_count_ = 0;
    std::vector<float> captured_;  // interleaved, `captured_count_` frames from the front
    size_t captured_count_ = 0;
    // Read and written only by process.
    bool latency_published_ = false;
};

namespace {

// A bad rate or a bad channel count reuses PortAudio's own error texts.
AudioError invalid_sample_rate() { return AudioError::stream(Pa_GetErrorText(paInvalidSampleRate)); }
AudioError invalid_channel_count() { return AudioError::stream(Pa_GetErrorText(paInvalidChannelCount)); }

// Builds the output half shared by output and duplex streams. `render_for_device` adapts the
// engine's render to the device's channel count, and any error it returns ends the open before a
// connection is acquired.
std::expected<std::unique_ptr<JackCycle>, AudioError> output_cycle(const StreamSetup& setup, uint16_t engine_channels,
                                                                   OutputCallback render,
                                                                   std::atomic<uint64_t>& latency) {
    auto device_render = render_for_device(setup, engine_channels, std::move(render));
    if (!device_render) return std::unexpected(device_render.error());
    auto cycle = std::make_unique<JackCycle>();
    cycle->output_channels = setup.device_channels;
    cycle->buffer_frames = setup.buffer_frames;
    cycle->render = std::move(*device_render);
    cycle->output_latency = &latency;
    return cycle;
}

}  // namespace

std::expected<std::unique_ptr<DeviceStream>, AudioError> JackStream::open_output(
    const StreamSetup& setup, uint16_t engine_channels, OutputCallback render, std::atomic<uint64_t>& latency,
    std::unique_ptr<DeviceStream>& replaced) {
    auto cycle = output_cycle(setup, engine_channels, std::move(render), latency);
    if (!cycle) return std::unexpected(cycle.error());
    return launch(setup, std::move(*cycle), replaced);
}

std::expected<std::unique_ptr<DeviceStream>, AudioError> JackStream::open_duplex(
    const StreamSetup& setup, uint16_t engine_channels, uint16_t input_channels, OutputCallback render,
    Published<InputCallback>& input, std::atomic<uint64_t>& output_latency, std::atomic<uint64_t>& input_latency,
    std::unique_ptr<DeviceStream>& replaced) {
    // Zero input channels is refused before any connection work, since a duplex stream must carry
    // input.
    if (input_channels == 0) return std::unexpected(invalid_channel_count());
    auto cycle = output_cycle(setup, engine_channels, std::move(render), output_latency);
    if (!cycle) return std::unexpected(cycle.error());
    (*cycle)->input_channels = input_channels;
    (*cycle)->input_handler = &input;
    (*cycle)->input_latency = &input_latency;
    return launch(setup, std::move(*cycle), replaced);
}

std::expected<std::unique_ptr<DeviceStream>, AudioError> JackStream::open_input(
    const StreamSetup& setup, InputCallback capture, std::atomic<uint64_t>& latency,
    std::unique_ptr<DeviceStream>& replaced) {
    // An input stream has no render to adapt, so its setup is checked directly against its own
    // channel count.
    if (auto checked = check_setup(setup, setup.device_channels); !checked) {
        return std::unexpected(checked.error());
    }
    auto cycle = std::make_unique<JackCycle>();
    cycle->input_channels = setup.device_channels;
    cycle->buffer_frames = setup.buffer_frames;
    cycle->capture = std::move(capture);
    cycle->input_latency = &latency;
    return launch(setup, std::move(cycle), replaced);
}

JackStream::JackStream(std::shared_ptr<JackConnection> connection, std::unique_ptr<JackCycle> cycle)
    : connection_(std::move(connection)), cycle_(std::move(cycle)) {}

// Every error return comes before `replaced` is touched, so a failed open leaves the old stream as
// it was. The failed stream's destructor, with `running_` still false, unregisters whatever ports
// join had made.
std::expected<std::unique_ptr<DeviceStream>, AudioError> JackStream::launch(const StreamSetup& setup,
                                                                            std::unique_ptr<JackCycle> cycle,
                                                                            std::unique_ptr<DeviceStream>& replaced) {
    auto connection = JackConnection::acquire();
    if (!connection) return std::unexpected(connection.error());
    // JACK runs every client at the server's one rate.
    if ((*connection)->sample_rate() != setup.sample_rate) return std::unexpected(invalid_sample_rate());
    std::unique_ptr<JackStream> stream(new JackStream(std::move(*connection), std::move(cycle)));
    if (auto joined = stream->join(setup); !joined) {
        return std::unexpected(joined.error());
    }
    auto* old = dynamic_cast<JackStream*>(replaced.get());
    if (old != nullptr && old->running_ && old->connection_ == stream->connection_) {
        // The old stream falls silent in the very cycle the new one starts.
        old->cycle_->stopping.store(true, std::memory_order_release);
        stream->connection_->swap(stream->cycle_.get(), nullptr);
        replaced.reset();
    } else {
        // Otherwise the old stream (a PortAudio one, one on another connection, or one not
        // running) is destroyed before the new cycle goes in.
        replaced.reset();
        stream->connection_->swap(stream->cycle_.get(), nullptr);
    }
    stream->running_ = true;
    // The current xrun count is the baseline, so only xruns after the start are logged.
    stream->xruns_seen_ = stream->connection_->xruns();
    // The watcher holds a raw pointer to this stream, which is why the destructor resets it before
    // any teardown.
    stream->watcher_.emplace([raw = stream.get()] { raw->watch(); });
    return std::unique_ptr<DeviceStream>(std::move(stream));
}

std::expected<void, AudioError> JackStream::join(const StreamSetup& setup) {
    JackCycle& cycle = *cycle_;
    // Both directions are listed for every stream; only the first `output_channels` and
    // `input_channels` ports, in the order returned, are used.
    std::vector<std::string> playback = connection_->device_ports(setup.device.name, Direction::Output);
    std::vector<std::string> capture = connection_->device_ports(setup.device.name, Direction::Input);
    if (playback.size() < cycle.output_channels || capture.size() < cycle.input_channels) {
        return std::unexpected(invalid_channel_count());
    }
    playback.resize(cycle.output_channels);
    capture.resize(cycle.input_channels);
    // Latency is read only for the ports the stream actually uses, after trimming.
    cycle.output_latency_frames = connection_->port_latency(playback, Direction::Output);
    cycle.input_latency_frames = connection_->port_latency(capture, Direction::Input);
    auto refused = [](const std::string& from, const std::string& to) {
        return std::unexpected(AudioError::stream(fmt::format("JACK refused to connect {} to {}", from, to)));
    };
    for (const std::string& device_port : playback) {
        jack_port_t* port = connection_->register_port(Direction::Output);
        if (port == nullptr) return std::unexpected(AudioError::stream("JACK refused to register a port"));
        // Each port is recorded before it is connected, so a refused connection still leaves it
        // listed for the destructor to unregister; the input loop does the same.
        cycle.outputs.push_back(port);
        if (!connection_->connect(jack_port_name(port), device_port)) return refused(jack_port_name(port), device_port);
    }
    for (const std::string& device_port : capture) {
        jack_port_t* port = connection_->register_port(Direction::Input);
        if (port == nullptr) return std::unexpected(AudioError::stream("JACK refused to register a port"));
        cycle.inputs.push_back(port);
        // Capture connects the other way, from the device's port into ours.
        if (!connection_->connect(device_port, jack_port_name(port))) return refused(device_port, jack_port_name(port));
    }
    // Allocation waits until the ports are known, since the buffer-pointer slots take the port
    // counts.
    cycle.allocate();
    return {};
}

JackStream::~JackStream() {
    watcher_.reset();
    if (running_) {
        cycle_->stopping.store(true, std::memory_order_release);
        // One cycle writes silence, the next runs without the stream.
        const bool stopped = connection_->swap(nullptr, nullptr) && connection_->swap(nullptr, cycle_.get());
        if (!stopped) {
            // JACK's process thread is stuck inside a cycle that may still use the stream:
            // its buffers, ports and client stay until the process ends.
            log("[jack] a stream did not stop in time; it stays until the application quits");
            static_cast<void>(cycle_.release());
            // The heap copy of the shared pointer is never freed, so the connection's count never
            // reaches zero and the client stays open.
            static_cast<void>(new std::shared_ptr<JackConnection>(connection_));
            return;
        }
    }
    // Reached after a normal stop, or when the stream never ran because launch failed, in which
    // case the ports join registered go here.
    for (jack_port_t* port : cycle_->outputs) connection_->unregister_port(port);
    for (jack_port_t* port : cycle_->inputs) connection_->unregister_port(port);
}

std::optional<AudioError> JackStream::failure() const {
    // A stream that never started reports nothing, even if the server has quit.
    if (!running_ || !connection_->server_quit()) return std::nullopt;
    return AudioError::stream(kJackServerQuitText);
}

void JackStream::watch() {
    // The stream is named duplex by its input handler, otherwise by whether it writes output.
    const bool duplex = cycle_->input_handler != nullptr;
    const char* word = duplex ? "duplex" : cycle_->output_channels > 0 ? "output" : "input";
    if (uint64_t xruns = connection_->xruns(); xruns != xruns_seen_) {
        xruns_seen_ = xruns;
        log("[jack] audio {} stream error: xrun (a cycle missed its deadline)", word);
    }
    // The quit is logged once however often watch runs, while xruns are logged once per change of
    // the count, however many it grew by.
    if (auto stopped = failure(); stopped && !reported_stop_) {
        reported_stop_ = true;
        log("[jack] audio {} stream error: {}", word, stopped->detail());
    }
}

}  // namespace vorlane
