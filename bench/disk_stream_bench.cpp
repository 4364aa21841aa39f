// The disk thread feeding 128 streamed stereo tracks of 24-bit WAV at 48 kHz from the page
// cache for 60 seconds of audio, drained by a stand-in for the output callback that pops
// one 512-frame buffer per track per period. Counts ring underruns (a pop that finds
// fewer samples than the buffer needs) and reports the lowest ring fill seen once the
// rings have had a second to fill.
//
//   build/bench/disk_stream_bench [SPEEDUP]   (default 4: 60 s of audio in 15 s)
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/disk_stream.hpp"

using namespace vorlane;

namespace {

constexpr int kTracks = 128;
constexpr int kFiles = 8;  // tracks share files, as takes from the page cache would
constexpr uint64_t kRate = 48000;
constexpr uint64_t kSeconds = 60;
constexpr size_t kFrames = 512;

void write_take(const std::filesystem::path& path, int seed) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = static_cast<int>(kRate);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        std::exit(1);
    }
    std::vector<float> second(2 * kRate);
    for (uint64_t s = 0; s < kSeconds + 1; ++s) {
        for (size_t i = 0; i < second.size(); ++i) second[i] = 0.4f * std::sin(static_cast<float>(i + s + seed) * 0.003f);
        sf_writef_float(file, second.data(), static_cast<sf_count_t>(kRate));
    }
    sf_close(file);
}

}  // namespace

int main(int argc, char** argv) {
    double speedup = argc > 1 ? std::atof(argv[1]) : 4.0;
    if (!(speedup > 0.0)) {
        std::fprintf(stderr, "usage: disk_stream_bench [SPEEDUP]\n");
        return 2;
    }
    auto dir = std::filesystem::temp_directory_path() / ("vorlane-disk-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> files;
    for (int f = 0; f < kFiles; ++f) {
        files.push_back(dir / ("take" + std::to_string(f) + ".wav"));
        write_take(files.back(), f);
    }
    uint64_t total_frames = (kSeconds + 1) * kRate;

    std::vector<PlaybackOpened> streams;
    {
        DiskStreamHandle disk(std::make_shared<TransportState>());
        for (uint32_t t = 0; t < kTracks; ++t) {
            auto sent = disk.send(OpenPlayback{files[t % kFiles], total_frames, 0, 0, t, 2});
            auto reply = disk.wait_open_reply(t, std::chrono::seconds(5));
            if (!sent || !reply || !std::holds_alternative<PlaybackOpened>(*reply)) {
                std::fprintf(stderr, "open failed for track %u\n", t);
                return 1;
            }
            streams.push_back(std::get<PlaybackOpened>(std::move(*reply)));
        }
        // Playback starts once every ring holds its first buffer.
        for (auto& s : streams) {
            while (s.ring->read_available() < 2 * kFrames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        auto period = std::chrono::duration<double>(static_cast<double>(kFrames) / kRate / speedup);
        uint64_t buffers = kSeconds * kRate / kFrames;
        uint64_t underruns = 0;
        size_t lowest_fill = SIZE_MAX;  // after the first second, once the rings have filled
        uint64_t settled = kRate / kFrames;
        std::vector<float> out(2 * kFrames);
        auto start = std::chrono::steady_clock::now();
        for (uint64_t b = 0; b < buffers; ++b) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      period * static_cast<double>(b)));
            for (auto& s : streams) {
                if (b >= settled) lowest_fill = std::min(lowest_fill, s.ring->read_available());
                if (s.ring->pop(out) < out.size()) ++underruns;
            }
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        disk.shutdown();
        std::printf("tracks=%d seconds_of_audio=%llu speedup=%.1f wall=%.2fs buffers=%llu underruns=%llu "
                    "lowest_ring_fill=%.1fms\n",
                    kTracks, static_cast<unsigned long long>(kSeconds), speedup, wall,
                    static_cast<unsigned long long>(buffers), static_cast<unsigned long long>(underruns),
                    static_cast<double>(lowest_fill) / 2.0 / kRate * 1000.0);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
