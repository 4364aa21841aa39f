/*
 * Builds the audio device list: a backend is asked for its input devices, then its output devices,
 * and each list becomes a JSON array under "inputs" and "outputs". The registered command makes a
 * new PortAudio backend on each call, so listing needs no running engine.
 */
#include "app/commands/audio_devices.hpp"

#include "app/json/audio_json.hpp"
#include "audio/device/portaudio_backend.hpp"
#include "base/log.hpp"

namespace vorlane {
namespace {

Json to_json(const std::vector<AudioDeviceInfo>& devices) {
    Json out = Json::array();
    for (const auto& device : devices) {
        out.push_back(vorlane::to_json(device));
    }
    return out;
}

}  // namespace

// Inputs are listed first, and a failure there returns before outputs are asked for. Either
// failure is logged and answered as its error text, so the caller never gets an answer with only
// one of the two lists.
CommandResult list_audio_devices(AudioBackend& backend) {
    auto inputs = backend.enumerate_input_devices();
    if (!inputs) {
        log("[audio] enumerate_input_devices error: {}", inputs.error().to_string());
        return std::unexpected(inputs.error().to_string());
    }
    log("[audio] found {} input devices", inputs->size());
    auto outputs = backend.enumerate_output_devices();
    if (!outputs) {
        log("[audio] enumerate_output_devices error: {}", outputs.error().to_string());
        return std::unexpected(outputs.error().to_string());
    }
    log("[audio] found {} output devices", outputs->size());
    Json response = Json::object();
    response["inputs"] = to_json(*inputs);
    response["outputs"] = to_json(*outputs);
    return response;
}

Command list_audio_devices_command() {
    return {"list_audio_devices", {}, CommandMode::Sync, [](CommandContext&, const Args&) -> CommandResult {
                log("[audio] list_audio_devices called");
                PortAudioBackend backend;
                return list_audio_devices(backend);
            }};
}

}  // namespace vorlane
