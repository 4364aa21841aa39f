// A JACK server of the test's own, with the dummy driver: real audio devices, running at
// real time, on a machine without a sound card.
//
// Start one per test suite (starting takes a second or so) before anything initialises
// PortAudio, and drop every audio backend before the server goes:
//
//   class DeviceTest : public ::testing::Test {
//   protected:
//       static void SetUpTestSuite() {
//           auto started = vorlane::testing::JackServer::start();
//           if (started) server = std::move(*started); else start_error = started.error();
//       }
//       static void TearDownTestSuite() { server.reset(); }
//       void SetUp() override { ASSERT_NE(server, nullptr) << start_error; }
//       static inline std::unique_ptr<vorlane::testing::JackServer> server;
//       static inline std::string start_error;
//   };
//
// The server runs `jackd --no-realtime -n NAME -L N -d dummy -r 48000 -p 512 -C 2 -P 2`
// under a name unique to this process, so tests never meet another run's server (or a
// developer's own), and points JACK_DEFAULT_SERVER at it until it stops: PortAudio and
// the JACK tools then talk to it alone. PortAudio sees two devices, both the default
// host's only ones on a machine without a card:
//   - "system": 2 capture ports (silence) and 2 playback ports; PortAudio's default.
//   - "loopback": N playback ports that come back on its N capture ports one period
//     (512 frames) later. Open the output stream on "loopback" and the input stream on
//     "loopback" and the engine records what it plays. For other routings, `connect`
//     joins any two ports, e.g. "Vorlane:out_0" to "Vorlane:in_0" (PortAudio's client is
//     "Vorlane"; its ports are numbered across the process's streams).
// Declared latencies: "system" and "loopback" capture 512 frames, playback 1024 frames.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vorlane::testing {

// Points JACK_DEFAULT_SERVER at `name` for its lifetime and restores the previous value.
class JackServerVariable {
public:
    explicit JackServerVariable(const std::string& name);
    ~JackServerVariable();
    JackServerVariable(const JackServerVariable&) = delete;
    JackServerVariable& operator=(const JackServerVariable&) = delete;

private:
    std::optional<std::string> previous_;
};

class JackServer {
public:
    struct Options {
        uint16_t loopback_channels = 2;
    };

    // Starts the server and waits until it takes clients; the error carries jackd's output.
    static std::expected<std::unique_ptr<JackServer>, std::string> start(Options options);
    static std::expected<std::unique_ptr<JackServer>, std::string> start() { return start(Options{}); }

    // Stops the server (SIGTERM, SIGKILL if it lingers) and restores JACK_DEFAULT_SERVER.
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& name() const { return name_; }

    // Connects or disconnects two ports by their full names ("client:port").
    std::expected<void, std::string> connect(const std::string& from, const std::string& to) const;
    std::expected<void, std::string> disconnect(const std::string& from, const std::string& to) const;

private:
    JackServer(std::string name, pid_t pid, std::filesystem::path log);

    std::string name_;
    pid_t pid_;
    std::filesystem::path log_;
    JackServerVariable variable_;
};

// Keeps JACK out of reach for its lifetime: points JACK_DEFAULT_SERVER at a name no
// server uses, so a server someone else runs on this machine cannot leak into a test
// that needs to see no devices.
class NoJackServer {
public:
    NoJackServer();

private:
    JackServerVariable variable_;
};

// A name no other process or run uses ("vorlane-test-<pid>-<n>-<time>").
std::string unique_server_name();

// Whether this machine has sound hardware of its own, whose devices PortAudio lists
// whether or not a JACK server runs.
bool has_sound_card();

}  // namespace vorlane::testing
