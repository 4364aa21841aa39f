// Overview peaks of a take (`WavFileMetadata::load`, 4000 bins) against the peer, reading the
// same file as floats with libsndfile in blocks and nothing else, on 48 kHz stereo 24-bit
// takes of 1 and 10 minutes generated into a temporary folder.
//
// For each length: the median time of each side over alternating runs (the machine is
// shared, so neither side gets all the quiet moments) and their ratio, ours / peer, whose
// target is at most 1.3; then the peak resident memory (VmHWM) of each side, each measured
// in a fresh process of its own. Ours should not grow with the take's length.
//
//   build/bench/peaks_bench [RUNS]   (timed runs of each side per length, default 7)
#include <fmt/format.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/codec/wav.hpp"

using namespace vorlane;

namespace {

constexpr int kRate = 48000;
constexpr size_t kBins = 4000;
constexpr sf_count_t kPeerBlockFrames = 4096;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "peaks_bench: %s\n", text.c_str());
    std::exit(1);
}

// A sweeping tone over noise, written a second at a time so generating a long take needs no
// more memory than a short one.
void write_take(const std::filesystem::path& path, int seconds) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) fail("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    std::vector<float> second(2 * kRate);
    uint32_t noise = 12345;
    double phase = 0.0;
    for (int s = 0; s < seconds; ++s) {
        for (int f = 0; f < kRate; ++f) {
            phase += 2.0 * std::numbers::pi * (110.0 + 770.0 * (s % 60) / 60.0) / kRate;
            float tone = 0.4f * static_cast<float>(std::sin(phase));
            for (int c = 0; c < 2; ++c) {
                noise = noise * 1664525u + 1013904223u;
                second[2 * f + c] = tone + 0.2f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
            }
        }
        if (sf_writef_float(file, second.data(), kRate) != kRate) fail("cannot write " + path.string());
    }
    sf_close(file);
}

void run_ours(const std::filesystem::path& path) {
    auto metadata = WavFileMetadata::load(path, kBins);
    if (!metadata) fail(metadata.error().to_string());
    if (metadata->peaks.size() != kBins) fail("wrong number of peaks");
}

void run_peer(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) fail(sf_strerror(nullptr));
    std::vector<float> block(static_cast<size_t>(kPeerBlockFrames * info.channels));
    sf_count_t total = 0;
    while (sf_count_t got = sf_readf_float(file, block.data(), kPeerBlockFrames)) total += got;
    sf_close(file);
    if (total != info.frames) fail("short read of " + path.string());
}

double seconds_of(void (*side)(const std::filesystem::path&), const std::filesystem::path& path) {
    auto start = std::chrono::steady_clock::now();
    side(path);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// This process's peak resident size in kB.
long high_water_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    fail("no VmHWM in /proc/self/status");
}

// Peak resident megabytes of one side, run in a fresh copy of this program so the
// high-water mark is its own.
double memory_mb(const char* side, const std::filesystem::path& path) {
    static const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::string command = fmt::format("'{}' --memory {} '{}'", self.string(), side, path.string());
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) fail("cannot run " + command);
    long kb = -1;
    if (std::fscanf(child, "%ld", &kb) != 1) kb = -1;
    if (::pclose(child) != 0 || kb < 0) fail(command + " failed");
    return static_cast<double>(kb) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) {
        if (std::strcmp(argv[2], "ours") == 0) {
            run_ours(argv[3]);
        } else {
            run_peer(argv[3]);
        }
        std::printf("%ld\n", high_water_kb());
        return 0;
    }
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    if (argc > 2 || runs < 1) {
        std::fprintf(stderr, "usage: peaks_bench [RUNS]\n");
        return 2;
    }
    auto dir = std::filesystem::temp_directory_path() / ("vorlane-peaks-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<double> ours_mb;
    for (int minutes : {1, 10}) {
        auto take = dir / ("take-" + std::to_string(minutes) + "min.wav");
        write_take(take, minutes * 60);
        run_ours(take);  // warm-up: both sides then read from the page cache
        run_peer(take);
        std::vector<double> ours, peer;
        for (int r = 0; r < runs; ++r) {
            ours.push_back(seconds_of(run_ours, take));
            peer.push_back(seconds_of(run_peer, take));
        }
        double ratio = median(ours) / median(peer);
        ours_mb.push_back(memory_mb("ours", take));
        std::printf("%2d min stereo 24-bit (%3ld MB): ours %6.3f s  peer %6.3f s  ratio %4.2f (target <= 1.3, %s)  "
                    "peak memory: ours %6.1f MB, peer %6.1f MB\n",
                    minutes, static_cast<long>(std::filesystem::file_size(take) >> 20), median(ours), median(peer),
                    ratio, ratio <= 1.3 ? "met" : "MISSED", ours_mb.back(), memory_mb("peer", take));
        std::fflush(stdout);
        std::filesystem::remove(take);
    }
    std::printf("peak memory of ours, 10 min minus 1 min: %+.1f MB\n", ours_mb[1] - ours_mb[0]);
    std::filesystem::remove_all(dir);
    return 0;
}
