#include "audio/codec/file_resampler.hpp"

namespace vorlane {

uint64_t converted_frames(uint64_t frames, uint32_t source_rate, uint32_t target_rate) {
    // Exact for any file length and pair of rates: the product needs up to 97 bits.
    __extension__ typedef unsigned __int128 Wide;
    return static_cast<uint64_t>((Wide{frames} * target_rate * 2 + source_rate) / (Wide{source_rate} * 2));
}

std::expected<std::optional<FileResampler>, AudioError> FileResampler::between(uint32_t source_rate,
                                                                               uint32_t target_rate,
                                                                               uint16_t channels) {
    if (source_rate == target_rate) return std::nullopt;
    auto resampler = Resampler::create_fast(source_rate, target_rate, channels);
    if (!resampler) return std::unexpected(resampler.error());
    return FileResampler(std::move(*resampler), source_rate, target_rate);
}

FileResampler::FileResampler(Resampler resampler, uint32_t source_rate, uint32_t target_rate)
    : resampler_(std::move(resampler)), source_rate_(source_rate), target_rate_(target_rate) {
    resampler_.remove_delay();
}

std::span<const float> FileResampler::convert(std::span<const float> samples) {
    const size_t channels = resampler_.channels();
    unconverted_.insert(unconverted_.end(), samples.begin(), samples.end());
    frames_in_ += samples.size() / channels;
    converted_.clear();
    // Short blocks (one decoded packet) gather until a step can run. A step's last output
    // frame lies more than the filter's delay before the end of the input it consumed, so
    // what is returned here never reaches past the converted length.
    if (unconverted_.size() >= resampler_.input_frames_next() * channels) {
        const size_t consumed = resampler_.process(unconverted_, converted_);
        unconverted_.erase(unconverted_.begin(), unconverted_.begin() + static_cast<ptrdiff_t>(consumed));
    }
    frames_out_ += converted_.size() / channels;
    return converted_;
}

std::span<const float> FileResampler::finish() {
    const size_t channels = resampler_.channels();
    const uint64_t total = converted_frames(frames_in_, source_rate_, target_rate_);
    converted_.clear();
    // Each step's window past the last input frame reads silence, so every output frame up to
    // the end is the filter's whole response to the input.
    while (frames_out_ + converted_.size() / channels < total) {
        unconverted_.resize(resampler_.input_frames_next() * channels, 0.0f);
        resampler_.process(unconverted_, converted_);
        unconverted_.clear();
    }
    converted_.resize(static_cast<size_t>(total - frames_out_) * channels);
    frames_out_ = total;
    return converted_;
}

}  // namespace vorlane
