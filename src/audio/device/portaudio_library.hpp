// PortAudio's process-wide initialisation, shared by every user in the process.
//
// PortAudio serves the ALSA and OSS devices only: JACK is reached directly (see
// jack_connection.hpp), because PortAudio's JACK host API can neither close a stream
// whose server quit nor reach a server that started after it initialised.
#pragma once

#include <portaudio.h>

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

private:
    PaError status_;
};

// PortAudio's text for an error, with the host API's own words for an unanticipated host error.
const char* portaudio_error_text(PaError error);

}  // namespace vorlane
