// Talkback commands: join and leave the project's voice room, the microphone, its mute and
// the receive volume. The room's state comes as "talkback-state" events.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"
#include "app/live/talkback_room.hpp"
#include "app/live/talkback_sender.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

const Json kNull = Json(nullptr);
constexpr const char* kNotInRoom = "not in a talkback room";
// The talkback device that is the recording interface itself: its first channel is taken from
// the engine's input stream, since a hardware device opens only once.
constexpr const char* kRecordingInput = "the recording input";

// Takes the room out and lets it go outside the lock: leaving joins its threads.
std::expected<void, std::string> leave(CommandContext& context) {
    std::shared_ptr<TalkbackRoom> old;
    {
        auto room = context.state.talkback->lock();
        if (!room) return std::unexpected(std::string(kPoisonedLockText));
        old = std::exchange(**room, nullptr);
    }
    if (!old) return {};
    (void)context.state.with_engine([](AudioEngine& engine) -> std::expected<void, std::string> {
        engine.detach_talkback();
        engine.detach_talkback_input();
        return {};
    });
    old.reset();
    context.events.emit(kTalkbackStateEvent, Json{{"status", "disconnected"},
                                                  {"connected", false},
                                                  {"muted", false},
                                                  {"microphone", false},
                                                  {"participants", Json::array()}});
    return {};
}

// Opens the microphone — a device on a backend of its own, or the recording input through the
// engine — and hands it to `room`; the error says why it could not be had, and the room
// listens on without it.
CommandResult open_microphone(CommandContext& context, TalkbackRoom& room, const std::optional<std::string>& device,
                              uint32_t rate) {
    room.use_microphone(nullptr);
    auto send = [&room](std::span<const uint8_t> packet) { room.send_voice(packet); };
    std::expected<std::unique_ptr<TalkbackSender>, std::string> sender;
    if (device == kRecordingInput) {
        auto [tap, captured] = make_spsc_ring(rate);
        auto tapped = context.state.with_engine([&, &tap = tap](AudioEngine& engine) -> std::expected<void, std::string> {
            engine.attach_talkback_input(0, std::move(tap));
            return {};
        });
        sender = tapped ? TalkbackSender::start_from(std::move(captured), rate, send)
                        : std::unexpected(tapped.error());
    } else {
        (void)context.state.with_engine([](AudioEngine& engine) -> std::expected<void, std::string> {
            engine.detach_talkback_input();
            return {};
        });
        sender = TalkbackSender::start(context.state.make_backend(), device, rate, send);
    }
    if (!sender) {
        log("[talkback] microphone unavailable: {}", sender.error());
        return std::unexpected(fmt::format("talkback microphone unavailable ({}); listening only", sender.error()));
    }
    room.use_microphone(std::move(*sender));
    return kNull;
}

CommandResult talkback_connect(CommandContext& context, const Args& a) {
    if (auto left = leave(context); !left) return std::unexpected(left.error());
    uint32_t rate = 0;
    uint32_t buffer = 0;
    auto sized = context.state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        rate = engine.config().sample_rate;
        buffer = engine.config().buffer_size;
        return {};
    });
    if (!sized) return std::unexpected(sized.error());
    auto joined = TalkbackRoom::join({a.get<std::string>("url"), a.get<std::string>("token")}, rate, buffer,
                                     context.events);
    if (!joined) {
        if (joined.error() == kTalkbackTokenExpired) {
            context.events.emit(kTalkbackStateEvent, Json{{"status", kTalkbackTokenExpired},
                                                          {"connected", false},
                                                          {"muted", false},
                                                          {"microphone", false},
                                                          {"participants", Json::array()}});
        }
        return std::unexpected(joined.error());
    }
    TalkbackRoom& room = **joined;
    // Voices are heard with the transport stopped too: the output must be running, and is
    // opened again if its device had failed.
    auto attached = context.state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        if (auto started = engine.start_output_stream(); !started) return std::unexpected(started.error().to_string());
        engine.attach_talkback(room.voices_end());
        return {};
    });
    if (!attached) return std::unexpected(attached.error());
    {
        auto slot = context.state.talkback->lock();
        if (!slot) return std::unexpected(std::string(kPoisonedLockText));
        **slot = std::move(*joined);
    }
    return open_microphone(context, room, a.get<std::optional<std::string>>("deviceName"), rate);
}

CommandResult talkback_disconnect(CommandContext& context, const Args&) {
    if (auto left = leave(context); !left) return std::unexpected(left.error());
    return kNull;
}

// Runs `op` on the room under the slot's lock; commands on the room are quick.
template <typename Op>
CommandResult with_room(CommandContext& context, Op op) {
    auto slot = context.state.talkback->lock();
    if (!slot) return std::unexpected(std::string(kPoisonedLockText));
    if (!**slot) return std::unexpected(std::string(kNotInRoom));
    return op(***slot);
}

CommandResult talkback_set_muted(CommandContext& context, const Args& a) {
    return with_room(context, [&](TalkbackRoom& room) -> CommandResult {
        room.set_muted(a.get<bool>("muted"));
        return kNull;
    });
}

CommandResult talkback_set_volume(CommandContext& context, const Args& a) {
    return with_room(context, [&](TalkbackRoom& room) -> CommandResult {
        room.set_volume(std::clamp(a.get<float>("volume"), 0.0f, 1.0f));
        return kNull;
    });
}

CommandResult talkback_set_device(CommandContext& context, const Args& a) {
    uint32_t rate = 0;
    auto sized = context.state.with_engine([&](AudioEngine& engine) -> std::expected<void, std::string> {
        rate = engine.config().sample_rate;
        return {};
    });
    if (!sized) return std::unexpected(sized.error());
    return with_room(context, [&](TalkbackRoom& room) {
        return open_microphone(context, room, a.get<std::optional<std::string>>("deviceName"), rate);
    });
}

}  // namespace

std::vector<Command> talkback_commands() {
    return {
        {"talkback_connect", {{"url", &arg::text}, {"token", &arg::text}, {"deviceName", &arg::opt_text}},
         CommandMode::Sync, talkback_connect},
        {"talkback_disconnect", {}, CommandMode::Sync, talkback_disconnect},
        {"talkback_set_muted", {{"muted", &arg::boolean}}, CommandMode::Sync, talkback_set_muted},
        {"talkback_set_volume", {{"volume", &arg::f32}}, CommandMode::Sync, talkback_set_volume},
        {"talkback_set_device", {{"deviceName", &arg::opt_text}}, CommandMode::Sync, talkback_set_device},
    };
}

}  // namespace vorlane
