// The live stream between two machines through the real project server; see
// live_stream_path.hpp for the set-up.
#include "live_stream_path.hpp"

namespace vorlane {
namespace {

// Every click the recording machine plays is heard by the listener, each the same time later,
// with the specified buffer and with the low-latency one.
TEST(LiveStreamPath, EveryClickTheRecorderPlaysReachesTheListenerThroughTheServer) {
    for (bool low_latency : {false, true}) {
        SCOPED_TRACE(low_latency ? "low latency" : "specified buffer");
        const auto run = test::stream_click_through_server(2.75, low_latency);
        ASSERT_GT(run.rate, 0u);
        EXPECT_TRUE(run.refused.empty()) << run.refused.front();
        EXPECT_EQ(run.packets_played, run.packets_sent) << run.listener_log;
        const auto played = test::click_onsets(run.recorder_out, run.rate);
        const auto heard = test::click_onsets(run.listener_out, run.rate);
        // 120 beats a minute for 2.75 s: the last click a quarter of a second before the stop.
        ASSERT_GE(played.size(), 6u);
        ASSERT_EQ(heard.size(), played.size()) << run.listener_log;
        std::vector<double> delays_ms;
        for (size_t k = 0; k < played.size(); ++k) {
            ASSERT_GT(heard[k], played[k]) << "click " << k;
            delays_ms.push_back(static_cast<double>(heard[k] - played[k]) * 1000.0 / run.rate);
        }
        const auto [least, most] = std::ranges::minmax(delays_ms);
        // The specified buffer plays every packet in turn, but a pump woken late on a busy
        // machine can leave the output a buffer or two short once; the adaptive one may also add
        // or leave out a frame to keep its depth.
        EXPECT_LT(most - least, low_latency ? 45.0 : 30.0);
        std::printf("%s: mouth to ear %.1f to %.1f ms over %zu clicks\n", low_latency ? "low latency" : "specified",
                    least, most, played.size());
    }
}

}  // namespace
}  // namespace vorlane
