// Live streaming commands: start a sender or a receiver, stop, and feed received packets.
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"
#include "app/live/stream_receiver.hpp"
#include "app/live/stream_sender.hpp"

namespace vorlane {
namespace {

const Json kNull = Json(nullptr);
constexpr const char* kNotReceiving = "not in receiver mode";

using RoleSlot = Guarded<std::optional<StreamRole>>;

// Takes the role out and drops it outside the lock: a sender joins its worker.
std::expected<void, std::string> drop_role(RoleSlot& slot) {
    std::optional<StreamRole> old;
    {
        auto role = slot.lock();
        if (!role) return std::unexpected(std::string(kPoisonedLockText));
        old = std::exchange(**role, std::nullopt);
    }
    return {};
}

// Stores a role made and attached while the role lock was free, replacing whatever another
// start stored meanwhile.
CommandResult store_role(RoleSlot& slot, StreamRole made) {
    std::optional<StreamRole> old;
    {
        auto role = slot.lock();
        if (!role) return std::unexpected(std::string(kPoisonedLockText));
        old = std::exchange(**role, std::move(made));
    }
    return kNull;
}

// Drops the current role, then makes the new one and attaches it under the engine lock (the
// receiver sizes its queue by the engine's buffer), then stores it. The role lock is never
// held with the engine lock.
template <typename Make>
CommandResult start_role(CommandContext& context, Make make) {
    if (auto dropped = drop_role(*context.state.stream_role); !dropped) return std::unexpected(dropped.error());
    auto made = context.state.with_engine([&](AudioEngine& engine) { return make(engine); });
    if (!made) return std::unexpected(made.error());
    return store_role(*context.state.stream_role, std::move(*made));
}

CommandResult start_stream_sender(CommandContext& context, const Args& a) {
    const auto rate = a.get<uint32_t>("sampleRate");
    return start_role(context, [&](AudioEngine& engine) -> std::expected<StreamRole, std::string> {
        auto sender = StreamSender::start(context.events, rate);
        if (!sender) return std::unexpected(sender.error());
        engine.attach_streaming_send_only((*sender)->send_end());
        return std::shared_ptr<StreamSender>(std::move(*sender));
    });
}

// `lowLatency` (optional, false when absent) switches to the adaptive receive path.
CommandResult start_stream_receiver(CommandContext& context, const Args& a) {
    const auto rate = a.get<uint32_t>("sampleRate");
    const auto mode = a.get<std::optional<bool>>("lowLatency").value_or(false) ? StreamReceiver::Mode::low_latency
                                                                              : StreamReceiver::Mode::specified;
    return start_role(context, [&](AudioEngine& engine) -> std::expected<StreamRole, std::string> {
        auto receiver = StreamReceiver::create(rate, engine.config().buffer_size, mode);
        if (!receiver) return std::unexpected(receiver.error());
        engine.attach_streaming_recv_only((*receiver)->receive_end());
        return std::shared_ptr<StreamReceiver>(std::move(*receiver));
    });
}

CommandResult stop_streaming(CommandContext& context, const Args&) {
    auto detached = context.state.with_engine([](AudioEngine& engine) -> std::expected<void, std::string> {
        engine.detach_streaming();
        return {};
    });
    if (!detached && detached.error() != kEngineNotInitialized) return std::unexpected(detached.error());
    if (auto dropped = drop_role(*context.state.stream_role); !dropped) return std::unexpected(dropped.error());
    return kNull;
}

// Holds the role lock while the packet is decoded and filed, so a stop waits for it.
CommandResult stream_audio_in(CommandContext& context, const Args& a) {
    auto role = context.state.stream_role->lock();
    if (!role) return std::unexpected(std::string(kPoisonedLockText));
    if (!**role) return std::unexpected(std::string(kNotReceiving));
    auto* receiver = std::get_if<std::shared_ptr<StreamReceiver>>(&***role);
    if (receiver == nullptr) return std::unexpected(std::string(kNotReceiving));
    (*receiver)->receive_packet(a.get<uint32_t>("sequence"), a.get<std::vector<uint8_t>>("data"));
    return kNull;
}

}  // namespace

std::vector<Command> streaming_commands() {
    return {
        {"start_stream_sender", {{"sampleRate", &arg::u32}}, CommandMode::Sync, start_stream_sender},
        {"start_stream_receiver", {{"sampleRate", &arg::u32}, {"lowLatency", &arg::opt_boolean}}, CommandMode::Sync,
         start_stream_receiver},
        {"stop_streaming", {}, CommandMode::Sync, stop_streaming},
        {"stream_audio_in", {{"sequence", &arg::u32}, {"data", &arg::bytes}}, CommandMode::Sync, stream_audio_in},
    };
}

}  // namespace vorlane
