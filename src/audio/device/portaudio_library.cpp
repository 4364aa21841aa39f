#include "audio/device/portaudio_library.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_jack.h>

#include <atomic>
#include <mutex>
#include <string>

namespace vorlane {
namespace {

std::mutex library_mutex;
int lease_count = 0;                     // leases holding a successful initialisation
std::string jack_client_name = "Vorlane";  // both guarded by library_mutex
std::atomic<bool> jack_lost{false};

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
    // PortAudio reads the name only while it initialises.
    PaJack_SetClientName(jack_client_name.c_str());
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

void PortAudioLease::keep_for_process() {
    if (status_ != paNoError) {
        return;
    }
    std::lock_guard lock(library_mutex);
    ++lease_count;
}

void set_jack_client_name(std::string name) {
    std::lock_guard lock(library_mutex);
    jack_client_name = std::move(name);
}

std::string get_jack_client_name() {
    std::lock_guard lock(library_mutex);
    return jack_client_name;
}

void mark_jack_server_lost() { jack_lost.store(true); }

bool jack_server_lost() { return jack_lost.load(); }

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
