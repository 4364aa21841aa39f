/*
 * Keeps one process-wide JACK client, handed out as a shared_ptr and remembered through a weak_ptr
 * so the last holder closes it; acquire reopens it once its server has quit. Control-side calls
 * take the connection's mutex and refuse to touch a closed or dead client. The real-time side only
 * takes the published processor list in on_process and updates atomics in the xrun and shutdown
 * callbacks. Streams join or leave the cycle through swap, which publishes a copy of the running
 * list and waits for the process thread to take it.
 */
#include "audio/device/jack_connection.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace vorlane {
namespace {

// Guards live_connection and client_name, so two threads cannot open clients at once and acquire
// reads a consistent name.
std::mutex connection_mutex;
std::weak_ptr<JackConnection> live_connection;  // both guarded by connection_mutex
std::string client_name = "Vorlane";

// Given to JACK as both its error and its info printer, which drops its messages.
void ignore_jack_message(const char*) {}

// How long a swap waits for the process thread's next cycle: longer than any period.
constexpr auto kSwapTimeout = std::chrono::seconds(1);

// Owns the array jack_get_ports returns and frees it with jack_free on every return path; copying
// is deleted so the array is freed only once.
struct JackPorts {
    const char** names;
    explicit JackPorts(const char** found) : names(found) {}
    ~JackPorts() { jack_free(names); }
    JackPorts(const JackPorts&) = delete;
    JackPorts& operator=(const JackPorts&) = delete;
};

// Adds one channel per port but stops at 65535, so a huge port count cannot wrap to 0.
void count_channel(uint16_t& channels) {
    if (channels < std::numeric_limits<uint16_t>::max()) ++channels;
}

}  // namespace

// Takes effect only for clients opened later; a live connection keeps its name.
void set_jack_client_name(std::string name) {
    std::lock_guard lock(connection_mutex);
    client_name = std::move(name);
}

std::string get_jack_client_name() {
    std::lock_guard lock(connection_mutex);
    return client_name;
}

void silence_jack_messages() {
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);
}

std::expected<std::shared_ptr<JackConnection>, AudioError> JackConnection::acquire() {
    std::lock_guard lock(connection_mutex);
    // A live connection whose server still runs is shared; one whose server quit is closed here,
    // under the lock, before the new client opens.
    if (auto live = live_connection.lock()) {
        if (!live->server_quit()) return live;
        // JACK's library keeps state shared by every client of the process: a dead client
        // closed after a new one opened takes the new one down with it.
        live->close();
    }
    silence_jack_messages();
    jack_status_t status{};
    // JackNoStartServer keeps acquire from launching a server; any failure to open is reported as
    // NoDevice, and the status is not read.
    jack_client_t* client = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        return std::unexpected(AudioError::no_device());
    }
    // The constructor is private, so make_shared cannot reach it; the weak_ptr lets the connection
    // end with its last holder.
    std::shared_ptr<JackConnection> connection(new JackConnection(client));
    live_connection = connection;
    return connection;
}

JackConnection::JackConnection(jack_client_t* client)
    : client_(client), own_prefix_(std::string(jack_get_client_name(client)) + ":") {
    // Each callback gets `this`, so the object must outlive the client; the destructor's close()
    // ends the client before the members go.
    jack_set_process_callback(client_, on_process, this);
    jack_set_xrun_callback(client_, on_xrun, this);
    jack_on_info_shutdown(client_, on_shutdown, this);
}

JackConnection::~JackConnection() { close(); }

// Clearing client_ makes a second call a no-op, as when the destructor runs after acquire closed a
// dead connection.
void JackConnection::close() {
    std::lock_guard lock(control_);
    // Returns at once for a client whose server has quit.
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
}

bool JackConnection::usable() const { return client_ != nullptr && !server_quit(); }

uint32_t JackConnection::sample_rate() const {
    std::lock_guard lock(control_);
    return usable() ? jack_get_sample_rate(client_) : 0;
}

std::vector<JackDevice> JackConnection::devices() const {
    std::lock_guard lock(control_);
    std::vector<JackDevice> found;
    if (!usable()) return found;
    // A flags filter of 0 lists every audio port, inputs and outputs alike.
    JackPorts ports(jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0));
    if (ports.names == nullptr) return found;
    for (const char** name = ports.names; *name != nullptr; ++name) {
        std::string_view port(*name);
        size_t colon = port.find(':');
        jack_port_t* handle = jack_port_by_name(client_, *name);
        // Skips our own ports, names without a client prefix, and ports JACK cannot resolve.
        if (port.starts_with(own_prefix_) || colon == std::string_view::npos || handle == nullptr) continue;
        std::string_view client = port.substr(0, colon);
        // Ports are grouped by the text before the first colon; a new client is appended, so
        // devices keep the order of their first port.
        auto device = std::find_if(found.begin(), found.end(), [&](const JackDevice& d) { return d.name == client; });
        if (device == found.end()) device = found.insert(found.end(), JackDevice{.name = std::string(client)});
        const int flags = jack_port_flags(handle);
        // A client's output port is a capture channel, so it counts as one of the device's inputs.
        if ((flags & JackPortIsOutput) != 0) count_channel(device->input_channels);
        if ((flags & JackPortIsInput) != 0) count_channel(device->output_channels);
    }
    return found;
}

std::vector<std::string> JackConnection::device_ports(const std::string& device, Direction direction) const {
    std::lock_guard lock(control_);
    std::vector<std::string> found;
    if (!usable()) return found;
    // A device's capture ports are its client's outputs, its playback ports its inputs.
    const unsigned long flags = direction == Direction::Input ? JackPortIsOutput : JackPortIsInput;
    JackPorts ports(jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags));
    if (ports.names == nullptr) return found;
    // The colon in the prefix stops "system" from also matching ports of a client named "system2".
    const std::string prefix = device + ":";
    for (const char** name = ports.names; *name != nullptr; ++name) {
        if (std::string_view(*name).starts_with(prefix)) found.emplace_back(*name);
    }
    return found;
}

uint32_t JackConnection::port_latency(const std::vector<std::string>& ports, Direction direction) const {
    std::lock_guard lock(control_);
    uint32_t frames = 0;
    if (!usable()) return frames;
    for (const std::string& name : ports) {
        if (jack_port_t* port = jack_port_by_name(client_, name.c_str())) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(port, direction == Direction::Input ? JackCaptureLatency : JackPlaybackLatency,
                                        &range);
            // Takes the largest range maximum over every port that resolves; names that do not
            // resolve are skipped, so an empty or unmatched list gives 0.
            frames = std::max(frames, range.max);
        }
    }
    return frames;
}

jack_port_t* JackConnection::register_port(Direction direction) {
    std::lock_guard lock(control_);
    if (!usable()) return nullptr;
    const bool input = direction == Direction::Input;
    // The counter advances even when JACK refuses the registration, so a refused number is not
    // reused.
    const std::string name = fmt::format("{}_{}", input ? "in" : "out", input ? next_input_++ : next_output_++);
    return jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, input ? JackPortIsInput : JackPortIsOutput,
                              0);
}

void JackConnection::unregister_port(jack_port_t* port) {
    std::lock_guard lock(control_);
    if (usable()) jack_port_unregister(client_, port);
}

bool JackConnection::connect(const std::string& from, const std::string& to) {
    std::lock_guard lock(control_);
    if (!usable()) return false;
    // The client is activated on the first connect and this is remembered; a failed activation
    // leaves active_ false, so the next connect tries again.
    if (!active_ && jack_activate(client_) != 0) return false;
    active_ = true;
    const int result = jack_connect(client_, from.c_str(), to.c_str());
    // A connection that already exists counts as success.
    return result == 0 || result == EEXIST;
}

bool JackConnection::swap(JackProcessor* added, JackProcessor* removed) {
    std::lock_guard lock(control_);
    // std::erase drops every copy of `removed`; the process thread then gets its own copy of the
    // list, so running_ stays on the control side.
    if (removed != nullptr) std::erase(running_, removed);
    if (added != nullptr) running_.push_back(added);
    processors_.publish(std::make_shared<std::vector<JackProcessor*>>(running_));
    // An inactive client runs no cycles, so there is nothing to wait for.
    if (!active_) return true;
    const auto deadline = std::chrono::steady_clock::now() + kSwapTimeout;
    // Polls every millisecond until the process thread has taken the newest list, the server
    // quits, or kSwapTimeout passes.
    while (!processors_.reader_has_latest() && !server_quit() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A quit server counts as success, because its process thread no longer runs any processor.
    return processors_.reader_has_latest() || server_quit();
}

int JackConnection::on_process(jack_nframes_t frames, void* self) noexcept {
    auto& connection = *static_cast<JackConnection*>(self);
    // A null list runs nothing in this cycle.
    if (const std::vector<JackProcessor*>* processors = connection.processors_.take()) {
        for (JackProcessor* processor : *processors) processor->process(frames);
    }
    // Returning 0 tells JACK the client keeps running.
    return 0;
}

int JackConnection::on_xrun(void* self) noexcept {
    // Relaxed order suffices: the count is a statistic read on its own.
    static_cast<JackConnection*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void JackConnection::on_shutdown(jack_status_t, const char*, void* self) noexcept {
    // The release store pairs with the acquire load in server_quit.
    static_cast<JackConnection*>(self)->quit_.store(true, std::memory_order_release);
}

}  // namespace vorlane
