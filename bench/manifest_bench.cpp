// Saving and loading a project's manifest as takes accumulate: 40, 400 and 4000 takes, each
// with 4000-bin stereo overview peaks as a recorded take has. Every command that changes a
// project waits for a save, and opening a project waits for a load.
//
//   build/bench/manifest_bench [FOLDER]   (default: a new folder under the system's temporary folder)
//
// Per size, the median of several runs of: "save" (one take added to a loaded manifest, then
// saved, as save_local_take does), "change" (load, change, save under the lock) and "load".
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/store/manifest.hpp"
#include "app/store/store.hpp"

using namespace vorlane;
namespace fs = std::filesystem;

namespace {

constexpr size_t kBins = 4000;
constexpr int kRuns = 7;

LocalTake recorded_take(size_t n) {
    LocalTake take;
    take.take_id = fmt::format("0b7e9d2c-5555-4666-8777-{:012}", n);
    take.track_id = fmt::format("1c8f0e3d-6666-4777-8888-{:012}", n % 8);
    take.wav_path = fmt::format("/music/Song/Track-{}/Song_Track-{}_01_B{}.1_T{}.wav", n % 8, n % 8, n, n / 8 + 1);
    take.start_frame = n * 48000;
    take.duration_frames = 48000 * 30;
    take.duration_ms = 30000;
    take.sample_rate = 48000;
    take.channels = 2;
    for (size_t i = 0; i < kBins; ++i) {
        // Values as peaks have them: fractions that need their shortest digits written out.
        float level = static_cast<float>((i * 7919 + n * 104729) % 100000) / 100000.0f;
        take.peaks.push_back(level);
        take.peaks_l.push_back(level * 0.9f);
        take.peaks_r.push_back(level * 0.7f);
    }
    return take;
}

template <typename F>
double median_ms(F&& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        auto start = std::chrono::steady_clock::now();
        run(i);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / fmt::format("manifest-bench-{}", ::getpid());
    fs::remove_all(folder);
    Store store(folder);
    std::printf("%8s %12s %12s %12s %14s\n", "takes", "save ms", "change ms", "load ms", "manifest bytes");
    for (size_t count : {40, 400, 4000}) {
        auto project = *ProjectId::parse(fmt::format("bench-{}", count));
        ProjectManifest manifest;
        manifest.project_name = "Song";
        for (size_t n = 0; n < count; ++n) manifest.takes.push_back(recorded_take(n));
        if (auto saved = store.save_manifest(project, manifest); !saved) {
            std::fprintf(stderr, "save: %s\n", saved.error().c_str());
            return 1;
        }
        double save = median_ms([&](int run) {
            put_take(manifest, recorded_take(count + static_cast<size_t>(run)));
            if (auto saved = store.save_manifest(project, manifest); !saved) std::fprintf(stderr, "%s\n", saved.error().c_str());
        });
        double change = median_ms([&](int run) {
            auto changed = store.change_manifest(project, [&](ProjectManifest& m) { m.view_state.position_frames = static_cast<uint64_t>(run); });
            if (!changed) std::fprintf(stderr, "%s\n", changed.error().c_str());
        });
        size_t loaded_takes = 0;
        double load = median_ms([&](int) { loaded_takes = store.load_manifest(project).takes.size(); });
        if (loaded_takes != manifest.takes.size()) {
            std::fprintf(stderr, "loaded %zu takes of %zu\n", loaded_takes, manifest.takes.size());
            return 1;
        }
        std::printf("%8zu %12.1f %12.1f %12.1f %14ju\n", count, save, change, load,
                    static_cast<uintmax_t>(fs::file_size(store.manifest_path(project))));
    }
    fs::remove_all(folder);
    return 0;
}
