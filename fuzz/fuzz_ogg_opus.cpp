// Threat model: an Ogg Opus file from the project server or the user's disk is untrusted bytes;
// decoding it must end in a WAV or an error, never a crash, a hang or an unbounded allocation.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/codec/ogg_opus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("vorlane-fuzz-ogg-opus-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    const auto input = dir / "in.opus";
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Odd sizes also go through the rate converter.
    const uint32_t rate = size % 2 == 0 ? 48000 : 44100;
    (void)vorlane::decode_ogg_opus_to_wav(input, dir / "out.wav", rate);
    return 0;
}
