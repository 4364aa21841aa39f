// The output callback must never touch the heap: this binary counts every allocation and
// release made on a thread that has switched counting on.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "audio/engine/audio_engine.hpp"
#include "support/files.hpp"
#include "support/heap_counter.hpp"
#include "support/manual_backend.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

TEST(RealTime, TheCounterSeesHeapCalls) {
    EXPECT_EQ(heap_calls_during([] { delete new int(1); }), 2u);
}

// Every check here opens counting only around the output callback. The engine, its tracks and the
// settings are all set up first, so only what `backend->output` does between the switches is
// counted.
TEST(RealTime, TheOutputCallbackNeverTouchesTheHeapInSteadyState) {
    test::TempDir dir;
    auto owned = std::make_unique<test::ManualBackend>();
    auto* backend = owned.get();
    // The buffer of 2 * 512 floats below is sized to match this config's 512-frame, two-channel
    // output.
    AudioEngine engine(std::move(owned), EngineConfig{48000, 512, 2});
    ASSERT_TRUE(engine.start_output_stream());

    constexpr int kTracks = 8;
    std::vector<Uuid> ids;
    for (int i = 0; i < kTracks; ++i) {
        auto path = dir / fmt::format("t{}.wav", i);
        test::write_wav(path, std::vector<float>(96000, 0.01f * static_cast<float>(i + 1)), i % 2 == 0 ? 2 : 1, 48000, test::kFloatWav);
        ids.push_back(Uuid::new_v4());
        ASSERT_TRUE(engine.load_track_from_file(ids.back(), path, static_cast<uint64_t>(i) * 1000));
        // The pans step from -1.0 for track 0 to 0.75 for track 7, so every track takes a
        // different pan path.
        engine.set_pan(ids.back(), -1.0f + 0.25f * static_cast<float>(i));
    }
    engine.set_input_trim(Uuid::new_v4(), 3.0f);  // a placeholder track beside them
    engine.set_mute(ids[1], true);
    engine.set_master_volume(0.8f);
    engine.set_click(true);
    engine.set_loop(true, 4800, 40000);  // wraps with seeks every few dozen buffers

    std::vector<float> buffer(2 * 512);
    auto render = [&](int buffers) {
        for (int i = 0; i < buffers; ++i) backend->output(buffer);
    };
    engine.play();
    render(50);  // first buffers of every track: ring refills, first gains

    // The loop spans 40000 - 4800 = 35200 frames, about 69 buffers of 512. The 5000 buffers
    // (2,560,000 frames) therefore pass the loop end about 72 times.
    EXPECT_EQ(heap_calls_during([&] { render(5000); }), 0u) << "while playing with loop wraps";

    // Volume ramps and mute changes from the control thread between buffers.
    EXPECT_EQ(heap_calls_during([&] {
                  for (int i = 0; i < 200; ++i) {
                      // Control-thread calls may allocate, so counting is switched off around
                      // them. Only the five renders after each change are measured.
                      counting = false;
                      engine.set_volume(ids[static_cast<size_t>(i % kTracks)], static_cast<float>(i % 10) / 10.0f);
                      engine.set_solo(ids[2], i % 3 == 0);
                      (void)engine.take_metering();
                      counting = true;
                      render(5);
                  }
              }),
              0u)
        << "while settings change";

    // A live stream attached: the sender's worker empties its ring between buffers, the
    // receiver's worker fills its ring.
    auto [send, sent] = make_spsc_ring(8 * buffer.size());
    // The engine's end of the ring goes in with the move; `sent` stays here as the reader.
    engine.attach_streaming_send_only(std::move(send));
    std::vector<float> block(buffer.size());
    EXPECT_EQ(heap_calls_during([&] {
                  for (int i = 0; i < 1000; ++i) {
                      render(1);
                      counting = false;
                      // Emptying the ring stands in for the sender's worker, and it is not
                      // counted. Without it the 8192-float ring would fill after eight buffers.
                      sent->pop(block);
                      counting = true;
                  }
              }),
              0u)
        << "with a stream sender attached";
    // The bound names run the other way here: `received` is the writer kept by the test, and
    // `receive` is the end handed to the engine.
    auto [received, receive] = make_spsc_ring(8 * buffer.size());
    engine.attach_streaming_recv_only(std::move(receive));
    EXPECT_EQ(heap_calls_during([&] {
                  for (int i = 0; i < 1000; ++i) {
                      counting = false;
                      // Each push is 768 floats, three quarters of one output buffer's 1024. The
                      // vector is built while counting is off.
                      received->push(std::vector<float>(buffer.size() * 3 / 4, 0.1f));
                      counting = true;
                      render(1);
                  }
              }),
              0u)
        << "with a stream receiver attached";
    // Streaming is detached before talkback is attached, so this check measures talkback alone.
    engine.detach_streaming();
    auto [voices, voices_end] = make_spsc_ring(8 * buffer.size());
    engine.attach_talkback(std::move(voices_end));
    EXPECT_EQ(heap_calls_during([&] {
                  for (int i = 0; i < 1000; ++i) {
                      counting = false;
                      voices->push(std::vector<float>(buffer.size() * 3 / 4, 0.1f));
                      counting = true;
                      render(1);
                  }
              }),
              0u)
        << "with talkback voices arriving";
    engine.detach_talkback();

    // Recording, with the input callback feeding live input and peaks between buffers.
    engine.set_recording_dir(dir.path());
    // The armed track has no loaded file; it exists only through its monitor and arm settings.
    const Uuid armed = Uuid::new_v4();
    engine.set_input_monitor(armed, true);
    engine.arm_track(armed);
    ASSERT_TRUE(engine.start_recording());
    std::vector<float> input(2 * 512, 0.25f);
    EXPECT_EQ(heap_calls_during([&] {
                  for (int i = 0; i < 1000; ++i) {
                      counting = false;
                      // Only the output side is measured here, so the input callback runs
                      // uncounted. Its own heap use is checked in the next test.
                      backend->input(input, 2);
                      (void)engine.take_metering();
                      counting = true;
                      render(1);
                  }
              }),
              0u)
        << "while recording peaks are taken";
    ASSERT_TRUE(engine.stop_recording());
    // After the recording stops, play starts again so the count-in runs with the transport moving.
    engine.play();

    engine.set_click_count_in(2);
    engine.arm_count_in();
    EXPECT_EQ(heap_calls_during([&] { render(400); }), 0u) << "through a count-in";

    // With the transport stopped the callback still renders, and the 1000 buffers must stay off
    // the heap too.
    engine.stop();
    EXPECT_EQ(heap_calls_during([&] { render(1000); }), 0u) << "while stopped";
}

// Here the counted work is the input callback driven by `feed`, with no output rendering at all.
// It is checked while monitoring, while recording with a stereo and a none assignment, and with
// sixteen tracks.
TEST(RealTime, TheInputCallbacksNeverTouchTheHeap) {
    test::TempDir dir;
    auto owned = std::make_unique<test::ManualBackend>();
    auto* backend = owned.get();
    AudioEngine engine(std::move(owned), EngineConfig{48000, 512, 2});
    engine.set_recording_dir(dir.path());
    const Uuid track = Uuid::new_v4();
    std::vector<float> input(2 * 512, 0.25f);
    auto feed = [&](int buffers) {
        for (int i = 0; i < buffers; ++i) backend->input(input, 2);
    };

    engine.set_input_monitor(track, true);
    engine.arm_track(track);
    // Arming a monitored track must have installed an input callback. Without it, `feed` would
    // have nothing to call.
    ASSERT_TRUE(backend->input);
    EXPECT_EQ(heap_calls_during([&] { feed(5000); }), 0u) << "while monitoring";

    // Each assignment gets its own recording, stopped before the next one starts.
    for (InputAssignment assignment : {InputAssignment{InputStereo{0, 1}}, InputAssignment{InputNone{}}}) {
        engine.set_input_assignment(track, assignment);
        ASSERT_TRUE(engine.start_recording());
        // The interface reads the peaks between buffers, as the event pump does.
        EXPECT_EQ(heap_calls_during([&] {
                      for (int i = 0; i < 1000; ++i) {
                          counting = false;
                          (void)engine.take_metering();
                          counting = true;
                          feed(3);
                      }
                  }),
                  0u)
            << "while recording " << to_string(assignment);
        // Peaks go unread for 5000 buffers. A zero count shows they are kept without growing any
        // storage.
        EXPECT_EQ(heap_calls_during([&] { feed(5000); }), 0u) << "with nobody reading the peaks";
        ASSERT_TRUE(engine.stop_recording());
    }

    // Sixteen armed tracks, mono and stereo, recorded in one pass.
    for (uint16_t k = 0; k < 15; ++k) {
        // The 15 new tracks plus `track` make the sixteen checked below. Even k gets mono channel
        // 1, odd k a stereo pair with its channels swapped.
        const Uuid other = Uuid::new_v4();
        engine.set_input_assignment(other, k % 2 == 0 ? InputAssignment{InputMono{1}} : InputAssignment{InputStereo{1, 0}});
        engine.arm_track(other);
    }
    ASSERT_TRUE(engine.start_recording());
    EXPECT_EQ(heap_calls_during([&] { feed(5000); }), 0u) << "while recording sixteen tracks";
    // The stop returns one result per armed track, 16 here.
    auto sixteen = engine.stop_recording();
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->size(), 16u);
}

}  // namespace
}  // namespace vorlane
