// The live stream's delay and gaps, for the specified receive buffer and the low-latency path
// side by side: first over the network simulator (a click every 500 ms, 60 s per link, on the
// virtual clock), then through a real vorlane-server on loopback between two sessions on a
// JACK dummy server (19.75 s each).
//
// Then the same for one talkback voice (the adaptive path alone), through the server also with
// 20 ms of jitter on both members' links and with 128-frame device periods.
//
// usage: build/bench/live_latency_bench [--no-server]
//
// "capture to pull" is from the click entering the sender to the receiver handing it to the
// output callback: codec, packet, link and buffer, without the devices' own buffers. "mouth to
// ear" through the server is from the recorder's output callback to the listener's, both on one
// JACK server, so it includes both engines' buffers (512 frames at 48 kHz) too.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "app/live/stream_decoder.hpp"
#include "app/live/stream_receiver.hpp"
#include "audio/live/jitter_buffer.hpp"
#include "audio/live/live_receiver.hpp"
#include "audio/live/voice_mix.hpp"
#include "cli/live_stream_path.hpp"
#include "cli/talkback_path.hpp"
#include "jitter_proxy.hpp"
#include "support/network_simulator_session.hpp"

namespace {

using namespace std::chrono_literals;
using vorlane::test::SimTime;

// The specified path on the virtual clock: each packet decoded into the jitter buffer as it
// arrives, one block taken whenever the output has played the last.
class SpecifiedPath {
public:
    SpecifiedPath()
        : decoder_(*vorlane::StreamDecoder::create(48000)),
          jitter_(vorlane::JitterBuffer::with_initial_depth(vorlane::StreamReceiver::kMaxDepth,
                                                            vorlane::StreamReceiver::kInitialDepth,
                                                            decoder_.max_block_samples())) {}

    bool push(uint32_t sequence, std::span<const uint8_t> opus, std::chrono::steady_clock::time_point arrival) {
        auto block = decoder_.decode(opus);
        if (!block || block->empty()) return false;
        return jitter_.push(sequence, *block, arrival).has_value();
    }

    void pull(float* out, size_t frames) {
        for (size_t done = 0; done < frames;) {
            if (position_ == block_.size()) {
                auto next = jitter_.pop();
                if (next) {
                    block_.assign(next->begin(), next->end());
                    started_ = true;
                } else {
                    block_.assign(960 * 2, 0.0f);
                    if (started_) ++silent_blocks_;
                }
                ++blocks_;
                position_ = 0;
            }
            const size_t n = std::min(frames - done, (block_.size() - position_) / 2);
            std::memcpy(out + done * 2, block_.data() + position_, n * 2 * sizeof(float));
            done += n;
            position_ += n * 2;
        }
    }

    double gap_share() const { return blocks_ ? static_cast<double>(silent_blocks_) / static_cast<double>(blocks_) : 0; }

private:
    vorlane::StreamDecoder decoder_;
    vorlane::JitterBuffer jitter_;
    std::vector<float> block_;
    size_t position_ = 0;
    bool started_ = false;
    uint64_t blocks_ = 0;
    uint64_t silent_blocks_ = 0;
};

struct Figures {
    double median_ms = 0;
    double worst_ms = 0;
    size_t clicks = 0;
    double gap_share = 0;  // silent (specified) or concealed (low latency) frames of all played
};

// Runs one link into `receiver` and times each click from its capture to its pull.
template <class Receiver>
Figures time_clicks(const vorlane::test::LinkConfig& link, Receiver& receiver) {
    vorlane::test::SessionConfig config;
    config.link = link;
    config.signal = vorlane::test::TestSignal::clicks;
    config.duration = 60s;
    config.expected_loss_percent = link.loss_rate > 0 ? static_cast<int>(link.loss_rate * 100 + 0.5) : 0;
    std::vector<SimTime> heard;
    vorlane::test::run_session(config, receiver, [&](SimTime at, std::span<const float> chunk) {
        for (size_t f = 0; f < chunk.size() / 2; ++f) {
            const SimTime t = at + std::chrono::nanoseconds(static_cast<int64_t>(f * 1'000'000'000ull / 48000));
            if (std::abs(chunk[f * 2]) > 0.3f && (heard.empty() || t - heard.back() > 250ms)) heard.push_back(t);
        }
    });
    // Click k is captured at the middle of frame 25k.
    const SimTime every = vorlane::test::kSimFrameDuration * vorlane::test::kClickEveryFrames;
    const SimTime offset = vorlane::test::kSimFrameDuration / 2;
    std::vector<double> delays;
    for (SimTime t : heard) {
        const int64_t k = (t - offset) / every;
        delays.push_back(std::chrono::duration<double, std::milli>(t - (every * k + offset)).count());
    }
    std::ranges::sort(delays);
    Figures figures;
    figures.clicks = delays.size();
    if (!delays.empty()) {
        figures.median_ms = delays[delays.size() / 2];
        figures.worst_ms = delays.back();
    }
    return figures;
}

void simulator_table() {
    struct Case {
        const char* name;
        vorlane::test::LinkConfig link;
    };
    const std::vector<Case> cases = {
        {"clean, 10 ms delay", {.delay = 10ms}},
        {"5 ms jitter", {.delay = 10ms, .jitter = 5ms}},
        {"20 ms jitter", {.delay = 10ms, .jitter = 20ms}},
        {"1% loss, 5 ms jitter", {.delay = 10ms, .jitter = 5ms, .loss_rate = 0.01}},
        {"5% loss, 5 ms jitter", {.delay = 10ms, .jitter = 5ms, .loss_rate = 0.05}},
    };
    fmt::print("network simulator, 60 s each: capture to pull (median / worst), clicks heard of 120, gaps\n");
    fmt::print("{:<22} {:>28} {:>28}\n", "link", "specified buffer", "low latency");
    for (const Case& c : cases) {
        SpecifiedPath specified;
        Figures s = time_clicks(c.link, specified);
        s.gap_share = specified.gap_share();
        auto live = vorlane::LiveReceiver::create();
        Figures l = time_clicks(c.link, **live);
        const auto counters = (*live)->counters();
        l.gap_share = static_cast<double>(counters.concealed_frames) / (60.0 / 0.020);
        auto cell = [](const Figures& f) {
            return fmt::format("{:6.1f} / {:6.1f} ms {:3} {:5.2f}%", f.median_ms, f.worst_ms, f.clicks, f.gap_share * 100);
        };
        fmt::print("{:<22} {:>28} {:>28}\n", c.name, cell(s), cell(l));
    }
    fmt::print("(gaps: silent blocks for the specified buffer, concealed frames for the low-latency path)\n\n");
}

void server_table() {
    fmt::print("through vorlane-server on loopback, 19.75 s each (the last click well before the stop): mouth to ear over every click\n");
    for (bool low_latency : {false, true}) {
        const auto run = vorlane::test::stream_click_through_server(19.75, low_latency);
        const auto played = vorlane::test::click_onsets(run.recorder_out, run.rate);
        const auto heard = vorlane::test::click_onsets(run.listener_out, run.rate);
        std::vector<double> delays;
        for (size_t k = 0; k < std::min(played.size(), heard.size()); ++k) {
            delays.push_back(static_cast<double>(heard[k]) * 1000.0 / run.rate -
                             static_cast<double>(played[k]) * 1000.0 / run.rate);
        }
        std::ranges::sort(delays);
        fmt::print("{:<18} {} of {} clicks heard, {:.1f} ms median, {:.1f} to {:.1f} ms\n",
                   low_latency ? "low latency" : "specified buffer", heard.size(), played.size(),
                   delays.empty() ? 0.0 : delays[delays.size() / 2], delays.empty() ? 0.0 : delays.front(),
                   delays.empty() ? 0.0 : delays.back());
    }
}

// One remote voice through the talkback mix, fed like a `LiveReceiver`.
struct OneVoice {
    vorlane::VoiceMix mix;
    bool push(uint32_t sequence, std::span<const uint8_t> opus, std::chrono::steady_clock::time_point arrival) {
        return mix.push("speaker", sequence, opus, arrival);
    }
    void pull(float* out, size_t frames) { mix.mix(out, frames); }
};

void talkback_simulator_table() {
    fmt::print("talkback voice on the network simulator, 60 s each: capture to pull (median / worst), concealed\n");
    for (const auto& [name, link] : std::vector<std::pair<const char*, vorlane::test::LinkConfig>>{
             {"clean, 10 ms delay", {.delay = 10ms}},
             {"20 ms jitter", {.delay = 10ms, .jitter = 20ms}},
             {"2% loss, 5 ms jitter", {.delay = 10ms, .jitter = 5ms, .loss_rate = 0.02}}}) {
        OneVoice voice;
        Figures f = time_clicks(link, voice);
        const double concealed = static_cast<double>(voice.mix.voices().at(0).concealed_frames) / (60.0 / 0.020);
        fmt::print("{:<22} {:6.1f} / {:6.1f} ms {:3} clicks {:5.2f}%\n", name, f.median_ms, f.worst_ms, f.clicks,
                   concealed * 100);
    }
    fmt::print("\n");
}

// The room's address with the server's port replaced by `port`.
std::string through_port(std::string url, uint16_t port) {
    const size_t host = url.find("://") + 3;
    const size_t colon = url.find(':', host);
    return url.replace(colon + 1, url.find('/', host) - colon - 1, std::to_string(port));
}

// Ada's microphone to Bo's output through the server's room: a tone switched on ten times,
// its onset at her input and in his output, both captured on one JACK server running
// `period` frames a cycle. With `jitter`, both reach the room through a relay that holds
// each chunk for a random 0..jitter.
void talkback_server_row(uint32_t period, std::chrono::milliseconds jitter) {
    vorlane::test::TalkbackPair room({.period_frames = period}, period);
    if (!room.ready) return;
    std::optional<vorlane::bench::JitterProxy> proxy;
    if (jitter.count() > 0) {
        const std::string server = room.server->url();
        proxy.emplace(static_cast<uint16_t>(std::stoi(server.substr(server.rfind(':') + 1))), jitter);
        for (auto [member, person] : {std::pair{room.listener.get(), &room.bo}, std::pair{room.speaker.get(), &room.ada}}) {
            auto credentials = room.credentials(*person);
            credentials["url"] = through_port(credentials["url"].get<std::string>(), proxy->port());
            if (member->session.call("talkback_connect", credentials).contains("error")) return;
        }
        room.ada_inputs = vorlane::test::input_ports_of(room.ada_client);
    }
    auto tone = vorlane::test::JackTone::start(room.ada_inputs, 440.0, 0.0f);
    if (!tone) return;
    auto capture = vorlane::test::JackCapture::start({"tone:out", room.bo_outputs[0]}, 20);
    if (!capture) return;
    std::this_thread::sleep_for(2s);
    for (int i = 0; i < 10; ++i) {
        (*tone)->set_amplitude(0.3f);
        std::this_thread::sleep_for(300ms);
        (*tone)->set_amplitude(0.0f);
        std::this_thread::sleep_for(700ms);
    }
    auto heard = (*capture)->stop();
    const auto spoken = vorlane::test::click_onsets(heard[0], 48000, 0.05f);
    const auto arrived = vorlane::test::click_onsets(heard[1], 48000, 0.05f);
    std::vector<double> delays;
    for (size_t k = 0; k < std::min(spoken.size(), arrived.size()); ++k) {
        delays.push_back((static_cast<double>(arrived[k]) - static_cast<double>(spoken[k])) * 1000.0 / 48000);
    }
    std::ranges::sort(delays);
    fmt::print("{:4}-frame periods, {:2} ms jitter: {} of {} words heard, mouth to ear {:.1f} ms median ({:.1f} to {:.1f})\n",
               period, jitter.count(), arrived.size(), spoken.size(), delays.empty() ? 0.0 : delays[delays.size() / 2],
               delays.empty() ? 0.0 : delays.front(), delays.empty() ? 0.0 : delays.back());
}

void talkback_server_table() {
    fmt::print("talkback through vorlane-server on loopback:\n");
    talkback_server_row(512, 0ms);
    talkback_server_row(512, 20ms);
    talkback_server_row(128, 0ms);
    talkback_server_row(128, 20ms);
}

}  // namespace

int main(int argc, char** argv) {
    simulator_table();
    talkback_simulator_table();
    if (argc < 2 || std::strcmp(argv[1], "--no-server") != 0) {
        server_table();
        talkback_server_table();
    }
}
