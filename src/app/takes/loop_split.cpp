/*
 * Cuts a take recorded over a loop into one WAV per loop pass. `split_loop_recording` opens the
 * combined WAV once and hands that same reader to `write_pass` for each pass, so each call
 * continues where the last stopped reading and passes come out in file order. Once passes exist
 * the combined file is removed; a failed pass write removes the passes already written and keeps
 * the combined file.
 */
#include "app/takes/loop_split.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "audio/codec/wav_output.hpp"
#include "audio/codec/wav_reader.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

// Copies the next `frames` frames of `reader` into a new 32-bit float WAV at `path`.
std::expected<void, std::string> write_pass(WavReader& reader, uint64_t frames, const std::filesystem::path& path) {
    const WavFormat& format = reader.format();
    // The source's rate and channel count are kept, but the pass is always written as 32-bit
    // float.
    auto out = WavOutput::create(path, WavFormat{.sample_rate = format.sample_rate,
                                                 .channels = format.channels,
                                                 .bits_per_sample = 32,
                                                 .is_float = true});
    if (!out) return std::unexpected(fmt::format("create pass WAV: {}", out.error()));
    std::array<float, 8192> samples;
    // Chunks hold whole frames only: with 2 channels that is 4096 frames, with 3 channels 2730
    // frames (8190 of the 8192 samples).
    const size_t chunk_frames = samples.size() / format.channels;
    for (uint64_t left = frames; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk_frames)) * format.channels;
        auto read = reader.read_floats(std::span(samples).first(n));
        if (!read) return std::unexpected(fmt::format("load combined WAV: {}", read.error()));
        // A short read means the file holds fewer frames than the loop arithmetic expects, so the
        // pass is refused rather than written short.
        if (*read != n) return std::unexpected("load combined WAV: the file ends before its declared length");
        if (auto written = out->write_floats(std::span(samples).first(n)); !written) {
            return std::unexpected(fmt::format("write sample: {}", written.error()));
        }
        left -= n / format.channels;
    }
    // Finishing puts the file on the disk before it appears at its path.
    if (auto finished = out->finish(); !finished) return std::unexpected(fmt::format("finalize pass WAV: {}", finished.error()));
    return {};
}

}  // namespace

std::expected<std::vector<LoopPass>, std::string> split_loop_recording(const RecordingResult& take) {
    std::vector<LoopPass> passes;
    uint64_t loop = take.loop_end - take.loop_start;
    if (!take.loop_active || loop >= take.duration_frames) return passes;

    // The file's own channel count: it is what the samples are interleaved by.
    auto reader = WavReader::open(take.wav_path);
    if (!reader) return std::unexpected(fmt::format("load combined WAV: {}", reader.error()));
    const uint64_t total = reader->frames();
    // Frames recorded before the loop start belong to the first pass: start_frame 1000 and
    // loop_start 4000 give a preroll of 3000.
    const uint64_t preroll = take.loop_start > take.start_frame ? take.loop_start - take.start_frame : 0;
    const uint64_t minimum = loop / 10;
    auto folder = std::filesystem::path(take.wav_path).parent_path();
    if (folder.empty()) folder = ".";

    for (uint64_t offset = 0; offset < total;) {
        // With loop 48000, preroll 3000 and 110000 frames: passes of 51000, 48000, then min(48000,
        // 11000) = 11000, kept since it is at least 4800.
        uint64_t frames = std::min(offset == 0 ? loop + preroll : loop, total - offset);
        if (frames < minimum) break;  // the tail of an interrupted pass, always the last
        Uuid id = Uuid::new_v4();
        auto path = folder / (id.to_string() + ".wav");
        if (auto written = write_pass(*reader, frames, path); !written) {
            // The combined take stays whole; passes written so far would only be orphans.
            for (const auto& pass : passes) {
                std::error_code ignored;
                std::filesystem::remove(pass.wav_path, ignored);
            }
            return std::unexpected(written.error());
        }
        // Every pass after the first replays the loop, so it starts at the loop start.
        uint64_t start_frame = offset == 0 ? take.start_frame : take.loop_start;
        log("[recording] loop split: pass {} at offset {}, {} frames, start_frame={}, saved to {}", passes.size() + 1,
            offset, frames, start_frame, path.string());
        passes.push_back({id, path.string(), frames, start_frame});
        offset += frames;
    }
    // The combined file goes only once a pass exists; failing to remove it is only logged and the
    // passes are still returned.
    if (!passes.empty()) {
        std::error_code error;
        std::filesystem::remove(take.wav_path, error);
        if (error) log("[recording] failed to delete combined loop recording: {}", error.message());
    }
    log("[recording] loop split: {} passes from {} total frames", passes.size(), take.duration_frames);
    return passes;
}

}  // namespace vorlane
