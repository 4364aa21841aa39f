// A JACK server of the test's own, with the dummy driver: real audio devices that run
// at real time on a machine without a sound card.
//
// The backend reads JACK's devices afresh at each listing and open, so a server may start
// and stop at any time; a stream whose server stops fails and closes at once. With
// GoogleTest, derive the suite from `JackTest` (jack_test.hpp), which shares one server
// per suite; otherwise:
//
//   auto server = vorlane::test::JackServer::start();   // or start({.loopback_channels = 8})
//   ASSERT_TRUE(server) << server.error();
//   ... PortAudioBackend backend; ...
//   // the server stops when *server goes
//
// It runs `jackd --no-realtime -n NAME -L N -d dummy -r 48000 -p 512 -C 2 -P 2` (another
// period on request) under a name unique to this process, so a test never meets another
// run's server or anyone's default one, and points JACK_DEFAULT_SERVER at it until it
// stops, so the backend and the JACK tools reach this server alone. The backend then
// offers two devices, the machine's only ones when it has no sound card:
//   - "system": 2 capture channels (silence) and 2 playback channels; the default device.
//   - "loopback": N playback channels that come back on its N capture channels one period
//     later. Open the output stream and the input stream both on "loopback"
//     and the input records what the output plays.
// Any two ports can also be joined with `connect`, e.g. the engine's own "<client>:out_0"
// to "<client>:in_0", where <client> is `engine_client()`: the server gives the process's
// JACK client a name of its own. The client numbers its ports in the order the process's
// streams open them, from 0 for each connection to a server.
// Both devices declare one period of capture latency and two of playback latency.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vorlane::test {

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
        uint32_t period_frames = 512;
        std::string name{};  // none: a name no other process or run uses
    };

    // Starts the server and waits until it takes clients; the error carries jackd's output.
    static std::expected<std::unique_ptr<JackServer>, std::string> start(Options options);
    static std::expected<std::unique_ptr<JackServer>, std::string> start() { return start(Options{}); }

    // Stops the server (SIGTERM, SIGKILL if it lingers) and restores JACK_DEFAULT_SERVER.
    ~JackServer();
    // Kills the server at once (SIGKILL), as a crash would: its clients are not told.
    // JACK then keeps the server's slot in its machine-wide registry (eight servers at
    // most) until a server of the same name registers: the destructor starts one and
    // stops it.
    void kill_now();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& name() const { return name_; }
    // The name of the engine's JACK client in this process while a server runs
    // ("Vorlane-<pid>"), whose ports are "<client>:out_0", "<client>:in_0", ...
    static std::string engine_client();

    // Connects or disconnects two ports by their full names ("client:port").
    std::expected<void, std::string> connect(const std::string& from, const std::string& to) const;
    std::expected<void, std::string> disconnect(const std::string& from, const std::string& to) const;

private:
    JackServer(std::string name, pid_t pid, std::filesystem::path log);

    std::string name_;
    pid_t pid_;
    bool killed_ = false;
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

// Whether this machine has sound hardware of its own, whose devices the backend lists
// whether or not a JACK server runs.
bool has_sound_card();

}  // namespace vorlane::test
