/*
 * Checks list_audio_devices, which turns a backend's input and output device lists into one answer
 * with "inputs" and "outputs" and logs how many devices each list has to stderr. It lists inputs
 * first; if the input listing fails it stops before listing outputs and answers the backend's
 * error text. A gmock backend drives the success and failure paths directly. The command is then
 * also called through the registry: once with no JACK server and no sound card, where both lists
 * are empty, and once on a JACK test server, where its devices are listed without an engine.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/audio_devices.hpp"
#include "app/core/audio_state.hpp"
#include "app/core/command_registry.hpp"
#include "support/jack_server.hpp"
#include "support/jack_test.hpp"

namespace vorlane {
namespace {

using testing::HasSubstr;
using testing::Return;

// Only a backend double can make a device listing fail.
class ListingBackend final : public AudioBackend {
public:
    using Devices = std::expected<std::vector<AudioDeviceInfo>, AudioError>;
    // Only the two listing methods get expectations. Any other method, if called, would be an
    // uninteresting call answering gmock's default value.
    MOCK_METHOD(Devices, enumerate_input_devices, (), (override));
    MOCK_METHOD(Devices, enumerate_output_devices, (), (override));
    // The return type is in parentheses because the comma inside its template arguments would
    // otherwise split the macro's arguments.
    MOCK_METHOD((std::expected<void, AudioError>), open_output_stream, (const EngineConfig&, OutputCallback),
                (override));
    MOCK_METHOD(void, close_output_stream, (), (override));
    MOCK_METHOD((std::expected<void, AudioError>), open_input_stream, (const EngineConfig&, InputCallback),
                (override));
    MOCK_METHOD(void, close_input_stream, (), (override));
    MOCK_METHOD(std::optional<AudioError>, output_failure, (), (const, override));
    MOCK_METHOD(std::optional<AudioError>, input_failure, (), (const, override));
    MOCK_METHOD(uint64_t, input_latency_frames, (), (const, override));
    MOCK_METHOD(uint64_t, output_latency_frames, (), (const, override));
    MOCK_METHOD(void, set_input_device, (std::optional<std::string>), (override));
    MOCK_METHOD(void, set_output_device, (std::optional<std::string>), (override));
    MOCK_METHOD(uint16_t, input_channel_count, (), (override));
    MOCK_METHOD(DeviceLatency, query_device_latency_by_name,
                (const std::optional<std::string>&, const std::optional<std::string>&, uint32_t), (override));
};

// kMic is the only device marked as default. The expected JSON shows each device's fields in the
// order id, name, is_default, channel_count.
const AudioDeviceInfo kMic{.id = "USB Mic", .name = "USB Mic", .is_default = true, .channel_count = 1};
const AudioDeviceInfo kInterface{.id = "Interface", .name = "Interface", .is_default = false, .channel_count = 8};

TEST(ListAudioDevices, AnswersBothListsInOrderAndLogsTheirSizes) {
    ListingBackend backend;
    EXPECT_CALL(backend, enumerate_input_devices())
        .WillOnce(Return(ListingBackend::Devices(std::vector{kMic, kInterface})));
    EXPECT_CALL(backend, enumerate_output_devices()).WillOnce(Return(ListingBackend::Devices(std::vector{kInterface})));
    // stderr is captured around the single call so the "[audio]" log lines can be checked.
    // GetCapturedStderr ends the capture.
    testing::internal::CaptureStderr();
    auto answer = list_audio_devices(backend);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error();
    // Comparing the dumped text checks the list order and the key order as well as the values.
    EXPECT_EQ(answer->dump(),
              R"({"inputs":[{"id":"USB Mic","name":"USB Mic","is_default":true,"channel_count":1},)"
              R"({"id":"Interface","name":"Interface","is_default":false,"channel_count":8}],)"
              R"("outputs":[{"id":"Interface","name":"Interface","is_default":false,"channel_count":8}]})");
    // The output count line follows the input count line directly.
    EXPECT_THAT(log, HasSubstr("[audio] found 2 input devices\n[audio] found 1 output devices\n"));
}

TEST(ListAudioDevices, AFailedListingAnswersItsText) {
    {
        ListingBackend backend;
        EXPECT_CALL(backend, enumerate_input_devices())
            .WillOnce(Return(std::unexpected(AudioError::other("Host API not found"))));
        // A failed input listing must return before the outputs are listed.
        EXPECT_CALL(backend, enumerate_output_devices()).Times(0);
        testing::internal::CaptureStderr();
        auto answer = list_audio_devices(backend);
        std::string log = testing::internal::GetCapturedStderr();
        // The answer carries only the backend error's text, with no prefix added.
        EXPECT_EQ(answer, CommandResult(std::unexpected(std::string("Host API not found"))));
        EXPECT_THAT(log, HasSubstr("[audio] enumerate_input_devices error: Host API not found\n"));
    }
    {
        ListingBackend backend;
        EXPECT_CALL(backend, enumerate_input_devices()).WillOnce(Return(ListingBackend::Devices(std::vector{kMic})));
        EXPECT_CALL(backend, enumerate_output_devices())
            .WillOnce(Return(std::unexpected(AudioError::other("Insufficient memory"))));
        testing::internal::CaptureStderr();
        auto answer = list_audio_devices(backend);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, CommandResult(std::unexpected(std::string("Insufficient memory"))));
        // The input count is logged before the output listing fails, so a partial success still
        // shows in the log.
        EXPECT_THAT(log, HasSubstr("[audio] found 1 input devices\n"));
        EXPECT_THAT(log, HasSubstr("[audio] enumerate_output_devices error: Insufficient memory\n"));
    }
}

class NullEvents final : public EventSink {
public:
    // Drops every event, because these tests look only at answers and logs.
    void emit(std::string_view, const Json&) override {}
};

// The command through the registry, with a real device backend and no engine.
class ListAudioDevicesCommand : public testing::Test {
protected:
    AudioState state_;
    NullEvents events_;
    HeadlessDesktop desktop_;
    CommandRegistry registry_{state_, events_, desktop_};
};

TEST_F(ListAudioDevicesCommand, AnswersEmptyListsWhenThereIsNoDevice) {
    if (test::has_sound_card()) {
        GTEST_SKIP() << "this machine has a sound card";
    }
    // With no_server in scope and no sound card, the listing is expected to find no device at all,
    // and that still counts as a success.
    test::NoJackServer no_server;
    testing::internal::CaptureStderr();
    auto answer = registry_.call("list_audio_devices", Json::object());
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"inputs":[],"outputs":[]})");
    // The registry logs its own call line as well as the two counts.
    EXPECT_THAT(log, HasSubstr("[audio] list_audio_devices called\n"));
    EXPECT_THAT(log, HasSubstr("[audio] found 0 input devices\n[audio] found 0 output devices\n"));
}

class ListAudioDevicesCommandOnJack : public test::JackTest {
protected:
    AudioState state_;
    NullEvents events_;
    HeadlessDesktop desktop_;
    CommandRegistry registry_{state_, events_, desktop_};
};

TEST_F(ListAudioDevicesCommandOnJack, ListsTheServersDevicesWithoutAnEngine) {
    // A sound card would add devices to both lists and break the exact comparison below.
    if (test::has_sound_card()) {
        GTEST_SKIP() << "this machine's sound card would be listed too";
    }
    auto answer = registry_.call("list_audio_devices", Json::object());
    ASSERT_TRUE(answer) << answer.error();
    // The server offers "system", which is the default, and "loopback", each with 2 channels, as
    // both inputs and outputs.
    const char* devices = R"([{"id":"system","name":"system","is_default":true,"channel_count":2},)"
                          R"({"id":"loopback","name":"loopback","is_default":false,"channel_count":2}])";
    // The doubled braces are literal braces in fmt. {0} puts the same device list in both places.
    EXPECT_EQ(answer->dump(), fmt::format(R"({{"inputs":{0},"outputs":{0}}})", devices));
}

}  // namespace
}  // namespace vorlane
