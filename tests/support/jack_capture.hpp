// A JACK client of the test's own that records what other clients play: each of its input
// ports is joined to one output port and keeps every frame that reaches it, in the server's
// own timeline, so sounds on different ports can be compared to the frame.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vorlane::test {

class JackCapture {
public:
    // Joins each of `sources` ("client:port") to an input of its own and records up to
    // `seconds` of each, from the moment the client starts (silence until a source is joined). Uses the server JACK_DEFAULT_SERVER names.
    static std::expected<std::unique_ptr<JackCapture>, std::string> start(const std::vector<std::string>& sources,
                                                                          double seconds);
    ~JackCapture();
    JackCapture(const JackCapture&) = delete;
    JackCapture& operator=(const JackCapture&) = delete;

    // Stops recording; the samples of each input, in the order of `sources`.
    std::vector<std::vector<float>> stop();
    uint32_t sample_rate() const { return rate_; }
    // The output ports of clients whose name starts with `prefix`, by full name.
    static std::vector<std::string> output_ports(const std::string& prefix);

private:
    JackCapture() = default;
    static int process(jack_nframes_t frames, void* self);

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<std::vector<float>> recorded_;
    std::atomic<size_t> written_{0};
    uint32_t rate_ = 0;
};

// A JACK client of the test's own that plays a sine into other clients' inputs, as a voice
// into a microphone would.
class JackTone {
public:
    static std::expected<std::unique_ptr<JackTone>, std::string> start(const std::vector<std::string>& destinations,
                                                                       double frequency, float amplitude);
    ~JackTone();
    // Takes effect from the next period: 0 silences the tone, so it can start and stop on cue.
    void set_amplitude(float amplitude) { amplitude_.store(amplitude, std::memory_order_relaxed); }
    JackTone(const JackTone&) = delete;
    JackTone& operator=(const JackTone&) = delete;

private:
    JackTone() = default;
    static int process(jack_nframes_t frames, void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    double step_ = 0;   // radians a frame
    double phase_ = 0;
    std::atomic<float> amplitude_{0};
};

}  // namespace vorlane::test
