// The command surface over a real JACK server, as the interface drives it, and one take
// recorded while the transport plays: shared by the suites that record on JACK's loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/core/command_registry.hpp"
#include "support/files.hpp"
#include "support/jack_test.hpp"
#include "support/recording_sink.hpp"
#include "support/wait.hpp"

namespace vorlane::test {

class CommandsOnJack : public JackTest {
protected:
    CommandResult call(std::string_view name, Json args = Json::object()) { return registry_->call(name, args); }
    void ok(std::string_view name, Json args = Json::object()) {
        auto result = call(name, args);
        ASSERT_TRUE(result) << name << ": " << result.error();
    }
    uint64_t position() {
        auto state = call("get_transport_state");
        return state ? state->at("position_frames").get<uint64_t>() : 0;
    }

    // What `record_take` recorded: the stop's answer, and the timeline frame from which sound
    // was certainly heard by the recording (a head padded to the snapped beat holds silence
    // before it).
    struct RecordedTake {
        Json stopped;
        uint64_t heard_from = 0;
    };

    // Plays from the start, records `frames` frames from `lead` frames in, and stops.
    void record_take(uint64_t lead, uint64_t frames, RecordedTake& recorded) {
        ASSERT_NO_FATAL_FAILURE(ok("transport_set_position", {{"frame", 0}}));
        ASSERT_NO_FATAL_FAILURE(ok("transport_play"));
        ASSERT_TRUE(wait_until([&] { return position() >= lead; }));
        ASSERT_NO_FATAL_FAILURE(ok("start_recording", {{"projectId", "loopback-project"}}));
        recorded.heard_from = position();
        ASSERT_TRUE(wait_until([&] { return position() >= recorded.heard_from + frames; }));
        auto stopped = call("stop_recording");
        ASSERT_TRUE(stopped) << stopped.error();
        recorded.stopped = std::move(*stopped);
    }

    TempDir config_home_;
    TempDir files_;
    RecordingSink events_;
    HeadlessDesktop desktop_;
    std::unique_ptr<AudioState> state_ = std::make_unique<AudioState>();
    std::unique_ptr<CommandRegistry> registry_ =
        std::make_unique<CommandRegistry>(*state_, events_, desktop_, config_home_.path() / "Vorlane");
};

}  // namespace vorlane::test
