// The control side's record of every track: its settings, its audio (a placeholder or a
// file streamed by the disk thread), and the copy of both the mixer plays from.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <variant>

#include "audio/codec/audio_error.hpp"
#include "audio/device/engine_config.hpp"
#include "audio/device/input_assignment.hpp"
#include "audio/engine/disk_stream.hpp"
#include "audio/engine/mix_state.hpp"
#include "base/guarded.hpp"
#include "base/uuid.hpp"

namespace vorlane {

// How long a load waits for the disk thread to open the file.
inline constexpr std::chrono::seconds kDiskReplyTimeout{5};

// A track played from disk; its ring lives in the mixer's track.
struct StreamedFile {
    uint32_t stream_slot = 0;  // the disk thread's key for the stream
    uint64_t total_frames = 0;
    std::shared_ptr<StreamFlags> flags;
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
};

class TrackTable {
public:
    // Starts the disk thread.
    TrackTable(EngineConfig config, std::shared_ptr<Guarded<MixState>> mix,
               std::shared_ptr<Guarded<MeteringData>> metering);

    // Replaces the track's audio with the file, streamed from `start_frame` on the
    // timeline, and keeps its mixer and input settings. A failed load leaves no slot. A file
    // at another rate plays from its copy at the engine's (`rate_matched_file`).
    std::expected<void, AudioError> load(const Uuid& id, const std::filesystem::path& path, uint64_t start_frame);
    // Closes the track's stream and takes it out of the mixer.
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
    // The track's slot, made an empty placeholder when it has none.
    TrackSlot& slot_or_placeholder(const Uuid& id);
    // Forgets a placeholder's slot; the next sync takes it out of the mixer.
    void drop_placeholder(const Uuid& id);
    size_t size() const { return slots_.size(); }

    // Copies the slots' settings to the mixer, adding mixer tracks for placeholders.
    void sync_to_mixer();
    // Asks every streamed track to refill from timeline frame `frame`.
    void request_seek_all(uint64_t frame);

private:
    // Keeps the meter lists able to hold `tracks` entries without the callback allocating.
    void reserve_meters(size_t tracks);

    EngineConfig config_;
    DiskStreamHandle disk_;
    std::shared_ptr<Guarded<MixState>> mix_;
    std::shared_ptr<Guarded<MeteringData>> metering_;
    std::map<Uuid, TrackSlot> slots_;
    uint32_t next_stream_slot_ = 0;
};

}  // namespace vorlane
