/*
 * Opens, starts, watches and closes PortAudio streams of interleaved 32-bit floats, for one
 * direction or for both at once. A factory builds a StreamCallbackState. launch opens the
 * PortAudio stream over that state, stops the replaced stream and starts the new one, and start
 * hands the stream to a watcher. The audio thread and the watcher share only that state: callbacks
 * OR fault flags into it and write each latency once, while watch empties the flags and polls
 * PortAudio for a stream that stopped by itself. The stream owns the state, so the state lives
 * until Pa_CloseStream has returned.
 */
#include "audio/device/portaudio_stream.hpp"

#include "base/log.hpp"

namespace vorlane {

// PortAudio passes this to each callback as its user pointer. The callbacks read its configuration
// fields and write only the two measured flags, the latency atomics and faults.
struct StreamCallbackState {
    Direction direction;  // a duplex stream is an output stream that also captures
    uint32_t sample_rate;
    // Samples per frame of the interleaved buffers: a callback of 256 frames on 2 channels sees a
    // span of 512 floats.
    uint16_t device_channels;
    OutputCallback render;    // output streams
    InputCallback capture;    // input streams
    // Points at the caller's atomic, which is written at most once per stream, when
    // latency_measured flips; the caller must keep it alive as long as the stream.
    std::atomic<uint64_t>* latency;
    bool latency_measured = false;  // touched by the audio thread only
    // Duplex streams: the input's channels, whoever takes each cycle's input (after the
    // output is rendered), and where the input's latency goes.
    uint16_t input_channels = 0;
    // Non-null only for duplex streams. open and watch test this pointer to tell a duplex stream
    // from an output one.
    Published<InputCallback>* input_handler = nullptr;
    std::atomic<uint64_t>* input_latency = nullptr;
    bool input_latency_measured = false;
    std::atomic<PaStreamCallbackFlags> faults{0};  // set by the audio thread, collected by the watcher
};

namespace {

// The audio thread calls fetch_or on faults in every faulty cycle, and that must not fall back to
// a lock.
static_assert(std::atomic<PaStreamCallbackFlags>::is_always_lock_free);

// Records any flags and measures the output latency once, from now to the buffer's DAC time. It
// then has render fill frames times device_channels interleaved floats and always tells PortAudio
// to continue.
int output_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags flags, void* user) noexcept {
    auto& state = *static_cast<StreamCallbackState*>(user);
    if (flags != 0) {
        state.faults.fetch_or(flags, std::memory_order_relaxed);
    }
    if (!state.latency_measured && time != nullptr) {
        if (auto latency = frames_between(time->currentTime, time->outputBufferDacTime, state.sample_rate)) {
            state.latency->store(*latency, std::memory_order_relaxed);
            state.latency_measured = true;
        }
    }
    state.render(std::span<float>(static_cast<float*>(output), frames * state.device_channels));
    return paContinue;
}

// Mirrors output_callback, except that the latency runs from the buffer's ADC time to now. capture
// is called with the buffer and its channel count only when PortAudio delivered a buffer.
int input_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                   PaStreamCallbackFlags flags, void* user) noexcept {
    auto& state = *static_cast<StreamCallbackState*>(user);
    if (flags != 0) {
        state.faults.fetch_or(flags, std::memory_order_relaxed);
    }
    if (!state.latency_measured && time != nullptr) {
        if (auto latency = frames_between(time->inputBufferAdcTime, time->currentTime, state.sample_rate)) {
            state.latency->store(*latency, std::memory_order_relaxed);
            state.latency_measured = true;
        }
    }
    if (input != nullptr) {
        state.capture(std::span<const float>(static_cast<const float*>(input), frames * state.device_channels),
                      state.device_channels);
    }
    return paContinue;
}

// Faults are not recorded here, because output_callback receives the same flags and records them.
// This function adds only the input latency and the input handoff.
int duplex_callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags flags, void* user) noexcept {
    auto& state = *static_cast<StreamCallbackState*>(user);
    if (!state.input_latency_measured && time != nullptr) {
        if (auto latency = frames_between(time->inputBufferAdcTime, time->currentTime, state.sample_rate)) {
            state.input_latency->store(*latency, std::memory_order_relaxed);
            state.input_latency_measured = true;
        }
    }
    // Output first, so the capture a buffer opens starts with that same cycle's input.
    output_callback(nullptr, output, frames, time, flags, user);
    // This is whichever handler is published at this cycle; null means this cycle's input is
    // dropped.
    InputCallback* handler = state.input_handler->take();
    if (handler != nullptr && input != nullptr) {
        (*handler)(std::span<const float>(static_cast<const float*>(input), frames * state.input_channels),
                   state.input_channels);
    }
    return paContinue;
}

const char* direction_word(Direction direction) { return direction == Direction::Input ? "input" : "output"; }

// The faults of a direction, in PortAudio's terms; a stream of one direction logs only
// that direction's.
struct Fault {
    PaStreamCallbackFlags flag;
    Direction direction;
    const char* text;
};
// watch walks all four entries. A duplex stream logs any of them; a single-direction stream logs
// only its own two.
constexpr Fault kFaults[] = {
    {paInputUnderflow, Direction::Input, "input underflow"},
    {paInputOverflow, Direction::Input, "input overflow"},
    {paOutputUnderflow, Direction::Output, "output underflow"},
    {paOutputOverflow, Direction::Output, "output overflow"},
};

}  // namespace

std::optional<uint64_t> frames_between(double earlier, double later, uint32_t sample_rate) {
    // The test is written as a negation so that a NaN time stamp also yields nothing.
    if (!(later >= earlier)) {
        return std::nullopt;
    }
    // Time stamps are seconds in doubles, so a whole number of frames often comes out a
    // hair below itself (1023.9999999 for 1024); truncating that would lose a frame. A
    // thousandth of a frame is far below anything a device reports and far above that error.
    double frames = (later - earlier) * sample_rate + 1e-3;
    // 2^64: every double below it converts exactly to an unsigned 64-bit value.
    if (!(frames < 18446744073709551616.0)) {
        // This is also reached when the span is infinite, or when infinity minus infinity gives
        // NaN.
        return UINT64_MAX;
    }
    // Example at 48000 Hz: 0.0 to 1024/48000 s comes out near 1023.9999999 frames; adding 0.001
    // makes it truncate to 1024.
    return static_cast<uint64_t>(frames);
}

PortAudioStream::PortAudioStream(std::unique_ptr<StreamCallbackState> state) : state_(std::move(state)) {}

// The watcher goes before the stream is closed, since watch reads stream_ and the fault flags.
// state_ is freed only after this body runs, once no callback can run.
PortAudioStream::~PortAudioStream() {
    watcher_.reset();
    if (stream_ != nullptr) {
        // Closing an active stream aborts it: the callback has returned for good when this does.
        Pa_CloseStream(stream_);
    }
}

// Pa_IsStreamActive gives 1 while the stream runs, 0 once it has stopped by itself, and a negative
// error code otherwise. A stream that was never started reports nothing.
std::optional<AudioError> PortAudioStream::failure() const {
    if (!started_) return std::nullopt;
    PaError active = Pa_IsStreamActive(stream_);
    if (active == 1) return std::nullopt;
    if (active < 0) return AudioError::stream(portaudio_error_text(active));
    return AudioError::stream(kStreamStoppedText);
}

namespace {

// The state of a stream that renders `render` to the setup's device channels.
std::expected<std::unique_ptr<StreamCallbackState>, AudioError> output_state(const StreamSetup& setup,
                                                                            uint16_t engine_channels,
                                                                            OutputCallback render,
                                                                            std::atomic<uint64_t>& latency) {
    auto device_render = render_for_device(setup, engine_channels, std::move(render));
    if (!device_render) return std::unexpected(device_render.error());
    return std::unique_ptr<StreamCallbackState>(new StreamCallbackState{
        .direction = Direction::Output,
        .sample_rate = setup.sample_rate,
        .device_channels = setup.device_channels,
        .render = std::move(*device_render),
        .capture = {},
        .latency = &latency,
    });
}

}  // namespace

std::expected<std::unique_ptr<DeviceStream>, AudioError> PortAudioStream::open_output(
    const StreamSetup& setup, uint16_t engine_channels, OutputCallback render, std::atomic<uint64_t>& latency,
    std::unique_ptr<DeviceStream>& replaced) {
    auto state = output_state(setup, engine_channels, std::move(render), latency);
    if (!state) return std::unexpected(state.error());
    return launch(std::move(*state), setup, replaced);
}

std::expected<std::unique_ptr<DeviceStream>, AudioError> PortAudioStream::open_duplex(
    const StreamSetup& setup, uint16_t engine_channels, uint16_t input_channels, OutputCallback render,
    Published<InputCallback>& input, std::atomic<uint64_t>& output_latency, std::atomic<uint64_t>& input_latency,
    std::unique_ptr<DeviceStream>& replaced) {
    // This is rejected before anything is opened, using PortAudio's own text for a bad channel
    // count.
    if (input_channels == 0) {
        return std::unexpected(AudioError::stream(Pa_GetErrorText(paInvalidChannelCount)));
    }
    auto state = output_state(setup, engine_channels, std::move(render), output_latency);
    if (!state) return std::unexpected(state.error());
    (*state)->input_channels = input_channels;
    (*state)->input_handler = &input;
    (*state)->input_latency = &input_latency;
    return launch(std::move(*state), setup, replaced);
}

std::expected<std::unique_ptr<DeviceStream>, AudioError> PortAudioStream::launch(
    std::unique_ptr<StreamCallbackState> state, const StreamSetup& setup, std::unique_ptr<DeviceStream>& replaced) {
    std::unique_ptr<PortAudioStream> stream(new PortAudioStream(std::move(state)));
    if (auto opened = stream->open(setup); !opened) {
        return std::unexpected(opened.error());
    }
    // The old stream stops before the new one starts, so their callbacks never overlap.
    replaced.reset();
    // A failed start returns after replaced has already been reset, so the old stream is not
    // brought back.
    if (auto started = stream->start(); !started) {
        return std::unexpected(started.error());
    }
    return stream;
}

std::expected<std::unique_ptr<DeviceStream>, AudioError> PortAudioStream::open_input(
    const StreamSetup& setup, InputCallback capture, std::atomic<uint64_t>& latency,
    std::unique_ptr<DeviceStream>& replaced) {
    if (auto checked = check_setup(setup, setup.device_channels); !checked) {
        return std::unexpected(checked.error());
    }
    std::unique_ptr<StreamCallbackState> state(new StreamCallbackState{
        .direction = Direction::Input,
        .sample_rate = setup.sample_rate,
        .device_channels = setup.device_channels,
        .render = {},
        .capture = std::move(capture),
        .latency = &latency,
    });
    return launch(std::move(state), setup, replaced);
}

std::expected<void, AudioError> PortAudioStream::open(const StreamSetup& setup) {
    // lease_ is constructed before state_ and stream_, so its status tells whether PortAudio can
    // be used at all.
    if (lease_.status() != paNoError) {
        return std::unexpected(AudioError::stream(portaudio_error_text(lease_.status())));
    }
    // When the device info is missing, suggestedLatency is set to 0.0 instead of being read
    // through a null pointer.
    const PaDeviceInfo* info = Pa_GetDeviceInfo(setup.device.portaudio);
    const bool input = state_->direction == Direction::Input;
    PaStreamParameters parameters{
        .device = setup.device.portaudio,
        .channelCount = setup.device_channels,
        .sampleFormat = paFloat32,
        .suggestedLatency = info == nullptr ? 0.0 : input ? info->defaultLowInputLatency : info->defaultLowOutputLatency,
        .hostApiSpecificStreamInfo = nullptr,
    };
    // A duplex stream is recognised by its input handler pointer. input_parameters are built every
    // time but are passed only for a duplex stream.
    const bool duplex = state_->input_handler != nullptr;
    PaStreamParameters input_parameters{
        .device = setup.device.portaudio,
        .channelCount = state_->input_channels,
        .sampleFormat = paFloat32,
        .suggestedLatency = info == nullptr ? 0.0 : info->defaultLowInputLatency,
        .hostApiSpecificStreamInfo = nullptr,
    };
    // Input streams get the input parameters only, with input_callback. Duplex streams get
    // input_parameters plus the output parameters, with duplex_callback. Output streams get the
    // output parameters only, with output_callback. Every callback casts the state pointer back.
    PaError error = Pa_OpenStream(&stream_, input ? &parameters : duplex ? &input_parameters : nullptr,
                                  input ? nullptr : &parameters, setup.sample_rate, setup.buffer_frames, paNoFlag,
                                  input ? input_callback : duplex ? duplex_callback : output_callback, state_.get());
    if (error != paNoError) {
        // Resetting stream_ keeps the destructor from closing a stream that never opened.
        stream_ = nullptr;
        return std::unexpected(AudioError::stream(portaudio_error_text(error)));
    }
    return {};
}

std::expected<void, AudioError> PortAudioStream::start() {
    PaError error = Pa_StartStream(stream_);
    if (error != paNoError) {
        return std::unexpected(AudioError::stream(portaudio_error_text(error)));
    }
    // started_ is set before the watcher exists, so failure() called from watch already checks the
    // stream.
    started_ = true;
    watcher_.emplace([this] { watch(); });
    return {};
}

void PortAudioStream::watch() {
    const bool duplex = state_->input_handler != nullptr;
    const char* word = duplex ? "duplex" : direction_word(state_->direction);
    // exchange empties the flags, so a fault raised in many cycles between two passes is logged
    // once per pass.
    PaStreamCallbackFlags seen = state_->faults.exchange(0, std::memory_order_relaxed);
    for (const Fault& fault : kFaults) {
        if ((duplex || fault.direction == state_->direction) && (seen & fault.flag) != 0) {
            log("[portaudio] audio {} stream error: {}", word, fault.text);
        }
    }
    // reported_stop_ stays set once the stop is logged, so a stopped stream is logged once however
    // many passes see it.
    if (auto stopped = failure(); stopped && !reported_stop_) {
        reported_stop_ = true;
        log("[portaudio] audio {} stream error: {}", word, stopped->detail());
    }
}

}  // namespace vorlane
