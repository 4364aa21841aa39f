#include "audio/device/portaudio_library.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_jack.h>

#include <mutex>
#include <string>

#include "audio/device/jack_connection.hpp"

namespace vorlane {
namespace {

std::mutex library_mutex;
int lease_count = 0;  // leases holding a successful initialisation

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// PortAudio probes every ALSA device and tries to reach a JACK server while it
// initialises; both libraries print each failed probe to stderr, which on a machine
// without a card or server is dozens of lines per device listing. PortAudio reports
// the failures that matter itself.
void silence_audio_libraries() {
    snd_lib_error_set_handler(ignore_alsa_message);
    silence_jack_messages();
}

// PortAudio's JACK host API stays away when its client cannot be opened, and JACK refuses
// a client name as long as this (PortAudio itself accepts it).
const std::string& name_jack_refuses() {
    static const std::string name(static_cast<size_t>(jack_client_name_size()), 'x');
    return name;
}

}  // namespace

PortAudioLease::PortAudioLease() {
    std::lock_guard lock(library_mutex);
    if (lease_count > 0) {
        ++lease_count;
        status_ = paNoError;
        return;
    }
    silence_audio_libraries();
    PaJack_SetClientName(name_jack_refuses().c_str());
    status_ = Pa_Initialize();
    if (status_ == paNoError) {
        ++lease_count;
    }
}

PortAudioLease::~PortAudioLease() {
    if (status_ != paNoError) {
        return;
    }
    std::lock_guard lock(library_mutex);
    if (--lease_count == 0) {
        Pa_Terminate();
    }
}

const char* portaudio_error_text(PaError error) {
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
            return host->errorText;
        }
    }
    return Pa_GetErrorText(error);
}

}  // namespace vorlane
