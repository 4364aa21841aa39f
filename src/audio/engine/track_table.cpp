#include "audio/engine/track_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "audio/codec/wav_reader.hpp"
#include "audio/engine/rate_match.hpp"

namespace vorlane {
namespace {

std::shared_ptr<const std::vector<float>> no_samples() { return std::make_shared<const std::vector<float>>(); }

}  // namespace

TrackTable::TrackTable(EngineConfig config, std::shared_ptr<Guarded<MixState>> mix,
                       std::shared_ptr<Guarded<MeteringData>> metering)
    : config_(config), mix_(std::move(mix)), metering_(std::move(metering)) {}

void TrackTable::reserve_meters(size_t tracks) {
    if (auto metering = metering_->lock()) (*metering)->track_meters.reserve(tracks);
    with_mix(*mix_, [&](MixState& m) { m.buffer_meters.reserve(tracks); });
}

TrackSlot* TrackTable::find(const Uuid& id) {
    auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : &it->second;
}

TrackSlot& TrackTable::slot_or_placeholder(const Uuid& id) {
    auto [it, inserted] = slots_.try_emplace(id);
    if (inserted) {
        it->second.source = InMemoryAudio{no_samples(), config_.sample_rate};
    }
    return it->second;
}

void TrackTable::drop_placeholder(const Uuid& id) { slots_.erase(id); }

std::expected<void, AudioError> TrackTable::load(const Uuid& id, const std::filesystem::path& path,
                                                 uint64_t start_frame) {
    TrackSlot kept;
    if (const TrackSlot* old = find(id)) {
        kept.volume = old->volume;
        kept.pan = old->pan;
        kept.input_trim_db = old->input_trim_db;
        kept.input_assignment = old->input_assignment;
        kept.muted = old->muted;
        kept.soloed = old->soloed;
        kept.input_monitor = old->input_monitor;
    }
    unload(id);

    auto playable = rate_matched_file(path, config_.sample_rate);
    if (!playable) return std::unexpected(playable.error());
    auto header = WavReader::open(*playable);
    if (!header) {
        auto error = classify_wav_open_error(header.error());
        if (error.stage == WavOpenStage::File) {
            return std::unexpected(AudioError::other(fmt::format("open WAV: {}", error.text)));
        }
        return std::unexpected(AudioError::invalid_wav(fmt::format("read WAV header: {}", error.text)));
    }
    uint16_t channels = header->format().channels;
    uint64_t total_frames = header->frames();

    uint32_t stream_slot = next_stream_slot_++;  // wraps
    auto sent = disk_.send(OpenPlayback{*playable, total_frames, start_frame, stream_slot, channels});
    if (!sent) {
        return std::unexpected(AudioError::other(fmt::format("send to disk thread: {}", sent.error())));
    }
    auto reply = disk_.wait_open_reply(stream_slot, kDiskReplyTimeout);
    if (!reply) {
        return std::unexpected(AudioError::other(fmt::format("disk thread response timeout: {}", reply.error())));
    }
    if (auto* error = std::get_if<DiskError>(&*reply)) {
        return std::unexpected(AudioError::other(error->text));
    }
    auto& opened = std::get<PlaybackOpened>(*reply);

    kept.source = StreamedFile{stream_slot, total_frames, opened.flags};
    kept.start_frame = start_frame;
    kept.channels = channels;
    const TrackSlot& slot = slots_.insert_or_assign(id, std::move(kept)).first->second;

    MixTrack track{
        .track_id = id,
        .source = StreamedAudio{std::move(opened.ring), opened.flags, total_frames,
                                std::vector<float>(size_t{config_.buffer_size} * channels), 0},
        .start_frame = start_frame,
        .volume = slot.volume,
        .pan = slot.pan,
        .input_trim_db = slot.input_trim_db,
        .channels = channels,
        .muted = slot.muted,
        .soloed = slot.soloed,
        .recording = false,
        .input_monitor = slot.input_monitor,
        .last_gains = std::nullopt,
    };
    reserve_meters(slots_.size());
    bool added = false;
    with_mix(*mix_, [&](MixState& m) {
        if (auto gains = m.retained_gains.find(id); gains != m.retained_gains.end()) {
            track.last_gains = gains->second;
            m.retained_gains.erase(gains);
        }
        m.tracks.push_back(std::move(track));
        added = true;
    });
    if (!added) return std::unexpected(AudioError::other(kPoisonedLockText));
    return {};
}

void TrackTable::unload(const Uuid& id) {
    if (auto it = slots_.find(id); it != slots_.end()) {
        if (const auto* streamed = std::get_if<StreamedFile>(&it->second.source)) {
            (void)disk_.send(ClosePlayback{streamed->stream_slot});
        }
        slots_.erase(it);
    }
    with_mix(*mix_, [&](MixState& m) {
        std::erase_if(m.tracks, [&](const MixTrack& track) {
            if (track.track_id != id) return false;
            if (track.last_gains) m.retained_gains.insert_or_assign(id, *track.last_gains);
            return true;
        });
    });
}

void TrackTable::update_path(const Uuid& id, const std::filesystem::path& path) {
    const TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    if (const auto* streamed = std::get_if<StreamedFile>(&slot->source)) {
        (void)disk_.send(UpdatePath{streamed->stream_slot, path});
    }
}

void TrackTable::set_volume(const Uuid& id, float volume) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    slot->volume = std::clamp(volume, 0.0f, 1.0f);
    sync_to_mixer();
}

void TrackTable::set_pan(const Uuid& id, float pan) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    slot->pan = std::clamp(pan, -1.0f, 1.0f);
    sync_to_mixer();
}

void TrackTable::set_mute(const Uuid& id, bool muted) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    slot->muted = muted;
    sync_to_mixer();
}

void TrackTable::set_solo(const Uuid& id, bool soloed) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    slot->soloed = soloed;
    sync_to_mixer();
}

void TrackTable::sync_to_mixer() {
    reserve_meters(slots_.size());
    with_mix(*mix_, [&](MixState& m) {
        std::erase_if(m.tracks, [&](const MixTrack& track) {
            if (slots_.contains(track.track_id)) return false;
            if (track.last_gains) m.retained_gains.insert_or_assign(track.track_id, *track.last_gains);
            return true;
        });
        for (const auto& [id, slot] : slots_) {
            auto existing = std::find_if(m.tracks.begin(), m.tracks.end(),
                                         [&](const MixTrack& track) { return track.track_id == id; });
            if (existing != m.tracks.end()) {
                existing->start_frame = slot.start_frame;
                existing->volume = slot.volume;
                existing->pan = slot.pan;
                existing->input_trim_db = slot.input_trim_db;
                existing->muted = slot.muted;
                existing->soloed = slot.soloed;
                existing->recording = slot.recording;
                existing->input_monitor = slot.input_monitor;
                continue;
            }
            const auto* memory = std::get_if<InMemoryAudio>(&slot.source);
            if (memory == nullptr) continue;  // a streamed slot gets its mixer track only from a load
            MixTrack track{
                .track_id = id,
                .source = *memory,
                .start_frame = slot.start_frame,
                .volume = slot.volume,
                .pan = slot.pan,
                .input_trim_db = slot.input_trim_db,
                .channels = slot.channels,
                .muted = slot.muted,
                .soloed = slot.soloed,
                .recording = slot.recording,
                .input_monitor = slot.input_monitor,
                .last_gains = std::nullopt,
            };
            if (auto gains = m.retained_gains.find(id); gains != m.retained_gains.end()) {
                track.last_gains = gains->second;
                m.retained_gains.erase(gains);
            }
            m.tracks.push_back(std::move(track));
        }
    });
}

void TrackTable::request_seek_all(uint64_t frame) {
    for (auto& [id, slot] : slots_) {
        if (auto* streamed = std::get_if<StreamedFile>(&slot.source)) streamed->flags->request_seek(frame);
    }
}

}  // namespace vorlane
