/*
 * Joins a talkback server over a WebSocket and runs two threads. A mix thread fills the voices
 * ring from VoiceMix every 5 ms. A reconnect thread sleeps on dropped_ until on_dropped sets the
 * status to "reconnecting", then retries with a doubling delay. Socket handlers feed text messages
 * into the participant list and binary frames into VoiceMix, and the microphone's packets leave
 * through send_voice. tell builds the "talkback-state" payload from the state under mutex_ plus
 * VoiceMix's speaking flags, and emits only when its JSON text differs from the last one sent.
 */
#include "app/live/talkback_room.hpp"

#include <algorithm>

#include "app/json/json.hpp"
#include "app/live/live_thread.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

constexpr std::chrono::milliseconds kMixInterval{5};
constexpr size_t kTellEveryPasses = 20;  // 100 ms
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);
constexpr const char* kExpiredReason = "Talkback token expired: request new credentials";

// The token's subject: whose voice is ours. A token that cannot be read names no one; the
// server decides whether it lets us in.
std::string token_subject(const std::string& token) {
    // The subject is read from the text between the first two dots of a JWT-style token. A token
    // with fewer than two dots yields an empty id.
    const size_t first = token.find('.');
    const size_t second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    std::string payload = token.substr(first + 1, second - first - 1);
    // This converts base64url to the standard alphabet and pads to a multiple of four. A
    // 10-character payload gets two '=' and becomes 12.
    std::ranges::replace(payload, '-', '+');
    std::ranges::replace(payload, '_', '/');
    while (payload.size() % 4 != 0) payload.push_back('=');
    auto bytes = decode_base64(payload);
    if (!bytes) return {};
    // Parsing runs with exceptions off, so bad JSON gives a non-object value and the function
    // returns an empty string.
    Json claims = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
    return claims.is_object() && claims.contains("sub") && claims["sub"].is_string() ? claims["sub"].get<std::string>()
                                                                                      : std::string();
}

}  // namespace

std::expected<std::unique_ptr<TalkbackRoom>, std::string> TalkbackRoom::join(const Credentials& credentials,
                                                                             uint32_t engine_rate,
                                                                             uint32_t buffer_frames,
                                                                             EventSink& events) {
    // One output buffer and two of the mix thread's pauses, as the live stream's low-latency ring.
    const size_t pause_frames = size_t{engine_rate} * kMixInterval.count() / 1000;
    auto top_up = RingTopUp::create(engine_rate, VoiceMix::kChannels, VoiceMix::kChannels * (buffer_frames + 2 * pause_frames));
    if (!top_up) return std::unexpected(top_up.error());
    std::unique_ptr<TalkbackRoom> room(new TalkbackRoom(credentials, std::move(*top_up), events));
    // The first connect happens before any thread starts, so a refusal returns with nothing to
    // stop. The handlers capture this, which is already at its final heap address.
    auto socket = room->open();
    if (!socket) return std::unexpected(socket.error());
    {
        // The socket's handlers may already be running, so socket_ and status_ are set under the
        // lock.
        std::lock_guard lock(room->mutex_);
        room->socket_ = std::move(*socket);
        room->status_ = "connected";
    }
    auto mixer = start_live_thread([r = room.get()](std::stop_token stop) { r->mix_loop(stop); });
    if (!mixer) return std::unexpected("failed to start the talkback mix: " + mixer.error());
    room->mixer_ = std::move(*mixer);
    auto reconnector = start_live_thread([r = room.get()](std::stop_token stop) { r->reconnect_loop(stop); });
    if (!reconnector) return std::unexpected("failed to start the talkback connection: " + reconnector.error());
    room->reconnector_ = std::move(*reconnector);
    log("[talkback] joined the room");
    // The first tell reports "connected" and an empty participant list.
    room->tell();
    return room;
}

TalkbackRoom::TalkbackRoom(const Credentials& credentials, RingTopUp top_up, EventSink& events)
    : credentials_(credentials),
      local_user_id_(token_subject(credentials.token)),
      events_(events),
      top_up_(std::move(top_up)) {
    auto [voices, voices_end] = make_spsc_ring(top_up_.target_samples() + top_up_.overshoot_samples());
    voices_ = std::move(voices);
    voices_end_ = std::move(voices_end);
}

TalkbackRoom::~TalkbackRoom() {
    // request_stop and notify_all make a reconnector blocked on dropped_ return. Assigning empty
    // jthreads then joins both threads before the sender and socket are taken out.
    reconnector_.request_stop();
    dropped_.notify_all();
    reconnector_ = {};
    mixer_ = {};
    std::unique_ptr<TalkbackSender> sender;
    std::unique_ptr<net::WebSocketClient> socket;
    {
        std::lock_guard lock(mutex_);
        sender = std::move(sender_);
        socket = std::move(socket_);
    }
    // The microphone's worker sends through the socket: it goes first. The socket's handlers
    // take the lock, so neither is destroyed while holding it.
    sender.reset();
    // joined is false when join failed before storing a socket, so "left" is logged only after a
    // real join.
    const bool joined = socket != nullptr;
    socket.reset();
    if (joined) log("[talkback] left the room");
}

std::expected<std::unique_ptr<net::WebSocketClient>, std::string> TalkbackRoom::open() {
    net::WebSocketClient::Handlers handlers{
        .on_text = [this](std::string_view text) { on_text(text); },
        .on_binary = [this](std::span<const uint8_t> frame) { on_voice(frame); },
        .on_closed = [this](const std::string& reason) { on_dropped(reason); },
    };
    auto socket = net::WebSocketClient::connect(credentials_.url + "?token=" + credentials_.token, std::move(handlers));
    if (socket) return std::move(*socket);
    const auto& refusal = socket.error();
    // Only a 401 whose body exactly matches kExpiredReason becomes kTalkbackTokenExpired. Any
    // other HTTP refusal carries its status and body. A zero status returns the body alone as the
    // reason.
    if (refusal.status == 401 && refusal.body == kExpiredReason) return std::unexpected(kTalkbackTokenExpired);
    if (refusal.status != 0) return std::unexpected(fmt::format("talkback refused: {} {}", refusal.status, refusal.body));
    return std::unexpected(refusal.body);
}

void TalkbackRoom::on_text(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    // Messages without an object payload and a non-empty user_id are ignored.
    if (!message.is_object() || !message.contains("payload") || !message["payload"].is_object()) return;
    const Json& payload = message["payload"];
    const std::string type = message.value("type", "");
    const std::string user_id = payload.value("user_id", "");
    if (user_id.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // Every entry for this user is removed first, so a repeated join replaces rather than
        // duplicates. Any message type other than "talkback_joined" leaves the user absent.
        std::erase_if(participants_, [&](const Participant& p) { return p.user_id == user_id; });
        if (type == "talkback_joined") participants_.push_back({user_id, payload.value("display_name", "")});
    }
    // The voice is removed from VoiceMix outside mutex_.
    if (type == "talkback_left") mix_.remove(user_id);
    tell();
}

void TalkbackRoom::on_voice(std::span<const uint8_t> frame) {
    // [n][speaker id][4-byte sequence][Opus]
    if (frame.empty() || frame.size() < size_t{1} + frame[0] + 5) return;
    const size_t n = frame[0];
    const std::string_view speaker(reinterpret_cast<const char*>(frame.data() + 1), n);
    const auto* packet = frame.data() + 1 + n;
    // The sequence is read big-endian, the highest byte first.
    const uint32_t sequence = (uint32_t{packet[0]} << 24) | (uint32_t{packet[1]} << 16) | (uint32_t{packet[2]} << 8) |
                              packet[3];
    (void)mix_.push(speaker, sequence, frame.subspan(1 + n + 4), std::chrono::steady_clock::now());
}

void TalkbackRoom::on_dropped(const std::string& reason) {
    log("[talkback] connection lost: {}", reason);
    {
        std::lock_guard lock(mutex_);
        // "reconnecting" is the exact value the reconnect loop's wait predicate looks for.
        status_ = "reconnecting";
        // The room tells everyone present again on the next connection.
        participants_.clear();
    }
    dropped_.notify_all();
    tell();
}

void TalkbackRoom::reconnect_loop(std::stop_token stop) {
    std::chrono::milliseconds wait = kFirstRetry;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The wait returns false when stop is requested before the status reads
            // "reconnecting", which ends the thread.
            if (!dropped_.wait(lock, stop, [&] { return status_ == "reconnecting"; })) return;
        }
        // The delay comes before every attempt, including the first one after a drop.
        if (!pause_unless_stopped(stop, wait)) return;
        auto socket = open();
        std::unique_ptr<net::WebSocketClient> old;
        {
            std::lock_guard lock(mutex_);
            if (socket) {
                // The replaced socket is swapped out under the lock but destroyed only after the
                // lock is released, because its handlers take mutex_.
                old = std::exchange(socket_, std::move(*socket));
                status_ = "connected";
                wait = kFirstRetry;
            } else if (socket.error() == kTalkbackTokenExpired) {
                status_ = kTalkbackTokenExpired;
            } else {
                log("[talkback] reconnect failed: {}", socket.error());
                // The delays run 1, 2, 4, 8, 16 s, then stay capped at 30 s. A successful connect
                // resets the delay to 1 s.
                wait = std::min<std::chrono::milliseconds>(wait * 2, kLongestRetry);
            }
        }
        old.reset();
        tell();
    }
}

void TalkbackRoom::use_microphone(std::unique_ptr<TalkbackSender> sender) {
    std::unique_ptr<TalkbackSender> old;
    {
        std::lock_guard lock(mutex_);
        // A new sender takes on the current mute state before it becomes visible.
        if (sender) sender->set_muted(muted_);
        old = std::exchange(sender_, std::move(sender));
    }
    // The replaced sender is destroyed after the lock is released. Its destructor stops and joins
    // its worker.
    old.reset();
    tell();
}

void TalkbackRoom::send_voice(std::span<const uint8_t> packet) {
    std::lock_guard lock(mutex_);
    // Packets arriving while the status is anything but "connected" are dropped.
    if (socket_ && status_ == "connected") socket_->send_binary(packet);
}

void TalkbackRoom::set_muted(bool muted) {
    {
        std::lock_guard lock(mutex_);
        muted_ = muted;
        if (sender_) sender_->set_muted(muted);
    }
    tell();
}

void TalkbackRoom::mix_loop(std::stop_token stop) {
    size_t passes = 0;
    do {
        top_up();
        // Every 20 passes, about 100 ms, tell runs so changes in speaking flags reach the
        // interface. It emits only if something changed.
        if (++passes % kTellEveryPasses == 0) tell();
    } while (pause_unless_stopped(stop, kMixInterval));
}

void TalkbackRoom::top_up() {
    top_up_.fill(voices_, [this](float* out, size_t frames) { mix_.mix(out, frames); });
}

// One at a time, so the last state told is the last state made.
void TalkbackRoom::tell() {
    std::lock_guard telling(tell_mutex_);
    // The voice snapshot is taken before mutex_ is locked.
    const auto voices = mix_.voices();
    Json participants = Json::array();
    Json payload;
    {
        std::lock_guard lock(mutex_);
        for (const Participant& p : participants_) {
            const bool local = p.user_id == local_user_id_;
            bool speaking = false;
            if (local) {
                speaking = sender_ && sender_->speaking();
            } else if (auto voice = std::ranges::find(voices, p.user_id, &VoiceMix::Voice::speaker); voice != voices.end()) {
                speaking = voice->speaking;
            }
            participants.push_back(
                {{"user_id", p.user_id}, {"display_name", p.display_name}, {"speaking", speaking}, {"local", local}});
        }
        payload = {{"status", status_},
                   {"connected", status_ == "connected"},
                   {"muted", muted_},
                   {"microphone", sender_ != nullptr},
                   {"participants", std::move(participants)}};
    }
    std::string told = payload.dump();
    // Comparing the dumped text suppresses repeats, including the periodic calls from the mix
    // loop.
    if (told == last_told_) return;
    last_told_ = std::move(told);
    events_.emit(kTalkbackStateEvent, payload);
}

}  // namespace vorlane
