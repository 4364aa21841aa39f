/*
 * Adapts a render callback that fills `engine_channels` per frame to a device buffer with
 * `device_channels` per frame. Frames are rendered into `scratch_` in passes of at most
 * `max_frames`. For each frame, the first min(engine, device) channels are copied, any extra
 * device channels are set to silence, and any extra engine channels are dropped.
 */
#include "audio/device/channel_wrap.hpp"

#include <algorithm>

namespace vorlane {

ChannelWrapper::ChannelWrapper(OutputCallback render, uint16_t engine_channels, uint16_t device_channels,
                               uint32_t max_frames)
    : render_(std::move(render)),
      engine_channels_(engine_channels),
      device_channels_(device_channels),
      scratch_(size_t{std::max(max_frames, 1u)} * engine_channels) {}

void ChannelWrapper::operator()(std::span<float> device) {
    const size_t frames = device.size() / device_channels_;
    // The scratch buffer holds at least one frame, so `pass_frames` is never 0 and the loop always
    // advances. For example, with room for 512 frames, a 1200-frame device buffer is rendered as
    // passes of 512, 512 and 176 frames.
    const size_t pass_frames = scratch_.size() / engine_channels_;
    const size_t copied = std::min(engine_channels_, device_channels_);
    for (size_t start = 0; start < frames; start += pass_frames) {
        const size_t count = std::min(pass_frames, frames - start);
        std::span<float> rendered(scratch_.data(), count * engine_channels_);
        render_(rendered);
        for (size_t frame = 0; frame < count; ++frame) {
            const float* from = rendered.data() + frame * engine_channels_;
            float* to = device.data() + (start + frame) * device_channels_;
            std::copy_n(from, copied, to);
            std::fill(to + copied, to + device_channels_, 0.0f);
        }
    }
}

}  // namespace vorlane
