#include "audio/codec/file_resampler.hpp"

namespace vorlane {

std::expected<std::optional<FileResampler>, AudioError> FileResampler::between(uint32_t source_rate,
                                                                               uint32_t target_rate,
                                                                               uint16_t channels) {
    if (source_rate == target_rate) return std::nullopt;
    auto resampler = Resampler::create_fast(source_rate, target_rate, channels);
    if (!resampler) return std::unexpected(resampler.error());
    return FileResampler(std::move(*resampler));
}

std::span<const float> FileResampler::convert(std::span<const float> samples) {
    unconverted_.insert(unconverted_.end(), samples.begin(), samples.end());
    converted_.clear();
    // Short blocks (one decoded packet) gather until a step can run.
    if (unconverted_.size() >= resampler_.input_frames_next() * resampler_.channels()) {
        const size_t consumed = resampler_.process(unconverted_, converted_);
        unconverted_.erase(unconverted_.begin(), unconverted_.begin() + static_cast<ptrdiff_t>(consumed));
    }
    return converted_;
}

std::span<const float> FileResampler::finish() {
    converted_.clear();
    const size_t channels = resampler_.channels();
    size_t silence = 0;  // frames of silence fed after the input
    while (!unconverted_.empty() || silence < resampler_.taps()) {
        const size_t input = unconverted_.size() / channels;
        const size_t needed = resampler_.input_frames_next();
        unconverted_.resize(needed * channels, 0.0f);
        silence += needed - input;
        resampler_.process(unconverted_, converted_);
        unconverted_.clear();
    }
    return converted_;
}

}  // namespace vorlane
