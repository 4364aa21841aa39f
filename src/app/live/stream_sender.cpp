/*
 * Runs a worker thread that owns the encoder and the read end of a ring, while the engine's output
 * callback writes into the other end through send_end. Each 5 ms pass drains everything the ring
 * holds, feeds it to the encoder and emits every finished packet as an event carrying its bytes.
 * It also logs counters every 2 s. start builds the encoder before any thread exists, so an
 * encoder failure is returned with no worker running.
 */
#include "app/live/stream_sender.hpp"

#include <chrono>
#include <vector>

#include "app/live/live_thread.hpp"
#include "app/live/stream_encoder.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

constexpr std::chrono::milliseconds kPassInterval{5};
constexpr std::chrono::seconds kStatusInterval{2};

void run_worker(const std::stop_token& stop, StreamEncoder encoder, RingConsumer ring, EventSink& events,
                uint32_t project_rate) {
    log("[stream-sender] thread started, project_rate={} needs_resample={}", project_rate, encoder.resampling());
    auto emit = [&events](std::span<const uint8_t> packet) {
        // Each packet is copied into a fresh byte vector for the Json event payload.
        events.emit(kStreamAudioOutEvent, Json(std::vector<uint8_t>(packet.begin(), packet.end())));
    };
    auto last_status = std::chrono::steady_clock::now();
    do {
        // Waiting samples come as up to two spans because the data may wrap around the ring's end.
        // commit_read comes after both adds, so the writer cannot reuse that space while the
        // encoder is taking it.
        RingVector waiting = ring->read_vector();
        encoder.add(waiting.first);
        encoder.add(waiting.second);
        ring->commit_read(waiting.size());
        encoder.encode(emit);
        auto now = std::chrono::steady_clock::now();
        // The status line is rate-limited by time, not by pass count, so it appears about every 2
        // s whatever the pass timing.
        if (now - last_status >= kStatusInterval) {
            log("[stream-sender] packets={} project_buf={} opus_buf={} peak={:.4f}", encoder.packets(),
                encoder.project_buffered(), encoder.opus_buffered(), encoder.take_peak());
            last_status = now;
        }
    } while (pause_unless_stopped(stop, kPassInterval));
    log("[stream-sender] thread stopped, total packets={}", encoder.packets());
}

}  // namespace

std::expected<std::unique_ptr<StreamSender>, std::string> StreamSender::start(EventSink& events,
                                                                              uint32_t project_rate) {
    auto encoder = StreamEncoder::create(project_rate);
    if (!encoder) {
        log("[stream-sender] failed to create encoder: {}", encoder.error());
        return std::unexpected(encoder.error());
    }
    // The sender keeps only the write end; the read end is moved into the worker's lambda, which
    // owns it from then on.
    auto [send, receive] = make_spsc_ring(kSendRingSamples);
    std::unique_ptr<StreamSender> sender(new StreamSender());
    sender->send_ = std::move(send);
    // events is captured by reference, which is why the sink must outlive the sender.
    auto worker = start_live_thread([encoder = std::move(*encoder), receive = std::move(receive), &events,
                                     project_rate](std::stop_token stop) mutable {
        run_worker(stop, std::move(encoder), std::move(receive), events, project_rate);
    });
    if (!worker) return std::unexpected("failed to start the stream sender: " + worker.error());
    sender->worker_ = std::move(*worker);
    return sender;
}

}  // namespace vorlane
