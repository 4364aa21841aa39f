// The offline mixdown: the project's mix rendered faster than real time into a file.
//
// It plays the tracks through the output callback's own renderer (`OutputRenderer`) on a
// transport and mixer state of its own, so the file holds exactly what playback plays for
// the same settings, and the running transport is never touched. It is also its own disk
// thread: before each block it fills every track's ring with just the frames the block
// plays, so nothing underruns however fast it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>


namespace vorlane {

// One track with audio as the engine holds it: the file it streams and its mixer settings.
struct MixdownTrack {
    std::filesystem::path path;  // a WAV at the engine's rate
    uint64_t start_frame = 0;
    uint64_t frames = 0;
    uint16_t channels = 0;
    float volume = 1.0f;
    float pan = 0.0f;
    bool muted = false;
    bool soloed = false;
};

// A loop region [start, end), set whether or not looping is on.
struct LoopRegion {
    uint64_t start = 0;
    uint64_t end = 0;
};

// What a mixdown renders, taken from the engine at one moment.
struct MixdownSource {
    std::vector<MixdownTrack> tracks;  // in the mixer's order, which is the order they are summed in
    float master_volume = 1.0f;
    uint32_t sample_rate = 0;
    std::optional<LoopRegion> loop;
};

// Frames rendered at a time; the rings are sized to one block.
inline constexpr size_t kMixdownBlockFrames = 4096;
// The mixdown is stereo, as the tracks reach only the first two output channels.
inline constexpr uint16_t kMixdownChannels = 2;

// The timeline frames a mixdown covers.
struct MixdownRange {
    uint64_t start = 0;
    uint64_t frames = 0;
};

// From frame 0 to the end of the last track, or the loop region. Errors: "nothing to render:
// the project has no audio", "no loop region to render".
std::expected<MixdownRange, std::string> mixdown_range(const MixdownSource& source, bool loop_only);

// Renders a range block by block, as interleaved stereo floats. Reading and decoding the
// files is most of the work, so a second thread fills half of the tracks' rings for each block.
class MixdownRenderer {
public:
    // Opens every track's file. Error: "open {path}: {reader's text}".
    static std::expected<MixdownRenderer, std::string> open(const MixdownSource& source, MixdownRange range,
                                                            size_t block_frames = kMixdownBlockFrames);
    MixdownRenderer(MixdownRenderer&&) noexcept;
    MixdownRenderer& operator=(MixdownRenderer&&) noexcept;
    ~MixdownRenderer();

    uint64_t frames_total() const;
    uint64_t frames_done() const;

    // The next block (valid until the next call), empty once the range is done. Error:
    // "read {path}: {reader's text}".
    std::expected<std::span<const float>, std::string> next_block();

private:
    struct State;
    explicit MixdownRenderer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

enum class MixdownFormat { Wav, Flac };

// "wav" or "flac"; error "unknown mixdown format: {text}".
std::expected<MixdownFormat, std::string> parse_mixdown_format(std::string_view text);

// The least time between two progress reports.
inline constexpr std::chrono::milliseconds kMixdownProgressInterval{100};

struct MixdownOptions {
    bool loop_only = false;
    std::stop_token cancel{};
    // (frames done, frames total): at most every `kMixdownProgressInterval` while rendering,
    // and once more when the file is in place.
    std::function<void(uint64_t, uint64_t)> progress{};
    size_t block_frames = kMixdownBlockFrames;
};

// Renders the mix into `destination` as 24-bit PCM (WAV or FLAC) at the engine's rate and
// answers the frames written. The file is built beside the destination and takes its place
// only when whole, so a failed or cancelled render leaves whatever was there. Errors: those
// of `mixdown_range` and `MixdownRenderer`, "mixdown cancelled", "write {path}: {cause}".
std::expected<uint64_t, std::string> write_mixdown(const MixdownSource& source,
                                                   const std::filesystem::path& destination, MixdownFormat format,
                                                   const MixdownOptions& options);

}  // namespace vorlane
