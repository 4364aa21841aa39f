// Threat model: WAV bytes handed over for import or read from a take folder are hostile;
// loading them and computing their peaks must fail cleanly, never crash, hang or over-read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/codec/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto wav = vorlane::WavFile::load_from_bytes(std::span(data, size));
    if (wav) {
        // Bin counts below, near and above the frame count.
        for (size_t bins : {size_t{1}, size_t{3}, wav->samples.size() + 7}) {
            wav->peak_data(bins);
            wav->peak_data_stereo(bins);
        }
    }
    return 0;
}
