// Threat model: a FLAC master downloaded from the project server or picked by the user is
// hostile; decoding it to WAV must fail cleanly, never crash, hang or write past its output.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/codec/flac.hpp"

namespace {

// The decoder reads and writes files, so each input goes through a private scratch folder.
struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-fuzz-flac-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    const auto input = scratch.dir / "in.flac";
    const auto output = scratch.dir / "out.wav";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    vorlane::decode_flac_to_wav(input, output);
    std::filesystem::remove(output);
    return 0;
}
