// The control side's record of every track: its settings, its audio (a placeholder or a
// file streamed by the disk thread), and the copy of both the mixer plays from.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>
#include <variant>

#include "audio/codec/audio_error.hpp"
#include "audio/device/engine_config.hpp"
#include "audio/device/input_assignment.hpp"
#include "audio/engine/disk_stream.hpp"
#include "audio/engine/mix_state.hpp"
#include "audio/engine/mixdown.hpp"
#include "audio/engine/transport.hpp"
#include "base/uuid.hpp"

namespace vorlane {

// The loudest a track's fader goes: +6 dB.
inline constexpr float kMaxTrackVolume = 2.0f;

struct TrackMeter {
    Uuid track_id;
    float peak_l = 0.0f;
    float peak_r = 0.0f;
    bool operator==(const TrackMeter&) const = default;
};

// How long a load waits for the disk thread to open the file.
inline constexpr std::chrono::seconds kDiskReplyTimeout{5};

// A track played from disk; its ring lives in the mixer's track.
struct StreamedFile {
    uint32_t stream_slot = 0;  // the disk thread's key for the stream
    uint64_t total_frames = 0;
    std::shared_ptr<StreamFlags> flags;
    std::filesystem::path path;  // the file streamed (a copy at the engine's rate), where it is now
};

struct TrackSlot {
    // In memory (only ever an empty placeholder here) or streamed from disk.
    std::variant<InMemoryAudio, StreamedFile> source;
    uint64_t start_frame = 0;
    float volume = 1.0f;
    float pan = 0.0f;
    float input_trim_db = 0.0f;
    InputAssignment input_assignment = default_input_assignment();
    uint16_t channels = 1;
    bool muted = false;
    bool soloed = false;
    bool recording = false;
    bool input_monitor = false;
    // What the mixer plays; its controls follow the settings above through `push_settings`.
    std::shared_ptr<MixTrack> mix;
};

class TrackTable {
public:
    // Starts the disk thread.
    TrackTable(EngineConfig config, std::shared_ptr<const TransportState> transport, std::shared_ptr<MixShared> mix);

    // Replaces the track's audio with the file, streamed from `start_frame` on the
    // timeline, and keeps its mixer and input settings. A failed load leaves no slot. A file
    // at another rate plays from its copy at the engine's (`rate_matched_file`).
    std::expected<void, AudioError> load(const Uuid& id, const std::filesystem::path& path, uint64_t start_frame);
    // Closes the track's stream and takes it out of the mixer (and so out of the meters).
    void unload(const Uuid& id);
    // A streamed track's file moved: the disk thread reads the new path from the next seek.
    void update_path(const Uuid& id, const std::filesystem::path& path);
    // The four setters ignore a track that has no slot.
    void set_volume(const Uuid& id, float volume);
    void set_pan(const Uuid& id, float pan);
    void set_mute(const Uuid& id, bool muted);
    void set_solo(const Uuid& id, bool soloed);

    // Null when the track has no slot.
    TrackSlot* find(const Uuid& id);
    // The track's slot, made an empty placeholder (in the mixer, for its meter) when it has none.
    TrackSlot& slot_or_placeholder(const Uuid& id);
    // Forgets a placeholder's slot and takes it out of the mixer.
    void drop_placeholder(const Uuid& id);
    size_t size() const { return slots_.size(); }

    // Hands a slot's mixer settings to the output callback; it applies them from its next buffer.
    void push_settings(const Uuid& id);
    // Asks every streamed track to refill from timeline frame `frame`.
    void request_seek_all(uint64_t frame);
    // Each track's peaks since the last read, in the order the tracks were added; reading
    // resets them.
    std::vector<TrackMeter> take_meters();
    // The tracks with audio, in the mixer's order, as an offline mixdown renders them.
    std::vector<MixdownTrack> mixdown_tracks() const;

private:
    // Hands the mixer a new list of the tracks in `order_`.
    void publish_tracks();
    void remove_from_mixer(const Uuid& id);

    EngineConfig config_;
    std::shared_ptr<MixShared> mix_;
    DiskStreamHandle disk_;
    std::map<Uuid, TrackSlot> slots_;
    std::vector<std::shared_ptr<MixTrack>> order_;  // the mixer's tracks, in the order they were added
    // Last gains of tracks that left the mixer, taken up again when the same id comes back.
    std::map<Uuid, Gains> retained_gains_;
    uint32_t next_stream_slot_ = 0;
};

}  // namespace vorlane
