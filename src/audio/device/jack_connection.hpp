// The process's client of the JACK server: the devices JACK offers, and the one process
// callback that runs every stream the engine has open on JACK.
//
// JACK has no devices, only clients with ports. Each other client with audio ports is a
// device named after the client ("system"); its capture ports (the client's outputs) are
// the device's input channels and its playback ports (the client's inputs) its output
// channels, in the server's port order.
//
// The connection is shared: every stream and device query holds it, and the last holder
// closes it. Once its server quits it stays dead; the next `acquire` opens a new one on
// whatever server runs then, while streams of the dead one fail and close without waiting.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/codec/audio_error.hpp"
#include "audio/device/audio_device_info.hpp"
#include "base/published.hpp"

namespace vorlane {

// Names our JACK client from the next connection on; "Vorlane" until then, so our ports
// show as "Vorlane:out_0", "Vorlane:in_0" in JACK's patchbays. JACK names a client's
// notification socket after the client alone, so two processes whose clients share a
// name trip over each other even on different servers: test runs that start servers
// side by side give each process a name of its own.
void set_jack_client_name(std::string name);
std::string get_jack_client_name();

// Silences JACK's own printing of failed connection attempts (dozens of lines on a
// machine without a server); our callers report the failures that matter.
void silence_jack_messages();

struct JackDevice {
    std::string name;
    uint16_t input_channels = 0;
    uint16_t output_channels = 0;
};

// What a stream does in each JACK cycle; runs on JACK's real-time thread.
class JackProcessor {
public:
    virtual void process(jack_nframes_t frames) noexcept = 0;

protected:
    ~JackProcessor() = default;
};

class JackConnection {
public:
    // The live connection, opened when there is none or the one there was lost its
    // server; `NoDevice` when no JACK server can be reached. Control threads only.
    static std::expected<std::shared_ptr<JackConnection>, AudioError> acquire();

    ~JackConnection();
    JackConnection(const JackConnection&) = delete;
    JackConnection& operator=(const JackConnection&) = delete;

    // Set, for good, once the server quit or dropped our client.
    bool server_quit() const { return quit_.load(std::memory_order_acquire); }
    uint32_t sample_rate() const;

    // Every other client with audio ports, in the server's port order.
    std::vector<JackDevice> devices() const;
    // The full names of the device's ports that carry audio in `direction`.
    std::vector<std::string> device_ports(const std::string& device, Direction direction) const;
    // The largest latency the ports of `direction` declare (capture latency for input,
    // playback latency for output), in frames; 0 for none.
    uint32_t port_latency(const std::vector<std::string>& ports, Direction direction) const;

    // A port of ours, named "in_N" (input) or "out_N" (output) with N counted on from the
    // connection's earlier ports; nothing when JACK refuses it.
    jack_port_t* register_port(Direction direction);
    void unregister_port(jack_port_t* port);
    // Joins two ports by full name; false when JACK refuses. JACK joins only the ports of
    // an active client, so the first join activates ours.
    bool connect(const std::string& from, const std::string& to);

    // From one cycle on, the process callback runs `added` and no longer `removed` (either
    // may be null, both null to wait for a cycle): the two never run in the same cycle.
    // Returns once the process thread has started a cycle with the new set, so `removed`
    // is out of use and whatever a processor was told before is seen; false when that
    // cannot be known in time (the process thread is stuck): the caller must then keep
    // `removed` alive.
    bool swap(JackProcessor* added, JackProcessor* removed);

    // Cycles JACK reported as late (xruns), counted since the connection opened.
    uint64_t xruns() const { return xruns_.load(std::memory_order_relaxed); }

private:
    explicit JackConnection(jack_client_t* client);
    // Closes the client: at once for a dead one, which nothing may use afterwards.
    void close();
    // Whether the client may be used; callers hold `control_`.
    bool usable() const;
    static int on_process(jack_nframes_t frames, void* self) noexcept;
    static int on_xrun(void* self) noexcept;
    static void on_shutdown(jack_status_t code, const char* reason, void* self) noexcept;

    jack_client_t* client_;
    std::string own_prefix_;  // "<our client name>:"
    std::atomic<bool> quit_{false};
    std::atomic<uint64_t> xruns_{0};
    // Control side: serialises every use of the client, swaps and port registration.
    mutable std::mutex control_;
    bool active_ = false;
    unsigned long next_input_ = 0;
    unsigned long next_output_ = 0;
    std::vector<JackProcessor*> running_;
    Published<std::vector<JackProcessor*>> processors_{nullptr};
};

}  // namespace vorlane
