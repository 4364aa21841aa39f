// The measures the recording tests rely on, proven on signals whose answer is known before
// any device is involved: click location between frames, the alignment of a placed take,
// the 24-bit sequence check and the resident memory sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "audio/codec/wav_writer.hpp"
#include "support/click_alignment.hpp"
#include "support/files.hpp"
#include "support/pcm24_sequence.hpp"
#include "support/process_memory.hpp"
#include "support/wait.hpp"

namespace vorlane {
namespace {

using test::Alignment;

// Irregular spacing, so that no shift of the take matches the clicks but the true one.
std::vector<double> source_clicks() {
    std::vector<double> centres;
    for (int k = 0; k < 24; ++k) centres.push_back(6000.0 + 11000.0 * k + (k * k * 797) % 3000 + 0.3);
    return centres;
}

// As a 24-bit take stores it.
void quantise24(std::vector<float>& samples) {
    for (auto& s : samples) s = std::trunc(s * 8388607.0f) / 8388608.0f;
}

// The source's clicks heard `delay` frames late, in a take placed at `start_frame`.
std::vector<float> delayed_take(const std::vector<double>& source, double delay, uint64_t start_frame,
                                size_t frames, uint16_t channels, float gain) {
    std::vector<double> in_take;
    for (double s : source) in_take.push_back(s + delay - static_cast<double>(start_frame));
    auto take = test::click_signal(frames, channels, in_take, gain);
    quantise24(take);
    return take;
}

TEST(ClickLocation, FindsEachClickToAFractionOfAFrameAtAnyGain) {
    const std::vector<double> centres{100.0, 2000.25, 4000.5, 6000.75, 8000.125};
    for (float gain : {0.9f, 0.25f, 0.01f}) {
        auto samples = test::click_signal(10000, 2, centres, gain);
        quantise24(samples);
        for (uint16_t channel : {uint16_t{0}, uint16_t{1}}) {
            auto found = test::locate_clicks(samples, 2, channel);
            ASSERT_EQ(found.size(), centres.size()) << "gain " << gain;
            for (size_t i = 0; i < centres.size(); ++i) {
                EXPECT_NEAR(found[i], centres[i], 0.01) << "gain " << gain << ", click " << i;
            }
        }
    }
}

TEST(ClickLocation, IgnoresClicksCutByTheEndsAndLowNoise) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
    auto samples = test::click_signal(5000, 1, {3.0, 2500.0, 4997.0}, 0.5f);
    for (auto& s : samples) s += noise(random);
    auto found = test::locate_clicks(samples, 1, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0], 2500.0, 0.05);
}

struct AlignmentCase {
    const char* name;
    double delay;          // frames the take sounds late (negative: early)
    uint64_t start_frame;  // where the take is placed
};

class ClickAlignment : public testing::TestWithParam<AlignmentCase> {};

TEST_P(ClickAlignment, MeasuresTheDelayOfAPlacedTake) {
    const auto& c = GetParam();
    const auto source = source_clicks();
    const size_t frames = 144000;
    auto take = delayed_take(source, c.delay, c.start_frame, frames, 2, 0.35f);
    for (uint16_t channel : {uint16_t{0}, uint16_t{1}}) {
        auto found = test::locate_clicks(take, 2, channel);
        Alignment a = test::align_clicks(found, c.start_frame, frames, source, 4000.0);
        EXPECT_GE(a.errors.size(), 12u);
        EXPECT_NEAR(a.mean(), c.delay, 0.01);
        EXPECT_LT(a.spread(), 0.02);
        EXPECT_EQ(a.missing, 0u);
        EXPECT_EQ(a.unexpected, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, ClickAlignment,
                         testing::Values(AlignmentCase{"OnTime", 0.0, 48000},
                                           AlignmentCase{"OnePeriodLate", 512.0, 72000},
                                           AlignmentCase{"OnePeriodEarly", -512.0, 24000},
                                           AlignmentCase{"FractionLate", 37.25, 50000},
                                           AlignmentCase{"FractionEarly", -1.5, 96000},
                                           AlignmentCase{"FromTheTimelineStart", 1024.0, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ClickAlignment, CountsALostClickAndAClickThatIsNotTheSources) {
    const auto source = source_clicks();
    const uint64_t start = 24000;
    const size_t frames = 144000;
    auto take = delayed_take(source, 100.0, start, frames, 1, 0.5f);
    // A lost buffer where the third click of the take was.
    const auto lost = static_cast<size_t>(source[3] + 100.0) - start;
    std::fill(take.begin() + static_cast<ptrdiff_t>(lost - 256), take.begin() + static_cast<ptrdiff_t>(lost + 256),
              0.0f);
    // A click halfway between two of the source's.
    test::add_click(take, 1, (source[6] + source[7]) / 2 - start, 0.5f);

    Alignment a = test::align_clicks(test::locate_clicks(take, 1, 0), start, frames, source, 4000.0);
    EXPECT_EQ(a.missing, 1u);
    EXPECT_EQ(a.unexpected, 1u);
    EXPECT_NEAR(a.mean(), 100.0, 0.01);
}

TEST(ClickAlignment, ExpectsNoClickBeforeTheRecordingWasHeard) {
    const auto source = source_clicks();
    const uint64_t start = 24000;
    const size_t frames = 144000;
    auto take = delayed_take(source, 0.0, start, frames, 1, 0.5f);
    // The take's head is silence up to where the recording began.
    const double heard_from = source[2] + 500.0;
    std::fill(take.begin(), take.begin() + static_cast<ptrdiff_t>(heard_from) - static_cast<ptrdiff_t>(start), 0.0f);
    const auto found = test::locate_clicks(take, 1, 0);

    Alignment counted_all = test::align_clicks(found, start, frames, source, 4000.0);
    EXPECT_EQ(counted_all.missing, 1u);
    Alignment from_start = test::align_clicks(found, start, frames, source, 4000.0, heard_from);
    EXPECT_EQ(from_start.missing, 0u);
    EXPECT_EQ(from_start.unexpected, 0u);
    EXPECT_NEAR(from_start.mean(), 0.0, 0.01);
}

TEST(Pcm24Sequence, SurvivesTheTakeWriterExactlyAndTheCheckFindsEveryDifference) {
    test::TempDir dir;
    const test::Pcm24Sequence sequence(42);
    const auto path = dir / "take.wav";
    auto writer = TakeFileWriter::create(path, 48000, 2);
    ASSERT_TRUE(writer) << writer.error().to_string();
    std::vector<float> block;
    const size_t total = 4096 * 100;  // more than one block of the check
    for (size_t at = 0; at < total; at += 4096) {
        sequence.fill(block, at, 4096);
        ASSERT_TRUE(writer->append(block));
    }
    ASSERT_TRUE(writer->finish());

    auto exact = test::check_sequence(path, sequence, 0);
    EXPECT_EQ(exact.error, "");
    EXPECT_EQ(exact.samples, total);
    EXPECT_EQ(exact.mismatches, 0u);

    // One frame off: the check must not pass a shifted take.
    auto shifted = test::check_sequence(path, sequence, 2);
    EXPECT_GT(shifted.mismatches, total - total / 1000);
    EXPECT_EQ(shifted.first_mismatch, 0u);

    // One sample changed in the file (the data chunk ends the file: 3 bytes per sample).
    auto bytes = test::read_bytes(path);
    const size_t changed = 123457;
    bytes[bytes.size() - 3 * (total - changed)] ^= 0x01;
    test::write_bytes(path, bytes);
    auto one = test::check_sequence(path, sequence, 0);
    EXPECT_EQ(one.mismatches, 1u);
    EXPECT_EQ(one.first_mismatch, changed);
}

TEST(ResidentPeak, SeesMemoryTheProcessTouches) {
    test::ResidentPeak peak;
    constexpr size_t kSize = 64u << 20;
    {
        std::vector<char> held(kSize);
        std::memset(held.data(), 1, held.size());  // resident only once written
        EXPECT_TRUE(test::wait_until([&] { return peak.growth() >= kSize - (4u << 20); }))
            << "growth " << peak.growth();
        EXPECT_EQ(held[kSize / 2], 1);
    }
    peak.stop();
    EXPECT_GE(peak.peak(), peak.baseline() + kSize - (4u << 20));
}

}  // namespace
}  // namespace vorlane
