// Hand-made RIFF/WAVE images with exactly the header and sample bytes a test asks for, and
// the reference tools' view of audio files.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vorlane::test {

enum class WavHeader { Plain, Extensible };

struct WavSpec {
    uint16_t channels = 1;
    uint32_t sample_rate = 48000;
    uint16_t bits = 16;
    bool is_float = false;
    WavHeader header = WavHeader::Plain;
};

inline void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}
inline void put_tag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Little-endian samples of `bits` bits; 8-bit data is stored unsigned, as WAV does.
inline std::vector<uint8_t> pcm_bytes(std::span<const int32_t> values, int bits) {
    std::vector<uint8_t> out;
    for (int32_t v : values) {
        uint32_t u = bits == 8 ? static_cast<uint32_t>(v + 128) : static_cast<uint32_t>(v);
        for (int b = 0; b < bits / 8; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    return out;
}

inline std::vector<uint8_t> float_bytes(std::span<const float> values) {
    std::vector<uint8_t> out;
    for (float v : values) put_u32(out, std::bit_cast<uint32_t>(v));
    return out;
}

// `declared_data_size` overrides the data chunk's size field, to describe a cut-off file.
inline std::vector<uint8_t> wav_image(const WavSpec& spec, std::span<const uint8_t> data,
                                      std::optional<uint32_t> declared_data_size = std::nullopt) {
    const uint16_t tag = spec.is_float ? 3 : 1;
    const uint16_t block_align = static_cast<uint16_t>(spec.channels * spec.bits / 8);
    std::vector<uint8_t> fmt;
    put_u16(fmt, spec.header == WavHeader::Extensible ? 0xfffe : tag);
    put_u16(fmt, spec.channels);
    put_u32(fmt, spec.sample_rate);
    put_u32(fmt, spec.sample_rate * block_align);
    put_u16(fmt, block_align);
    put_u16(fmt, spec.bits);
    if (spec.header == WavHeader::Extensible) {
        put_u16(fmt, 22);
        put_u16(fmt, spec.bits);  // valid bits
        put_u32(fmt, spec.channels == 2 ? 0x3 : 0x0);
        put_u16(fmt, tag);  // sub-format GUID: the tag, then the fixed tail
        const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        fmt.insert(fmt.end(), tail, tail + 14);
    }
    std::vector<uint8_t> out;
    put_tag(out, "RIFF");
    put_u32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, static_cast<uint32_t>(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    put_tag(out, "data");
    put_u32(out, declared_data_size.value_or(static_cast<uint32_t>(data.size())));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline std::vector<uint8_t> int_wav(const WavSpec& spec, std::span<const int32_t> values) {
    return wav_image(spec, pcm_bytes(values, spec.bits));
}

// The format tag in a file's fmt chunk as sox and libsndfile write it (always the first chunk).
inline uint16_t format_tag(std::span<const uint8_t> wav) { return static_cast<uint16_t>(wav[20] | wav[21] << 8); }

// What sox reads from an audio file: its samples as 32-bit signed integers, left-justified
// (a 24-bit sample v comes out as v << 8).
inline std::vector<int32_t> sox_samples(const std::filesystem::path& file, const TempDir& scratch) {
    auto raw = scratch / "sox-samples.raw";
    auto result = run({"sox", "-D", file.string(), "-t", "raw", "-e", "signed-integer", "-b", "32", raw.string()});
    if (result.status != 0) throw std::runtime_error("sox failed: " + result.err);
    auto bytes = read_bytes(raw);
    std::vector<int32_t> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// `sox --i` for one property of a file: "-r" rate, "-c" channels, "-b" bits, "-s" samples
// per channel, "-e" encoding.
inline std::string sox_info(const std::filesystem::path& file, const std::string& flag) {
    auto result = run({"sox", "--i", flag, file.string()});
    if (result.status != 0) throw std::runtime_error("sox --i failed: " + result.err);
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == ' ')) result.out.pop_back();
    return result.out;
}

}  // namespace vorlane::test
