// Live streaming commands.
#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"

namespace vorlane {

std::vector<Command> streaming_commands() {
    return {
        pending_command("start_stream_sender", {{"sampleRate", &arg::u32}}),
        pending_command("start_stream_receiver", {{"sampleRate", &arg::u32}}),
        pending_command("stop_streaming", {}),
        pending_command("stream_audio_in", {{"sequence", &arg::u32}, {"data", &arg::bytes}}),
    };
}

}  // namespace vorlane
