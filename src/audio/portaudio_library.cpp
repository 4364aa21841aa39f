#include "audio/portaudio_library.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_jack.h>

#include <mutex>

namespace vorlane {
namespace {

std::mutex library_mutex;
int lease_count = 0;  // leases holding a successful initialisation; guarded by library_mutex

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

// PortAudio probes every ALSA device and tries to reach a JACK server while it
// initialises; both libraries print each failed probe to stderr, which on a machine
// without a card or server is dozens of lines per device listing. PortAudio reports
// the failures that matter itself.
void silence_audio_libraries() {
    snd_lib_error_set_handler(ignore_alsa_message);
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);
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
    // Our ports show up as "Vorlane:out_0", "Vorlane:in_0" in JACK's patchbays.
    PaJack_SetClientName("Vorlane");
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
