#include "audio/engine/mixdown.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/codec/flac.hpp"
#include "audio/codec/wav_output.hpp"
#include "audio/codec/wav_reader.hpp"
#include "audio/engine/mix_state.hpp"
#include "audio/engine/output_renderer.hpp"
#include "audio/engine/transport.hpp"
#include "base/uuid.hpp"

namespace vorlane {

std::expected<MixdownRange, std::string> mixdown_range(const MixdownSource& source, bool loop_only) {
    uint64_t end = 0;
    for (const auto& track : source.tracks) end = std::max(end, track.start_frame + track.frames);
    if (end == 0) return std::unexpected(std::string("nothing to render: the project has no audio"));
    if (!loop_only) return MixdownRange{0, end};
    if (!source.loop) return std::unexpected(std::string("no loop region to render"));
    return MixdownRange{source.loop->start, source.loop->end - source.loop->start};
}

namespace {

// A track's file and the ring it feeds, with the next file frame to go into the ring.
struct Feed {
    WavReader reader;
    RingProducer ring;
    std::filesystem::path path;
    uint64_t start_frame;
    uint64_t frames;
    uint64_t pushed;
    uint16_t channels;
    std::vector<float> chunk;
};

// Puts into the ring exactly the file frames that the block of `frames` frames from
// `position` plays, which the renderer then takes out again: the ring is empty between blocks.
std::expected<void, std::string> fill(Feed& feed, uint64_t position, size_t frames) {
    if (position + frames <= feed.start_frame) return {};
    uint64_t until = std::min(position + frames - feed.start_frame, feed.frames);
    if (until <= feed.pushed) return {};
    std::span<float> chunk(feed.chunk.data(), static_cast<size_t>(until - feed.pushed) * feed.channels);
    auto got = feed.reader.read_floats(chunk);
    if (!got) return std::unexpected(fmt::format("read {}: {}", feed.path.string(), got.error()));
    // A file cut short plays silence for its missing frames, as the disk thread plays them.
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(*got), chunk.end(), 0.0f);
    feed.ring->push(chunk);
    feed.pushed = until;
    return {};
}

std::expected<void, std::string> fill_all(std::span<Feed> feeds, uint64_t position, size_t frames) {
    for (auto& feed : feeds) {
        if (auto filled = fill(feed, position, frames); !filled) return filled;
    }
    return {};
}

// A thread that fills some of the rings for a block while the rendering thread fills the others.
class HelperFill {
public:
    explicit HelperFill(std::span<Feed> feeds) : feeds_(feeds), thread_([this] { run(); }) {}
    ~HelperFill() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HelperFill(const HelperFill&) = delete;
    HelperFill& operator=(const HelperFill&) = delete;

    void start(uint64_t position, size_t frames) {
        {
            std::lock_guard lock(mutex_);
            position_ = position;
            frames_ = frames;
            pending_ = true;
        }
        changed_.notify_all();
    }

    std::expected<void, std::string> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !pending_; });
        return result_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return pending_ || stopping_; });
            if (stopping_) return;
            uint64_t position = position_;
            size_t frames = frames_;
            lock.unlock();
            auto result = fill_all(feeds_, position, frames);
            lock.lock();
            result_ = std::move(result);
            pending_ = false;
            changed_.notify_all();
        }
    }

    std::span<Feed> feeds_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t position_ = 0;
    size_t frames_ = 0;
    bool pending_ = false;
    bool stopping_ = false;
    std::expected<void, std::string> result_;
    std::thread thread_;  // last: it starts on the members above
};

}  // namespace

struct MixdownRenderer::State {
    std::shared_ptr<TransportState> transport;
    std::shared_ptr<MixShared> mix;
    OutputRenderer renderer;
    std::vector<Feed> feeds;
    MixdownRange range;
    size_t block_frames;
    uint64_t done = 0;
    std::vector<float> block;
    std::unique_ptr<HelperFill> helper;  // fills the first half of `feeds`; none for a single track
};

std::expected<MixdownRenderer, std::string> MixdownRenderer::open(const MixdownSource& source, MixdownRange range,
                                                                  size_t block_frames) {
    // Playing from the range's start, with nothing else going: no loop, punch, count-in,
    // recording, monitoring, click or stream.
    auto transport = std::make_shared<TransportState>();
    transport->position.store(range.start, std::memory_order_relaxed);
    transport->playing.store(true, std::memory_order_relaxed);
    auto mix = std::make_shared<MixShared>(source.sample_rate);
    mix->master_volume.store(source.master_volume, std::memory_order_relaxed);

    std::vector<Feed> feeds;
    TrackList list;
    for (const auto& track : source.tracks) {
        auto reader = WavReader::open(track.path);
        if (!reader) return std::unexpected(fmt::format("open {}: {}", track.path.string(), reader.error()));
        // Where the range starts within the file: the ring is filled from there on.
        uint64_t first = std::min(range.start > track.start_frame ? range.start - track.start_frame : 0, track.frames);
        reader->seek(first);
        auto [producer, consumer] = make_spsc_ring(block_frames * track.channels);
        // The mixer keys nothing on a track's id, and the mixdown's tracks are its own: nil will do.
        auto mixed = std::make_shared<MixTrack>(
            Uuid(),
            StreamedAudio{std::move(consumer), std::make_shared<StreamFlags>(), track.frames,
                          std::vector<float>(block_frames * track.channels), 0, first, false},
            track.start_frame, track.channels);
        mixed->controls.volume.store(track.volume, std::memory_order_relaxed);
        mixed->controls.pan.store(track.pan, std::memory_order_relaxed);
        mixed->controls.muted.store(track.muted, std::memory_order_relaxed);
        mixed->controls.soloed.store(track.soloed, std::memory_order_relaxed);
        list.tracks.push_back(std::move(mixed));
        feeds.push_back(Feed{std::move(*reader), std::move(producer), track.path, track.start_frame, track.frames, first,
                             track.channels, std::vector<float>(block_frames * track.channels)});
    }
    mix->tracks.publish(std::make_shared<TrackList>(std::move(list)));
    OutputRenderer renderer(transport, mix, kMixdownChannels);
    auto state = std::make_unique<State>(State{std::move(transport), std::move(mix), std::move(renderer),
                                               std::move(feeds), range, block_frames, 0,
                                               std::vector<float>(block_frames * kMixdownChannels), nullptr});
    // The helper's feeds live in the vector's storage, which stays where it is from here on.
    if (state->feeds.size() > 1) {
        state->helper = std::make_unique<HelperFill>(std::span(state->feeds).first(state->feeds.size() / 2));
    }
    return MixdownRenderer(std::move(state));
}

MixdownRenderer::MixdownRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
MixdownRenderer::MixdownRenderer(MixdownRenderer&&) noexcept = default;
MixdownRenderer& MixdownRenderer::operator=(MixdownRenderer&&) noexcept = default;
MixdownRenderer::~MixdownRenderer() = default;

uint64_t MixdownRenderer::frames_total() const { return state_->range.frames; }
uint64_t MixdownRenderer::frames_done() const { return state_->done; }

std::expected<std::span<const float>, std::string> MixdownRenderer::next_block() {
    State& s = *state_;
    size_t frames = static_cast<size_t>(std::min<uint64_t>(s.block_frames, s.range.frames - s.done));
    if (frames == 0) return std::span<const float>();
    uint64_t position = s.range.start + s.done;
    std::span<Feed> own(s.feeds);
    if (s.helper) {
        s.helper->start(position, frames);
        own = own.subspan(s.feeds.size() / 2);
    }
    auto filled = fill_all(own, position, frames);
    // Waited for whatever happened here: the helper must be done with its rings before they are read.
    auto helped = s.helper ? s.helper->wait() : std::expected<void, std::string>();
    if (!helped) return std::unexpected(helped.error());
    if (!filled) return std::unexpected(filled.error());
    std::span<float> out(s.block.data(), frames * kMixdownChannels);
    s.renderer(out);
    s.done += frames;
    return out;
}

std::expected<MixdownFormat, std::string> parse_mixdown_format(std::string_view text) {
    if (text == "wav") return MixdownFormat::Wav;
    if (text == "flac") return MixdownFormat::Flac;
    return std::unexpected(fmt::format("unknown mixdown format: {}", text));
}

namespace {

// Removes a file when it goes out of scope.
class RemovedAtExit {
public:
    explicit RemovedAtExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemovedAtExit() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    RemovedAtExit(const RemovedAtExit&) = delete;
    RemovedAtExit& operator=(const RemovedAtExit&) = delete;

private:
    std::filesystem::path path_;
};

// Renders the range into a 24-bit WAV at `path`, which appears only when whole.
std::expected<void, std::string> render_wav(MixdownRenderer& renderer, const std::filesystem::path& path,
                                            uint32_t sample_rate, const MixdownOptions& options,
                                            const std::filesystem::path& destination) {
    auto output = WavOutput::create(path, WavFormat{sample_rate, kMixdownChannels, 24, false});
    if (!output) return std::unexpected(fmt::format("write {}: {}", destination.string(), output.error()));
    auto next_report = std::chrono::steady_clock::now();
    while (true) {
        if (options.cancel.stop_requested()) return std::unexpected(std::string("mixdown cancelled"));
        auto block = renderer.next_block();
        if (!block) return std::unexpected(block.error());
        if (block->empty()) break;
        if (auto written = output->write_floats(*block); !written) {
            return std::unexpected(fmt::format("write {}: {}", destination.string(), written.error()));
        }
        if (auto now = std::chrono::steady_clock::now(); options.progress && now >= next_report) {
            options.progress(renderer.frames_done(), renderer.frames_total());
            next_report = now + kMixdownProgressInterval;
        }
    }
    if (options.cancel.stop_requested()) return std::unexpected(std::string("mixdown cancelled"));
    if (auto finished = output->finish(); !finished) {
        return std::unexpected(fmt::format("write {}: {}", destination.string(), finished.error()));
    }
    return {};
}

}  // namespace

std::expected<uint64_t, std::string> write_mixdown(const MixdownSource& source,
                                                   const std::filesystem::path& destination, MixdownFormat format,
                                                   const MixdownOptions& options) {
    auto range = mixdown_range(source, options.loop_only);
    if (!range) return std::unexpected(range.error());
    auto renderer = MixdownRenderer::open(source, *range, options.block_frames);
    if (!renderer) return std::unexpected(renderer.error());

    if (format == MixdownFormat::Wav) {
        if (auto rendered = render_wav(*renderer, destination, source.sample_rate, options, destination); !rendered) {
            return std::unexpected(rendered.error());
        }
    } else {
        // The FLAC encoder takes a whole WAV: the mix goes first into a hidden sibling, which
        // goes again whatever happens.
        auto wav = destination.parent_path() /
                   fmt::format(".{}.{}.wav", destination.filename().string(), Uuid::new_v4().to_string().substr(0, 8));
        RemovedAtExit intermediate(wav);
        if (auto rendered = render_wav(*renderer, wav, source.sample_rate, options, destination); !rendered) {
            return std::unexpected(rendered.error());
        }
        if (options.cancel.stop_requested()) return std::unexpected(std::string("mixdown cancelled"));
        if (auto encoded = encode_wav_to_flac(wav, destination); !encoded) {
            return std::unexpected(fmt::format("write {}: {}", destination.string(), encoded.error().to_string()));
        }
    }
    if (options.progress) options.progress(renderer->frames_total(), renderer->frames_total());
    return renderer->frames_total();
}

}  // namespace vorlane
