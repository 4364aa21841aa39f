// Files for codec tests: a scratch folder, WAV fixtures written and read with libsndfile, Ogg
// streams taken apart and put together with libogg, and the reference command-line tools.
#pragma once

#include <ogg/ogg.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlane::test {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("vorlane-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }
    // Names of everything in the folder, to show that a failure left nothing behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    std::filesystem::path path_;
};

// `format` is a libsndfile format: container | sample encoding.
inline void write_wav(const std::filesystem::path& path, std::span<const float> samples, uint16_t channels,
                      uint32_t rate, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

struct WavContents {
    std::vector<float> samples;
    std::vector<int> integers;  // the same samples as 32-bit integers (24-bit values in the top bits)
    uint32_t rate = 0;
    uint16_t channels = 0;
    int format = 0;
    size_t frames() const { return samples.size() / channels; }
};

inline WavContents read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    WavContents wav;
    wav.rate = static_cast<uint32_t>(info.samplerate);
    wav.channels = static_cast<uint16_t>(info.channels);
    wav.format = info.format;
    wav.samples.resize(static_cast<size_t>(info.frames) * wav.channels);
    wav.integers.resize(wav.samples.size());
    sf_readf_float(file, wav.samples.data(), info.frames);
    sf_seek(file, 0, SEEK_SET);
    sf_readf_int(file, wav.integers.data(), info.frames);
    sf_close(file);
    return wav;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct OggPacket {
    std::vector<uint8_t> bytes;
    int64_t granule_position;  // of the page the packet ends on, when it is the page's last; else -1
    bool begins_stream;
    bool ends_stream;
    int page;  // index of the page the packet ends on
    long serial;
};

// Every packet of every stream in the file, in file order.
inline std::vector<OggPacket> read_ogg_packets(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    std::vector<OggPacket> packets;
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    for (int index = 0; ogg_sync_pageout(&sync, &page) == 1; ++index) {
        if (!started || ogg_page_serialno(&page) != stream.serialno) {
            if (started) ogg_stream_clear(&stream);
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            packets.push_back({{packet.packet, packet.packet + packet.bytes},
                               packet.granulepos,
                               packet.b_o_s != 0,
                               packet.e_o_s != 0,
                               index,
                               stream.serialno});
        }
    }
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

struct CraftedPacket {
    std::vector<uint8_t> bytes;
    int64_t granule_position = 0;
    bool ends_stream = false;
    int serial = 1;
};

// Writes each packet on a page of its own.
inline void write_ogg(const std::filesystem::path& path, const std::vector<CraftedPacket>& packets) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::pair<int, ogg_stream_state>> streams;
    for (size_t i = 0; i < packets.size(); ++i) {
        const CraftedPacket& p = packets[i];
        auto found = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.first == p.serial; });
        const bool first = found == streams.end();
        if (first) {
            streams.emplace_back(p.serial, ogg_stream_state{});
            ogg_stream_init(&streams.back().second, p.serial);
            found = streams.end() - 1;
        }
        ogg_packet op{};
        op.packet = const_cast<unsigned char*>(p.bytes.data());
        op.bytes = static_cast<long>(p.bytes.size());
        op.b_o_s = first;
        op.e_o_s = p.ends_stream;
        op.granulepos = p.granule_position;
        op.packetno = static_cast<int64_t>(i);
        ogg_stream_packetin(&found->second, &op);
        ogg_page page;
        while (ogg_stream_flush(&found->second, &page) != 0) {
            out.write(reinterpret_cast<const char*>(page.header), page.header_len);
            out.write(reinterpret_cast<const char*>(page.body), page.body_len);
        }
    }
    for (auto& s : streams) ogg_stream_clear(&s.second);
}

struct CommandResult {
    int status;
    std::string output;  // standard output and standard error together
};

inline CommandResult run(const std::string& command) {
    CommandResult result{-1, {}};
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    text += path.string();
    text += "'";
    return text;
}

}  // namespace vorlane::test
