/*
 * Tests Ogg Opus encoding and decoding, encode_wav_to_ogg_opus and decode_ogg_opus_to_wav, between
 * WAV files and Ogg streams. Output is checked packet by packet with read_ogg_packets, against
 * opusinfo, opusdec and opusenc, and by fitting sines, clicks and RMS levels to decoded audio, so
 * timing, length, rate conversion and channel mixing are measured rather than compared bit for
 * bit. Crafted streams built with write_ogg from CraftedPacket lists, using packets from a real
 * OpusEncoder, cover lenient reading and bad input. Failures must give their exact text and leave
 * no output or temporary file behind, and an existing output stays as it was.
 */
#include "audio/codec/ogg_opus.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "audio/codec/opus.hpp"
#include "support/files.hpp"
#include "support/ogg_files.hpp"
#include "support/test_signals.hpp"
#include "support/wav_files.hpp"

namespace vorlane {
namespace {

using test::CraftedPacket;
using test::read_ogg_packets;
using test::read_wav;
using test::TempDir;
using test::write_wav;

// A string view converted from a literal stops at the first NUL, which is why heads holding a zero
// byte are built as std::string(text, 10) below.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The header packets exactly as written: pre-skip is the encoder's lookahead of 312 samples.
std::vector<uint8_t> expected_opus_head(uint8_t channels) {
    // The head expected for a 48 kHz encode with the given channel count; it is compared whole, so
    // any change to pre-skip, rate or mapping fails the tests.
    return {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels, 0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0, 0, 0};
}
const std::vector<uint8_t> kExpectedOpusTags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 7, 0, 0, 0,
                                                'V', 'o', 'r', 'l', 'a', 'n', 'e', 0, 0, 0, 0};

// ASSERT inside a void helper returns only from the helper, so the calling test records the
// failure but carries on.
void encode(const std::filesystem::path& wav, const std::filesystem::path& ogg, int32_t bitrate = 128000) {
    auto encoded = encode_wav_to_ogg_opus(wav, ogg, bitrate);
    ASSERT_TRUE(encoded) << encoded.error().to_string();
}

void decode(const std::filesystem::path& ogg, const std::filesystem::path& wav, uint32_t rate = 48000) {
    auto decoded = decode_ogg_opus_to_wav(ogg, wav, rate);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
}

// Audio packets of a real encoding, for crafted files.
std::vector<std::vector<uint8_t>> audio_packets(size_t count) {
    // Same rate, channel count and bitrate as encode's default, so the packets match those of a
    // real 128 kb/s stereo take.
    auto encoder = OpusEncoder::create(48000, 2, 128000);
    std::vector<std::vector<uint8_t>> packets;
    // count frames of 960 stereo samples; frame i starts at float i × 1920 because the samples are
    // interleaved.
    const auto input = test::sine(count * 960, 2, 440.0, 48000, 0.5);
    std::vector<uint8_t> packet(kMaxOpusPacketBytes);
    for (size_t i = 0; i < count; ++i) {
        auto bytes = encoder->encode_frame(std::span(input).subspan(i * 1920, 1920), packet);
        // The packet buffer is reused, so only the first *bytes bytes are copied out of it.
        packets.emplace_back(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(*bytes));
    }
    return packets;
}

struct Layout {
    uint16_t channels;
    size_t frames;
    size_t audio_packets;
};

class OggOpusLayout : public testing::TestWithParam<Layout> {};

// OpusHead and OpusTags alone on the first two pages, then one packet per 20 ms frame with
// granule positions in steps of 960, and only the last packet ending the stream.
TEST_P(OggOpusLayout, HeadersPacketsAndGranules) {
    // The expected audio packet count is ceil((frames + 312) / 960): 48000 + 312 needs 51 packets,
    // 1000 + 312 needs 2, and 288001 + 312 needs 301.
    const auto [channels, frames, audio_packets] = GetParam();
    TempDir dir;
    write_wav(dir / "take.wav", test::sine(frames, channels, 440.0, 48000, 0.5), channels, 48000);
    encode(dir / "take.wav", dir / "take.opus");

    const auto packets = read_ogg_packets(dir / "take.opus");
    ASSERT_EQ(packets.size(), 2 + audio_packets);
    EXPECT_EQ(packets[0].bytes, expected_opus_head(static_cast<uint8_t>(channels)));
    EXPECT_EQ(packets[1].bytes, kExpectedOpusTags);
    EXPECT_TRUE(packets[0].begins_stream);
    EXPECT_EQ(packets[0].page, 0);
    EXPECT_EQ(packets[0].granule_position, 0);
    EXPECT_EQ(packets[1].page, 1);
    EXPECT_EQ(packets[1].granule_position, 0);
    EXPECT_EQ(packets[2].page, 2);
    // Every packet is in stream serial 1, and only the last one has the end-of-stream flag.
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].serial, 1);
        EXPECT_EQ(packets[i].ends_stream, i + 1 == packets.size()) << "packet " << i;
        // Packets that finish no page carry -1 and are skipped; the others, counted from the first
        // audio packet at index 2, end at 960 × (i − 1), so packet 2 ends at 960.
        if (i >= 2 && i + 1 < packets.size() && packets[i].granule_position != -1) {
            EXPECT_EQ(packets[i].granule_position, static_cast<int64_t>(960 * (i - 1))) << "packet " << i;
        }
    }
    // The last granule is the input length plus pre-skip, not a whole number of packets: 48000
    // frames end at 48312, not 51 × 960.
    EXPECT_EQ(packets.back().granule_position, static_cast<int64_t>(frames + 312)) << "the take's end, after pre-skip";
}

INSTANTIATE_TEST_SUITE_P(OggOpus, OggOpusLayout,
                         testing::Values(Layout{1, 48000, 51},  // whole frames, then one to carry the delay out
                                         Layout{2, 1000, 2},    // one whole frame and 40 frames padded
                                         Layout{2, 960 * 300 + 1, 301}));

// The last packet is the encoding of the remaining 40 frames followed by 920 frames of silence.
TEST(OggOpus, LastFrameIsPaddedWithSilence) {
    TempDir dir;
    const auto input = test::sine(1000, 2, 440.0, 48000, 0.5);
    // A float WAV keeps the input samples exact, so the fresh encoder below sees the same values
    // the file's encoder saw.
    write_wav(dir / "take.wav", input, 2, 48000, test::kFloatWav);
    encode(dir / "take.wav", dir / "take.opus");

    // A fresh encoder with encode's default settings must reproduce the file's packets byte for
    // byte, given the same frames in the same order.
    auto encoder = OpusEncoder::create(48000, 2, 128000);
    // Floats from 1920 on are frames 960 to 999, the 40 left after the first packet; the resize
    // pads them with zeros to a full 1920-float frame.
    std::vector<float> padded(input.begin() + 960 * 2, input.end());
    padded.resize(1920, 0.0f);
    std::vector<uint8_t> packet(kMaxOpusPacketBytes);
    const auto packets = read_ogg_packets(dir / "take.opus");
    ASSERT_EQ(packets.size(), 4u);
    // The first frame is encoded before the padded one because the Opus encoder keeps state
    // between frames, so the second packet's bytes depend on the first.
    auto bytes = encoder->encode_frame(std::span(input).first(1920), packet);
    EXPECT_EQ(packets[2].bytes, std::vector<uint8_t>(packet.begin(), packet.begin() + *bytes));
    bytes = encoder->encode_frame(padded, packet);
    EXPECT_EQ(packets[3].bytes, std::vector<uint8_t>(packet.begin(), packet.begin() + *bytes));
    // 1000 input frames plus 312 of pre-skip.
    EXPECT_EQ(packets[3].granule_position, 1000 + 312);
}

// A click train comes back through our encoder and decoder where it was and as long as it
// was: pre-skip takes the encoder's delay out and the final granule position the padding,
// whichever way the take's length falls against the 960-frame packets. The last click, just
// before the end, shows the end is not lost in the delay.
TEST(OggOpus, RoundTripKeepsClicksInPlaceAndTheLengthExact) {
    // 48000 + 312 = 48312 fits in 51 packets of 960, 48100 + 312 still does, and 48700 + 312 =
    // 49012 needs a 52nd, so the padding varies across the three.
    for (size_t frames : {48000u, 48000u + 100u, 48000u + 700u}) {
        for (uint16_t channels : std::initializer_list<uint16_t>{1, 2}) {
            SCOPED_TRACE(testing::Message() << frames << " frames, " << channels << " channels");
            TempDir dir;
            std::vector<size_t> clicks;
            // Clicks every 4800 frames starting at 1000 and stopping 1000 short of the end, plus
            // one 150 frames before the end.
            for (size_t at = 1000; at < frames - 1000; at += 4800) clicks.push_back(at);
            clicks.push_back(frames - 150);
            std::vector<float> input(frames * channels, 0.0f);
            for (size_t at : clicks) {
                // A click is one 0.8 sample in every channel of a single frame.
                for (size_t c = 0; c < channels; ++c) input[at * channels + c] = 0.8f;
            }
            write_wav(dir / "take.wav", input, channels, 48000, test::kFloatWav);
            encode(dir / "take.wav", dir / "take.opus");
            decode(dir / "take.opus", dir / "decoded.wav");

            const auto wav = read_wav(dir / "decoded.wav");
            // The decoded length must equal the input length exactly.
            ASSERT_EQ(wav.frames(), frames);
            for (size_t at : clicks) {
                // Searches 100 frames on each side of the click, on channel 0 only; the min keeps
                // the window inside the take.
                size_t loudest = at - 100;
                for (size_t f = at - 100; f < std::min(at + 100, frames); ++f) {
                    if (std::abs(wav.samples[f * channels]) > std::abs(wav.samples[loudest * channels])) loudest = f;
                }
                // The peak must land within 2 frames of its input position, so a leftover
                // 312-frame delay or a shift from padding fails.
                EXPECT_NEAR(static_cast<double>(loudest), static_cast<double>(at), 2.0) << "click at " << at;
            }
        }
    }
}

struct Fixture {
    std::string name;
    uint16_t channels;
    uint32_t rate;
    int format;
};

class OggOpusReferenceTools : public testing::TestWithParam<Fixture> {};

// What we write passes opusinfo, and opusdec (which drops the pre-skip) plays it in time with
// the original.
TEST_P(OggOpusReferenceTools, OpusinfoAcceptsAndOpusdecPlaysInTime) {
    const Fixture& f = GetParam();
    TempDir dir;
    // Half a second at the source rate.
    const size_t frames = f.rate / 2;
    write_wav(dir / "take.wav", test::sine(frames, f.channels, 1000.0, f.rate, 0.5), f.channels, f.rate, f.format);
    encode(dir / "take.wav", dir / "take.opus");

    const auto info = test::run({"opusinfo", (dir / "take.opus").string()});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    const auto played = test::run({"opusdec", "--quiet", "--float", (dir / "take.opus").string(), (dir / "played.wav").string()});
    ASSERT_EQ(played.status, 0) << played.err;
    const auto wav = read_wav(dir / "played.wav");
    decode(dir / "take.opus", dir / "decoded.wav");
    // Both decoders must agree on the length, and that length is half a second at 48 kHz: 22050
    // frames at 44.1 kHz and 8000 at 16 kHz both give 24000.
    EXPECT_EQ(wav.frames(), read_wav(dir / "decoded.wav").frames()) << "opusdec and we agree on the length";
    EXPECT_EQ(wav.frames(), frames * 48000 / f.rate);
    // Mono stays mono; every other input comes back as stereo.
    const uint16_t out_channels = f.channels == 1 ? 1 : 2;
    ASSERT_EQ(wav.channels, out_channels);
    // Pre-skip takes out the encoder's delay; a rate conversion adds none.
    const auto original = test::sine(wav.frames(), out_channels, 1000.0, 48000, 0.5);
    double signal = 0.0, error = 0.0;
    // Leaves 2000 frames at each end out of the measure; the index runs over interleaved samples.
    for (size_t i = 2000 * out_channels; i < (frames * 48000 / f.rate - 2000) * out_channels; ++i) {
        signal += double(original[i]) * original[i];
        error += (double(wav.samples[i]) - original[i]) * (double(wav.samples[i]) - original[i]);
    }
    // A ratio above 20 dB means the error's energy is under a hundredth of the signal's.
    EXPECT_GT(10 * std::log10(signal / error), 20.0) << "out of time or distorted";
}

INSTANTIATE_TEST_SUITE_P(OggOpus, OggOpusReferenceTools,
                         testing::Values(Fixture{"mono16", 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                         Fixture{"stereo24", 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                                         Fixture{"stereoFloat44100", 2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                                         Fixture{"extensible8bit", 1, 16000, SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8}),
                         [](const auto& test_case) { return test_case.param.name; });

// opusenc's files (pre-skip 312, end trimming, its own tags) decode in time with their source
// and as long.
TEST(OggOpus, ReadsFilesWrittenByOpusenc) {
    TempDir dir;
    const auto input = test::sine(48000, 2, 1000.0, 48000, 0.5);
    write_wav(dir / "take.wav", input, 2, 48000);
    // opusenc at 128 kb/s with 20 ms frames, matching our encoder's packet length.
    const auto made = test::run({"opusenc", "--quiet", "--bitrate", "128", "--framesize", "20",
                                 (dir / "take.wav").string(), (dir / "take.opus").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    decode(dir / "take.opus", dir / "decoded.wav");

    const auto wav = read_wav(dir / "decoded.wav");
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.channels, 2);
    // The decoder writes 24-bit PCM at 48 kHz here, whatever produced the file.
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(wav.frames(), 48000u);
    const auto fit = test::fit_sine(wav.samples, 2, 1, 2000, 46000, 1000.0, 48000);
    // The 1000 Hz amplitude fitted to channel 1 between frames 2000 and 46000 must be within 0.5
    // dB of 0.5.
    EXPECT_NEAR(test::decibels(fit.amplitudes[0] / 0.5), 0.0, 0.5);
    double signal = 0.0, error = 0.0;
    // Interleaved indices 4000 to 92000 are frames 2000 to 46000 of the stereo take.
    for (size_t i = 4000; i < 92000; ++i) {
        signal += double(input[i]) * input[i];
        error += (double(wav.samples[i]) - input[i]) * (double(wav.samples[i]) - input[i]);
    }
    EXPECT_GT(10 * std::log10(signal / error), 20.0);
}

// A 44.1 kHz take is converted to 48 kHz before encoding, and back when decoded at 44.1 kHz,
// keeping its pitch and its length.
TEST(OggOpus, OtherRatesAreConvertedOnTheWay) {
    TempDir dir;
    const size_t frames = 44100;
    // One second at 44.1 kHz.
    write_wav(dir / "take.wav", test::sine(frames, 2, 1000.0, 44100, 0.5), 2, 44100);
    encode(dir / "take.wav", dir / "take.opus");
    const auto packets = read_ogg_packets(dir / "take.opus");
    EXPECT_EQ(packets[0].bytes, expected_opus_head(2)) << "the head gives 48000 Hz, not the file's rate";
    // One second becomes 48000 frames at 48 kHz, so the last granule is 48000 + 312.
    EXPECT_EQ(packets.back().granule_position, 48000 + 312);

    decode(dir / "take.opus", dir / "at48.wav");
    const auto at48 = read_wav(dir / "at48.wav");
    // Decoding at the default 48 kHz yields the last granule minus pre-skip, here 48000 frames.
    EXPECT_EQ(at48.frames(), static_cast<size_t>(packets.back().granule_position - 312));
    EXPECT_NEAR(test::fit_sine(at48.samples, 2, 0, 2000, 46000, 1000.0, 48000).amplitudes[0], 0.5, 0.03);

    decode(dir / "take.opus", dir / "at44.wav", 44100);
    const auto at44 = read_wav(dir / "at44.wav");
    EXPECT_EQ(at44.rate, 44100u);
    EXPECT_EQ(at44.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Converting back to 44.1 kHz must restore exactly 44100 frames, and the fit at 44100 checks
    // the pitch is kept.
    EXPECT_EQ(at44.frames(), frames);
    EXPECT_NEAR(test::fit_sine(at44.samples, 2, 1, 2000, 42000, 1000.0, 44100).amplitudes[0], 0.5, 0.03);
}

// The end of a take survives a rate conversion: the last 100 ms carry a tone of their own.
TEST(OggOpus, ConversionKeepsTheEndOfTheTake) {
    TempDir dir;
    // One second of silent stereo.
    std::vector<float> input(44100 * 2, 0.0f);
    const auto tail = test::sine(4410, 2, 1000.0, 44100, 0.5);
    // The last 4410 frames, 100 ms at 44.1 kHz, carry a 1000 Hz tone of amplitude 0.5.
    std::copy(tail.begin(), tail.end(), input.end() - static_cast<ptrdiff_t>(tail.size()));
    write_wav(dir / "take.wav", input, 2, 44100);
    encode(dir / "take.wav", dir / "take.opus");
    decode(dir / "take.opus", dir / "decoded.wav");
    const auto wav = read_wav(dir / "decoded.wav");
    // The tone occupies the last 4800 frames at 48 kHz.
    ASSERT_EQ(wav.frames(), 48000u);
    const size_t end = 48000;
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354; the window stops 100 frames short of
    // both edges of the 4800-frame tone.
    EXPECT_NEAR(test::rms(wav.samples, 2, 0, end - 4700, end - 100), 0.5 / std::sqrt(2.0), 0.05);
}

// Wider files keep every channel: even channels are averaged into the left, odd into the right.
TEST(OggOpus, WideFilesAreMixedIntoStereo) {
    TempDir dir;
    const size_t frames = 9600;
    const auto a = test::sine(frames, 1, 500.0, 48000, 0.4);
    const auto b = test::sine(frames, 1, 1500.0, 48000, 0.4);
    std::vector<float> input(frames * 4);
    // a goes to channels 0 and 2, b to channel 1, and silence to channel 3.
    for (size_t f = 0; f < frames; ++f) {
        input[f * 4 + 0] = a[f];  // left
        input[f * 4 + 1] = b[f];  // right
        input[f * 4 + 2] = a[f];  // left
        input[f * 4 + 3] = 0.0f;  // right
    }
    write_wav(dir / "take.wav", input, 4, 48000, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    encode(dir / "take.wav", dir / "take.opus");
    EXPECT_EQ(read_ogg_packets(dir / "take.opus")[0].bytes, expected_opus_head(2));
    decode(dir / "take.opus", dir / "decoded.wav");
    const auto wav = read_wav(dir / "decoded.wav");
    EXPECT_EQ(wav.frames(), frames);
    const double tones[] = {500.0, 1500.0};
    const auto left = test::fit_sines(wav.samples, 2, 0, 1000, frames - 1000, tones, 48000);
    const auto right = test::fit_sines(wav.samples, 2, 1, 1000, frames - 1000, tones, 48000);
    // The left side averages a with a and keeps 0.4; the right averages b with silence and gets
    // 0.2; neither side may pick up the other's tone.
    EXPECT_NEAR(left.amplitudes[0], 0.4, 0.03);
    EXPECT_LT(left.amplitudes[1], 0.01);
    EXPECT_NEAR(right.amplitudes[1], 0.2, 0.03);
    EXPECT_LT(right.amplitudes[0], 0.01);
}

TEST(OggOpus, EmptyTakeGivesHeadersOnlyAndDecodesToNothing) {
    TempDir dir;
    write_wav(dir / "take.wav", std::vector<float>{}, 1, 48000);
    encode(dir / "take.wav", dir / "take.opus");
    const auto packets = read_ogg_packets(dir / "take.opus");
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(packets[1].ends_stream) << "the stream still ends";
    decode(dir / "take.opus", dir / "decoded.wav");
    EXPECT_EQ(read_wav(dir / "decoded.wav").frames(), 0u);
}

struct ChainCase {
    std::string name;
    uint16_t first_channels;
    uint16_t second_channels;
};

class OggOpusChain : public testing::TestWithParam<ChainCase> {};

// Two files of our own written one after the other make a chained file: both links decode, in
// order, each trimmed by its own header and end, into the first link's width. Neither length
// is a whole number of 20 ms frames, so a link that kept its padding would shift the second.
TEST_P(OggOpusChain, EveryLinkIsDecodedInOrder) {
    const ChainCase& c = GetParam();
    TempDir dir;
    // 30011 / 960 ≈ 31.26 and 20470 / 960 ≈ 21.32, so both links end in a partial frame.
    const size_t first_frames = 30011;
    const size_t second_frames = 20470;
    write_wav(dir / "first.wav", test::sine(first_frames, c.first_channels, 440.0, 48000, 0.5), c.first_channels, 48000);
    write_wav(dir / "second.wav", test::sine(second_frames, c.second_channels, 1500.0, 48000, 0.25), c.second_channels,
              48000);
    encode(dir / "first.wav", dir / "first.opus");
    encode(dir / "second.wav", dir / "second.opus");
    // Chaining is plain concatenation: the second file's bytes follow the first's.
    std::vector<uint8_t> chained = test::read_bytes(dir / "first.opus");
    const std::vector<uint8_t> second = test::read_bytes(dir / "second.opus");
    chained.insert(chained.end(), second.begin(), second.end());
    test::write_bytes(dir / "chained.opus", chained);

    decode(dir / "chained.opus", dir / "decoded.wav");
    const auto wav = read_wav(dir / "decoded.wav");
    // The output takes the first link's channel count: MonoThenStereo decodes to mono and
    // StereoThenMono to stereo.
    ASSERT_EQ(wav.channels, c.first_channels);
    ASSERT_EQ(wav.frames(), first_frames + second_frames);
    const double frequencies[] = {440.0, 1500.0};
    // Each channel must carry only the first tone in the first link and only the second in the
    // later one, measured 1000 frames in from each edge.
    for (uint16_t channel = 0; channel < wav.channels; ++channel) {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        const auto first = test::fit_sines(wav.samples, wav.channels, channel, 1000, first_frames - 1000, frequencies, 48000);
        EXPECT_NEAR(first.amplitudes[0], 0.5, 0.03);
        EXPECT_LT(first.amplitudes[1], 0.01);
        const auto later = test::fit_sines(wav.samples, wav.channels, channel, first_frames + 1000,
                                           first_frames + second_frames - 1000, frequencies, 48000);
        EXPECT_LT(later.amplitudes[0], 0.01);
        // 0.25 is expected in every output channel whatever the widths of the two links.
        EXPECT_NEAR(later.amplitudes[1], 0.25, 0.02);
    }
    // The seam lies where the first take ends: its tone runs up to it, the second's starts there.
    EXPECT_NEAR(test::fit_sine(wav.samples, wav.channels, 0, first_frames - 480, first_frames, 440.0, 48000).amplitudes[0],
                0.5, 0.05);
    EXPECT_NEAR(
        test::fit_sine(wav.samples, wav.channels, 0, first_frames, first_frames + 480, 1500.0, 48000).amplitudes[0],
        0.25, 0.03);
}

INSTANTIATE_TEST_SUITE_P(OggOpus, OggOpusChain,
                         testing::Values(ChainCase{"Stereo", 2, 2}, ChainCase{"MonoThenStereo", 1, 2},
                                         ChainCase{"StereoThenMono", 2, 1}),
                         [](const auto& test_case) { return test_case.param.name; });

// A link that is broken fails the whole file; nothing is written.
TEST(OggOpus, ABadLaterLinkFailsTheConversion) {
    TempDir dir;
    // A valid mono first link.
    write_wav(dir / "take.wav", test::sine(9600, 1, 440.0, 48000, 0.5), 1, 48000);
    encode(dir / "take.wav", dir / "take.opus");
    // The second link has a head declaring 3 channels and a tags packet that ends its stream.
    test::write_ogg(dir / "bad.opus", {{bytes_of("OpusHead\x01\x03"), 0}, {bytes_of("OpusTags"), 0, true}});
    std::vector<uint8_t> chained = test::read_bytes(dir / "take.opus");
    const std::vector<uint8_t> bad = test::read_bytes(dir / "bad.opus");
    chained.insert(chained.end(), bad.begin(), bad.end());
    test::write_bytes(dir / "chained.opus", chained);
    auto decoded = decode_ogg_opus_to_wav(dir / "chained.opus", dir / "out.wav", 48000);
    ASSERT_FALSE(decoded);
    // The later link's error is reported even though the first link decoded.
    EXPECT_EQ(decoded.error().to_string(), "unsupported channel count in OpusHead: 3");
    // No partial WAV holding the first link's audio is left.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

struct LenientCase {
    std::string name;
    std::vector<CraftedPacket> packets;
    size_t frames;
};

std::vector<LenientCase> lenient_cases() {
    // Three real stereo packets of 960 frames each.
    const auto audio = audio_packets(3);
    // The shortest head the reader accepts (ShortHead below, one byte shorter, fails); with it,
    // expected lengths are 960 frames per decoded audio packet with nothing trimmed.
    const CraftedPacket head{bytes_of("OpusHead\x01\x02"), 0};
    const CraftedPacket tags{bytes_of("OpusTags"), 0};
    return {
        {"OnlyHeaders", {head, tags}, 0},
        // The second packet is skipped whatever it is.
        {"NoTags", {head, {audio[0], 960}, {audio[1], 1920}, {audio[2], 2880, true}}, 1920},
        // Granules and end-of-stream flags are not read.
        {"PageAfterEndOfStream", {head, tags, {audio[0], 960, true}, {audio[1], 5}, {audio[2], -1}}, 2880},
        {"OtherStreamsSkipped", {head, tags, {audio[0], 960}, {bytes_of("junk"), 0, false, 7}, {audio[1], 1920, true}},
         1920},
    };
}

class OggOpusLenientReading : public testing::TestWithParam<LenientCase> {};

TEST_P(OggOpusLenientReading, DecodesWhatIsThere) {
    TempDir dir;
    test::write_ogg(dir / "take.opus", GetParam().packets);
    decode(dir / "take.opus", dir / "decoded.wav");
    const auto wav = read_wav(dir / "decoded.wav");
    // All heads here declare two channels.
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.frames(), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(OggOpus, OggOpusLenientReading, testing::ValuesIn(lenient_cases()),
                         [](const auto& test_case) { return test_case.param.name; });

struct BadInput {
    std::string name;
    std::function<void(const TempDir&)> make;  // writes "in.opus"
    std::string text;
    uint32_t rate = 48000;
};

std::vector<BadInput> bad_inputs() {
    // Twenty real stereo packets for the valid stream.
    const auto audio = audio_packets(20);
    const CraftedPacket tags{bytes_of("OpusTags"), 0};
    // Writes a full stream: head, tags and twenty packets with granules 960, 1920 and so on.
    auto valid = [audio, tags](const TempDir& dir) {
        std::vector<CraftedPacket> packets = {{bytes_of("OpusHead\x01\x02"), 0}, tags};
        for (size_t i = 0; i < audio.size(); ++i) packets.push_back({audio[i], static_cast<int64_t>(960 * (i + 1))});
        test::write_ogg(dir / "in.opus", packets);
    };
    // Writes only a head and a tags packet, to test head parsing alone.
    auto with_head = [tags](std::string head) {
        return [head, tags](const TempDir& dir) { test::write_ogg(dir / "in.opus", {{bytes_of(head), 0}, tags}); };
    };
    // Writes a valid stream and then applies an edit to its raw bytes, for damage inside pages.
    auto edited = [valid](std::function<void(std::vector<uint8_t>&)> edit) {
        return [valid, edit](const TempDir& dir) {
            valid(dir);
            auto bytes = test::read_bytes(dir / "in.opus");
            edit(bytes);
            test::write_bytes(dir / "in.opus", bytes);
        };
    };
    // Empty and random files both count as lacking an OpusHead; a 9-byte head is invalid;
    // Truncated drops the last 100 bytes so the file ends mid-page; CorruptPage flips bits in a
    // middle byte; ZeroRate decodes a valid file at an output rate of 0, which fails when the
    // resampler is created.
    return {
        {"Missing", [](const TempDir&) {}, "open opus file: No such file or directory"},
        {"Empty", [](const TempDir& dir) { test::write_bytes(dir / "in.opus", {}); }, "missing OpusHead packet"},
        {"Random",
         [](const TempDir& dir) {
             std::mt19937 random(11);
             std::vector<uint8_t> bytes(4096);
             for (auto& b : bytes) b = static_cast<uint8_t>(random());
             test::write_bytes(dir / "in.opus", bytes);
         },
         "missing OpusHead packet"},
        {"WrongMagic", with_head(std::string("OpusHeax\x01\x02", 10)), "invalid OpusHead packet"},
        {"ShortHead", with_head("OpusHead\x01"), "invalid OpusHead packet"},
        {"NoChannels", with_head(std::string("OpusHead\x01\x00", 10)), "unsupported channel count in OpusHead: 0"},
        {"ThreeChannels", with_head("OpusHead\x01\x03"), "unsupported channel count in OpusHead: 3"},
        {"Truncated", edited([](auto& bytes) { bytes.resize(bytes.size() - 100); }),
         "read ogg packet: file ends inside a page"},
        {"CorruptPage", edited([](auto& bytes) { bytes[bytes.size() / 2] ^= 0x55; }),
         "read ogg packet: corrupt page: bad capture pattern or checksum"},
        {"BadAudioPacket",
         [tags](const TempDir& dir) {
             test::write_ogg(dir / "in.opus", {{bytes_of("OpusHead\x01\x01"), 0}, tags, {{0x03}, 960, true}});
         },
         "Opus decode error: corrupted stream"},
        {"EmptyAudioPacket",
         [tags](const TempDir& dir) {
             test::write_ogg(dir / "in.opus", {{bytes_of("OpusHead\x01\x01"), 0}, tags, {{}, 960, true}});
         },
         "invalid Opus packet: empty packet"},
        {"ZeroRate", valid, "failed to create resampler", 0},
    };
}

class OggOpusBadInput : public testing::TestWithParam<BadInput> {};

// Bad input gets its error and leaves nothing behind: no output, no temporary file.
TEST_P(OggOpusBadInput, FailsCleanly) {
    const BadInput& c = GetParam();
    TempDir dir;
    // make writes in.opus into this test's own directory, or nothing for Missing.
    c.make(dir);
    auto decoded = decode_ogg_opus_to_wav(dir / "in.opus", dir / "out.wav", c.rate);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().to_string(), c.text);
    // Every bad-input case is Kind::Other, even where the text names an Opus or Ogg fault.
    EXPECT_EQ(decoded.error().kind(), AudioError::Kind::Other);
    // Only in.opus may remain: no output WAV and no temporary file.
    std::vector<std::string> left = dir.entries();
    std::erase(left, "in.opus");
    // On failure, prints the first leftover name.
    EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(OggOpus, OggOpusBadInput, testing::ValuesIn(bad_inputs()),
                         [](const auto& test_case) { return test_case.param.name; });

TEST(OggOpus, FailedConversionKeepsTheExistingOutput) {
    TempDir dir;
    // Input that is not Ogg at all.
    test::write_bytes(dir / "in.opus", bytes_of("not an ogg file"));
    test::write_bytes(dir / "out.wav", bytes_of("previous"));
    EXPECT_FALSE(decode_ogg_opus_to_wav(dir / "in.opus", dir / "out.wav", 48000));
    // The failed decode must leave out.wav's previous bytes untouched.
    EXPECT_EQ(test::read_bytes(dir / "out.wav"), bytes_of("previous"));

    write_wav(dir / "in.wav", test::sine(4800, 1, 440, 48000, 0.5), 1, 48000);
    test::write_bytes(dir / "out.opus", bytes_of("previous"));
    // A bitrate of 0 makes the encode fail after the WAV has been read.
    EXPECT_FALSE(encode_wav_to_ogg_opus(dir / "in.wav", dir / "out.opus", 0));
    // The failed encode must leave out.opus's previous bytes untouched.
    EXPECT_EQ(test::read_bytes(dir / "out.opus"), bytes_of("previous"));
}

TEST(OggOpus, EncodeErrors) {
    TempDir dir;
    write_wav(dir / "take.wav", test::sine(4800, 1, 440, 48000, 0.5), 1, 48000);
    // AIFF content is rejected as not RIFF/WAVE, whatever its name.
    write_wav(dir / "take.aiff", test::sine(4800, 1, 440, 48000, 0.5), 1, 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    // A 100 Hz rate, for which the resampler cannot be created.
    write_wav(dir / "slow.wav", test::sine(4800, 1, 440, 100, 0.5), 1, 100);
    // 1000 bytes of one repeated value, not a WAV.
    test::write_bytes(dir / "noise.wav", std::vector<uint8_t>(1000, 0x5A));
    write_wav(dir / "cut.wav", std::vector<float>(100, 0.5f), 1, 48000);
    // The 100 samples declare 300 data bytes, three per sample; cutting the file to a 44-byte
    // header plus 120 bytes leaves 120 present, as the expected message shows.
    std::filesystem::resize_file(dir / "cut.wav", 44 + 120);
    const struct {
        std::filesystem::path wav;
        std::filesystem::path ogg;
        int32_t bitrate;
        std::string text;
    } cases[] = {
        {dir / "missing.wav", dir / "out.opus", 128000,
         "invalid WAV file: open WAV: cannot read file: No such file or directory"},
        {dir / "noise.wav", dir / "out.opus", 128000, "invalid WAV file: open WAV: not a RIFF/WAVE file"},
        {dir / "take.aiff", dir / "out.opus", 128000, "invalid WAV file: open WAV: not a RIFF/WAVE file"},
        {dir / "cut.wav", dir / "out.opus", 128000,
         "invalid WAV file: open WAV: truncated data chunk: 300 bytes declared, 120 present"},
        {dir / "slow.wav", dir / "out.opus", 128000, "failed to create resampler"},
        {dir / "take.wav", dir / "out.opus", 0, "failed to set bitrate: invalid argument"},
        {dir / "take.wav", dir / "missing" / "out.opus", 128000, "create opus file: No such file or directory"},
    };
    // Every case must fail with its exact text, and none may write its output.
    for (const auto& c : cases) {
        auto encoded = encode_wav_to_ogg_opus(c.wav, c.ogg, c.bitrate);
        ASSERT_FALSE(encoded) << c.text;
        EXPECT_EQ(encoded.error().to_string(), c.text);
    }
    // No failed encode created out.opus.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.opus"));
    // Only the five input files made above remain, so no temporary file was left.
    EXPECT_EQ(dir.entries().size(), 5u) << "no temporary file is left";
}

}  // namespace
}  // namespace vorlane
