/*
 * Test JACK clients for recording and for playing a tone. Each start opens a client on a running
 * server without starting one, registers its ports, installs a static process callback that gets
 * the object pointer, activates the client and only then joins the ports. JackCapture's callback
 * copies each input into buffers sized up front and advances one shared write index. stop closes
 * the client and trims the buffers to that index. JackTone's callback writes a sine from a running
 * phase, and output_ports lists ports through a short-lived client of its own.
 */
#include "support/jack_capture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlane::test {

std::expected<std::unique_ptr<JackCapture>, std::string> JackCapture::start(const std::vector<std::string>& sources,
                                                                           double seconds) {
    std::unique_ptr<JackCapture> capture(new JackCapture());
    jack_status_t status{};
    capture->client_ = jack_client_open("capture", JackNoStartServer, &status);
    if (capture->client_ == nullptr) return std::unexpected("the capture client could not join the JACK server");
    capture->rate_ = jack_get_sample_rate(capture->client_);
    // Truncated to whole frames. For example, 1.5 s at 48000 Hz gives 72000 frames per input,
    // allocated here so the callback never allocates.
    const auto frames = static_cast<size_t>(seconds * capture->rate_);
    for (size_t k = 0; k < sources.size(); ++k) {
        std::string name = "in_" + std::to_string(k);
        jack_port_t* port =
            jack_port_register(capture->client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (port == nullptr) return std::unexpected("could not register " + name);
        capture->ports_.push_back(port);
        capture->recorded_.emplace_back(frames, 0.0f);
    }
    // The callback keeps a raw pointer to the object, so the object must outlive the client; stop
    // or the destructor closes the client first.
    jack_set_process_callback(capture->client_, &JackCapture::process, capture.get());
    if (jack_activate(capture->client_) != 0) return std::unexpected("the capture client could not start");
    for (size_t k = 0; k < sources.size(); ++k) {
        if (jack_connect(capture->client_, sources[k].c_str(), jack_port_name(capture->ports_[k])) != 0) {
            return std::unexpected("could not join " + sources[k] + " to the capture");
        }
    }
    return capture;
}

JackCapture::~JackCapture() {
    if (client_ != nullptr) jack_client_close(client_);
}

int JackCapture::process(jack_nframes_t frames, void* self) {
    auto& capture = *static_cast<JackCapture*>(self);
    const size_t at = capture.written_.load(std::memory_order_relaxed);
    // Every buffer has the same length, so the first one gives the space left. For example, a
    // 512-frame period with 200 frames left copies 200; once the buffers are full, n is 0 and
    // later frames are dropped.
    const size_t n = std::min<size_t>(frames, capture.recorded_[0].size() - at);
    for (size_t k = 0; k < capture.ports_.size(); ++k) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(capture.ports_[k], frames));
        std::copy_n(in, n, capture.recorded_[k].begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The release store pairs with the acquire load in stop, so every sample counted here is
    // visible to stop.
    capture.written_.store(at + n, std::memory_order_release);
    return 0;
}

std::vector<std::vector<float>> JackCapture::stop() {
    // Closing waits for a callback under way to finish.
    if (client_ != nullptr) jack_client_close(client_);
    // Cleared so the destructor does not close the client a second time.
    client_ = nullptr;
    std::vector<std::vector<float>> samples = std::move(recorded_);
    // No callback runs after the close, so the index is final. For example, 30000 frames written
    // of 72000 leaves each channel 30000 long.
    for (auto& channel : samples) channel.resize(written_.load(std::memory_order_acquire));
    return samples;
}

std::vector<std::string> JackCapture::output_ports(const std::string& prefix) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("port-lister", JackNoStartServer, &status);
    if (client == nullptr) return {};
    std::vector<std::string> found;
    // The match is on the full "client:port" name; the list ends with a null entry and goes back
    // through jack_free.
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (const char** port = ports; *port != nullptr; ++port) {
            if (std::string_view(*port).starts_with(prefix)) found.emplace_back(*port);
        }
        jack_free(ports);
    }
    jack_client_close(client);
    return found;
}

std::expected<std::unique_ptr<JackTone>, std::string> JackTone::start(const std::vector<std::string>& destinations,
                                                                     double frequency, float amplitude) {
    std::unique_ptr<JackTone> tone(new JackTone());
    jack_status_t status{};
    tone->client_ = jack_client_open("tone", JackNoStartServer, &status);
    if (tone->client_ == nullptr) return std::unexpected("the tone client could not join the JACK server");
    // For example, 1000 Hz at 48000 Hz gives about 0.1309 radians per frame.
    tone->step_ = 2 * std::numbers::pi * frequency / jack_get_sample_rate(tone->client_);
    tone->amplitude_.store(amplitude);
    tone->port_ = jack_port_register(tone->client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (tone->port_ == nullptr) return std::unexpected("could not register the tone's port");
    jack_set_process_callback(tone->client_, &JackTone::process, tone.get());
    if (jack_activate(tone->client_) != 0) return std::unexpected("the tone client could not start");
    for (const auto& destination : destinations) {
        if (jack_connect(tone->client_, jack_port_name(tone->port_), destination.c_str()) != 0) {
            return std::unexpected("could not join the tone to " + destination);
        }
    }
    return tone;
}

JackTone::~JackTone() {
    if (client_ != nullptr) jack_client_close(client_);
}

int JackTone::process(jack_nframes_t frames, void* self) {
    auto& tone = *static_cast<JackTone*>(self);
    auto* out = static_cast<float*>(jack_port_get_buffer(tone.port_, frames));
    // Read once per period, so an amplitude change lands on a period boundary.
    const float amplitude = tone.amplitude_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(tone.phase_));
        // Wrapping keeps the phase in [0, 2π), so it does not grow and lose precision over long
        // runs.
        tone.phase_ = std::fmod(tone.phase_ + tone.step_, 2 * std::numbers::pi);
    }
    return 0;
}

}  // namespace vorlane::test
