// Offline mixdown commands: the project's mix rendered into a file while playback goes on.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "app/core/command_registry.hpp"
#include "audio/engine/mixdown.hpp"

namespace vorlane {
namespace {

constexpr const char* kProgressEvent = "mixdown-progress";

// The one mixdown that may run at a time, and the way to cancel it.
struct RunningMixdown {
    std::mutex mutex;
    std::optional<std::stop_source> stop;
};

// Holds the registry's one mixdown slot for a render, and frees it when the render ends.
class MixdownClaim {
public:
    static std::optional<MixdownClaim> take(std::shared_ptr<RunningMixdown> running) {
        std::lock_guard lock(running->mutex);
        if (running->stop) return std::nullopt;
        running->stop.emplace();
        std::stop_token token = running->stop->get_token();
        return MixdownClaim(std::move(running), std::move(token));
    }
    MixdownClaim(MixdownClaim&& other) noexcept = default;
    MixdownClaim& operator=(MixdownClaim&&) = delete;
    ~MixdownClaim() {
        if (!running_) return;
        std::lock_guard lock(running_->mutex);
        running_->stop.reset();
    }

    std::stop_token token() const { return token_; }

private:
    MixdownClaim(std::shared_ptr<RunningMixdown> running, std::stop_token token)
        : running_(std::move(running)), token_(std::move(token)) {}

    std::shared_ptr<RunningMixdown> running_;
    std::stop_token token_;
};

CommandResult render_mixdown(CommandContext& context, const Args& a, const std::shared_ptr<RunningMixdown>& running) {
    const auto& format_text = a.get<std::string>("format");
    auto format = parse_mixdown_format(format_text);
    if (!format) return std::unexpected(format.error());
    auto claim = MixdownClaim::take(running);
    if (!claim) return std::unexpected(std::string("a mixdown is already running"));
    // Only the snapshot is taken under the engine lock; the render runs without it, so
    // playback, meters and other commands go on meanwhile.
    auto source = context.state.with_engine(
        [](AudioEngine& engine) -> std::expected<MixdownSource, std::string> { return engine.mixdown_source(); });
    if (!source) return std::unexpected(source.error());
    const auto& path = a.get<std::string>("path");
    MixdownOptions options{
        .loop_only = a.get<bool>("loopOnly"),
        .cancel = claim->token(),
        .progress =
            [&context](uint64_t done, uint64_t total) {
                context.events.emit(kProgressEvent, Json{{"frames_done", done}, {"frames_total", total}});
            },
    };
    auto frames = write_mixdown(*source, path, *format, options);
    if (!frames) return std::unexpected(frames.error());
    return Json{{"path", path}, {"frames", *frames}, {"sample_rate", source->sample_rate}, {"format", format_text}};
}

}  // namespace

std::vector<Command> mixdown_commands() {
    auto running = std::make_shared<RunningMixdown>();
    return {
        {"render_mixdown",
         {{"path", &arg::text}, {"format", &arg::text}, {"loopOnly", &arg::boolean}},
         CommandMode::Async,
         [running](CommandContext& context, const Args& a) -> CommandResult {
             return render_mixdown(context, a, running);
         }},
        {"cancel_mixdown", {}, CommandMode::Sync,
         [running](CommandContext&, const Args&) -> CommandResult {
             std::lock_guard lock(running->mutex);
             if (running->stop) running->stop->request_stop();
             return nullptr;
         }},
        // The mix's destination, asked of the user; null when they cancel.
        {"pick_mixdown_path", {{"format", &arg::text}}, CommandMode::Async,
         [](CommandContext& context, const Args& a) -> CommandResult {
             const auto& format = a.get<std::string>("format");
             if (auto parsed = parse_mixdown_format(format); !parsed) return std::unexpected(parsed.error());
             auto chosen = context.desktop.save_file(fmt::format("mix.{}", format));
             return chosen ? Json(*chosen) : Json(nullptr);
         }},
    };
}

}  // namespace vorlane
