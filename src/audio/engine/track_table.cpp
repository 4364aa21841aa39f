/*
 * Keeps the engine's tracks in two views: `slots_`, a map from track id to its settings and
 * source, and `order_`, the mixer's track list in the order tracks were added. Every change to
 * `order_` is published to the mix as a fresh `TrackList` copy, and every settings change is
 * pushed into the track's atomic controls, so the audio side reads both without locks. File tracks
 * are opened on the disk thread by message and streamed from it, while placeholders made for
 * recording play an empty in-memory buffer. Gains of a mixer track that is removed are kept by id
 * and given back when that id returns.
 */
#include "audio/engine/track_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "audio/codec/wav_reader.hpp"
#include "audio/engine/rate_match.hpp"

namespace vorlane {
namespace {

std::shared_ptr<const std::vector<float>> no_samples() { return std::make_shared<const std::vector<float>>(); }

}  // namespace

TrackTable::TrackTable(EngineConfig config, std::shared_ptr<const TransportState> transport,
                       std::shared_ptr<MixShared> mix)
    : config_(config), mix_(std::move(mix)), disk_(std::move(transport)) {}

TrackSlot* TrackTable::find(const Uuid& id) {
    auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : &it->second;
}

TrackSlot& TrackTable::slot_or_placeholder(const Uuid& id) {
    // `try_emplace` leaves an existing slot untouched, so a loaded track keeps its file source and
    // settings; only a new id gets the empty source and a mixer track.
    auto [it, inserted] = slots_.try_emplace(id);
    if (inserted) {
        TrackSlot& slot = it->second;
        InMemoryAudio empty{no_samples(), config_.sample_rate};
        slot.source = empty;
        slot.mix = std::make_shared<MixTrack>(id, empty, slot.start_frame, slot.channels);
        if (auto gains = retained_gains_.extract(id)) slot.mix->set_last_gains(gains.mapped());
        push_settings(id);
        order_.push_back(slot.mix);
        publish_tracks();
    }
    return it->second;
}

void TrackTable::drop_placeholder(const Uuid& id) {
    // Unlike `unload`, no close message goes to the disk thread: a placeholder's audio is in
    // memory.
    slots_.erase(id);
    remove_from_mixer(id);
}

std::expected<void, AudioError> TrackTable::load(const Uuid& id, const std::filesystem::path& path,
                                                 uint64_t start_frame) {
    // Only the user's settings carry over; the recording flag, source and start frame come from
    // this load.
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
    // The old slot and its stream are gone from here on, so a load that fails below leaves the id
    // with no slot and these settings dropped.
    unload(id);

    auto playable = rate_matched_file(path, config_.sample_rate);
    if (!playable) return std::unexpected(playable.error());
    auto header = WavReader::open(*playable);
    if (!header) {
        // A failure to open the file itself is reported as `other`, and any failure reading the
        // header as `invalid_wav`.
        auto error = classify_wav_open_error(header.error());
        if (error.stage == WavOpenStage::File) {
            return std::unexpected(AudioError::other(fmt::format("open WAV: {}", error.text)));
        }
        return std::unexpected(AudioError::invalid_wav(fmt::format("read WAV header: {}", error.text)));
    }
    uint16_t channels = header->format().channels;
    uint64_t total_frames = header->frames();

    // Each load gets a new stream number; it names the stream in the open request, in the awaited
    // reply and in later close, seek and path messages.
    uint32_t stream_slot = next_stream_slot_++;  // wraps
    // The disk thread preloads at least `kLoopHeadMinFrames`, or `kLoopHeadBuffers` output buffers
    // when those are longer.
    size_t head_frames = std::max(kLoopHeadMinFrames, kLoopHeadBuffers * size_t{config_.buffer_size});
    auto sent = disk_.send(OpenPlayback{*playable, total_frames, head_frames, start_frame, stream_slot, channels});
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

    kept.source = StreamedFile{stream_slot, total_frames, opened.flags, *playable};
    kept.start_frame = start_frame;
    kept.channels = channels;
    // The scratch buffer holds one output buffer for every channel: 256 frames of stereo is 512
    // floats.
    kept.mix = std::make_shared<MixTrack>(
        id,
        StreamedAudio{std::move(opened.ring), opened.flags, total_frames,
                      std::vector<float>(size_t{config_.buffer_size} * channels), 0, 0, false},
        start_frame, channels);
    if (auto gains = retained_gains_.extract(id)) kept.mix->set_last_gains(gains.mapped());
    // The new mixer track goes to the end, so a reloaded track moves after the others in the mix
    // and in mixdown.
    order_.push_back(kept.mix);
    slots_.insert_or_assign(id, std::move(kept));
    push_settings(id);
    publish_tracks();
    return {};
}

void TrackTable::unload(const Uuid& id) {
    if (auto it = slots_.find(id); it != slots_.end()) {
        // The send's result is ignored, so the slot goes even when the close message cannot be
        // sent.
        if (const auto* streamed = std::get_if<StreamedFile>(&it->second.source)) {
            (void)disk_.send(ClosePlayback{streamed->stream_slot});
        }
        slots_.erase(it);
    }
    remove_from_mixer(id);
}

void TrackTable::remove_from_mixer(const Uuid& id) {
    auto it = std::find_if(order_.begin(), order_.end(), [&](const auto& track) { return track->track_id == id; });
    if (it == order_.end()) return;
    // The gains are kept so that a later load or placeholder with this id starts from them.
    if (auto gains = (*it)->last_gains()) retained_gains_.insert_or_assign(id, *gains);
    order_.erase(it);
    publish_tracks();
}

void TrackTable::publish_tracks() { mix_->tracks.publish(std::make_shared<TrackList>(TrackList{order_})); }

void TrackTable::update_path(const Uuid& id, const std::filesystem::path& path) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    if (auto* streamed = std::get_if<StreamedFile>(&slot->source)) {
        streamed->path = path;
        (void)disk_.send(UpdatePath{streamed->stream_slot, path});
    }
}

// Setters ignore unknown ids and clamp instead of refusing: a volume of -0.5 is stored as 0 and a
// pan of 1.5 as 1.
void TrackTable::set_volume(const Uuid& id, float volume) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    slot->volume = std::clamp(volume, 0.0f, kMaxTrackVolume);
    push_settings(id);
}

void TrackTable::set_pan(const Uuid& id, float pan) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    slot->pan = std::clamp(pan, -1.0f, 1.0f);
    push_settings(id);
}

void TrackTable::set_mute(const Uuid& id, bool muted) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    slot->muted = muted;
    push_settings(id);
}

void TrackTable::set_solo(const Uuid& id, bool soloed) {
    TrackSlot* slot = find(id);
    if (slot == nullptr) return;
    slot->soloed = soloed;
    push_settings(id);
}

void TrackTable::push_settings(const Uuid& id) {
    const TrackSlot* slot = find(id);
    // Nothing to do for an unknown id or a slot without a mixer track.
    if (slot == nullptr || !slot->mix) return;
    TrackControls& c = slot->mix->controls;
    // Relaxed stores: each control is read on its own, with no order promised between them.
    c.volume.store(slot->volume, std::memory_order_relaxed);
    c.pan.store(slot->pan, std::memory_order_relaxed);
    c.muted.store(slot->muted, std::memory_order_relaxed);
    c.soloed.store(slot->soloed, std::memory_order_relaxed);
    c.recording.store(slot->recording, std::memory_order_relaxed);
    c.input_monitor.store(slot->input_monitor, std::memory_order_relaxed);
}

void TrackTable::request_seek_all(uint64_t frame) {
    // Only streamed tracks seek; in-memory placeholder audio is left as is.
    for (auto& [id, slot] : slots_) {
        if (auto* streamed = std::get_if<StreamedFile>(&slot.source)) streamed->flags->request_seek(frame);
    }
}

std::vector<TrackMeter> TrackTable::take_meters() {
    mix_->tracks.reclaim();  // polled often, so replaced lists do not linger
    std::vector<TrackMeter> meters;
    meters.reserve(order_.size());
    for (const auto& track : order_) {
        // The exchange with zero resets each peak as it is read, so each call reports the peak
        // since the previous call and none is lost in between.
        meters.push_back({track->track_id, track->controls.peak_l.exchange(0.0f, std::memory_order_relaxed),
                          track->controls.peak_r.exchange(0.0f, std::memory_order_relaxed)});
    }
    return meters;
}

std::vector<MixdownTrack> TrackTable::mixdown_tracks() const {
    std::vector<MixdownTrack> tracks;
    // Follows the mixer order and leaves out tracks with no slot or with a source that is not a
    // streamed file, such as recording placeholders.
    for (const auto& track : order_) {
        auto it = slots_.find(track->track_id);
        if (it == slots_.end()) continue;
        const TrackSlot& slot = it->second;
        const auto* streamed = std::get_if<StreamedFile>(&slot.source);
        if (streamed == nullptr) continue;
        tracks.push_back({streamed->path, slot.start_frame, streamed->total_frames, slot.channels, slot.volume, slot.pan,
                          slot.muted, slot.soloed});
    }
    return tracks;
}

}  // namespace vorlane
