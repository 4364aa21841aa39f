// PortAudio's process-wide initialisation, shared by every user in the process.
#pragma once

#include <portaudio.h>

#include <string>

namespace vorlane {

// A share in PortAudio's initialisation: the first lease initialises the library, the
// last one to go terminates it. Every backend, stream and latency query holds one, so a
// device listing that comes and goes never terminates PortAudio under a running engine.
//
// PortAudio reads its device tables when it initialises: they stay as they were for as
// long as any lease is alive, and are read afresh once all leases are gone.
class PortAudioLease {
public:
    PortAudioLease();
    ~PortAudioLease();
    PortAudioLease(const PortAudioLease&) = delete;
    PortAudioLease& operator=(const PortAudioLease&) = delete;

    // paNoError when PortAudio is usable; otherwise why it could not initialise.
    PaError status() const { return status_; }

    // Keeps PortAudio initialised until the process ends, for a stream that can never be
    // closed: terminating PortAudio would try to close it.
    void keep_for_process();

private:
    PaError status_;
};

// Names PortAudio's JACK client from its next initialisation on; "Vorlane" until then,
// so our ports show as "Vorlane:out_0", "Vorlane:in_0" in JACK's patchbays. JACK names
// a client's notification socket after the client alone, so two processes whose clients
// share a name trip over each other even on different servers: test runs that start
// servers side by side give each process a name of its own.
void set_jack_client_name(std::string name);
std::string get_jack_client_name();

// A JACK server quit under a stream of this process: PortAudio's JACK client died with
// it, and no JACK stream opens again while the process lives (see PortAudioStream).
void mark_jack_server_lost();
bool jack_server_lost();

// PortAudio's text for an error, with the host API's own words for an unanticipated host error.
const char* portaudio_error_text(PaError error);

}  // namespace vorlane
