/*
 * Checks stream setups and adapts the engine's render callback to a device's channel count,
 * wrapping it when the device has more channels than the engine renders. Also runs the periodic
 * watcher thread that streams use to check their state away from the audio thread.
 */
#include "audio/device/device_stream.hpp"

#include <portaudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "audio/device/channel_wrap.hpp"

namespace vorlane {

// Both layers get PortAudio's error texts: for zero frames, for more than kMaxBufferFrames, and
// for zero channels on either side.
std::expected<void, AudioError> check_setup(const StreamSetup& setup, uint16_t callback_channels) {
    if (setup.buffer_frames == 0) {
        return std::unexpected(AudioError::stream(Pa_GetErrorText(paBufferTooSmall)));
    }
    if (setup.buffer_frames > kMaxBufferFrames) {
        return std::unexpected(AudioError::stream(Pa_GetErrorText(paBufferTooBig)));
    }
    if (setup.device_channels == 0 || callback_channels == 0) {
        return std::unexpected(AudioError::stream(Pa_GetErrorText(paInvalidChannelCount)));
    }
    return {};
}

std::expected<OutputCallback, AudioError> render_for_device(const StreamSetup& setup, uint16_t engine_channels,
                                                            OutputCallback render) {
    if (auto checked = check_setup(setup, engine_channels); !checked) {
        return std::unexpected(checked.error());
    }
    // Only a device with more channels than the engine gets the wrapper, with buffer_frames as its
    // scratch length; with equal or fewer channels `render` is returned unchanged.
    if (setup.device_channels > engine_channels) {
        return ChannelWrapper(std::move(render), engine_channels, setup.device_channels, setup.buffer_frames);
    }
    return render;
}

StreamWatch::StreamWatch(std::function<void()> check)
    : thread_([check = std::move(check)](std::stop_token stop) {
          // The mutex and condition variable are local to the thread and exist only so wait_for
          // can sleep while watching the stop token.
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          while (true) {
              // Nothing notifies `wake`: it only sleeps out the period or ends at the stop request.
              wake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
              // Checked after each wait, so a stop request during the sleep ends the thread
              // without running `check` once more.
              if (stop.stop_requested()) return;
              check();
          }
      }) {}

}  // namespace vorlane
