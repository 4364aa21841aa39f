// The metronome: a short decaying sine burst on every beat, higher and louder on the
// first beat of each bar. The same settings give the count-in's length and sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace vorlane {

class ClickGenerator {
public:
    explicit ClickGenerator(uint32_t sample_rate);

    uint32_t sample_rate = 0;
    uint32_t bpm = 120;          // 0 silences click and count-in
    uint32_t click_len = 0;      // samples per click: 15 ms
    float volume = 0.75f;        // linear, 0..1
    uint8_t beats_per_bar = 4;   // accent period; 0 means a bar without accents
    uint8_t count_in_bars = 0;   // 0 = no count-in
    bool enabled = false;        // metronome on during playback

    // Frames of count-in, 0 when there is none.
    uint64_t count_in_length() const;
    // The click at frame `p` of a grid whose frame 0 is the first beat of a bar.
    float sample_at(uint64_t p) const;
    // Adds the click at timeline frame `position` onwards to every channel of `buffer`.
    void fill_buffer(std::span<float> buffer, uint64_t position, uint16_t channels) const;
};

// The click's settings as the control side changes them; the output callback takes a
// generator from them once per buffer.
struct ClickSettings {
    explicit ClickSettings(uint32_t rate) : sample_rate(rate) {}

    ClickGenerator generator() const;

    const uint32_t sample_rate;
    std::atomic<uint32_t> bpm{120};
    std::atomic<float> volume{0.75f};
    std::atomic<uint8_t> beats_per_bar{4};
    std::atomic<uint8_t> count_in_bars{0};
    std::atomic<bool> enabled{false};
};

}  // namespace vorlane
