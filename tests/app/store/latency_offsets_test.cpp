// The calibrated latency offsets in the settings file: one per device pair, kept through
// the other settings' changes, and files from before them still read.
#include <gtest/gtest.h>

#include "support/store_test.hpp"

namespace vorlane::test {
namespace {

class LatencyOffsetsTest : public StoreTest {
protected:
    // The settings file under the test's config folder, rewritten directly in the cases below.
    fs::path settings_file() const { return config() / "settings.json"; }
};

// A missing name stands for the default device, so (USB, USB), (default, USB) and (USB, default)
// are three different pairs.
TEST_F(LatencyOffsetsTest, EachPairKeepsItsOwnOffsetAndTheDefaultDeviceIsAPairMemberToo) {
    AppSettings settings;
    remember_latency_offset(settings, "USB", "USB", 120);
    remember_latency_offset(settings, std::nullopt, "USB", -40);
    remember_latency_offset(settings, "USB", std::nullopt, 7);
    remember_latency_offset(settings, "USB", "USB", 130);  // calibrated again: replaced, not added
    // Three pairs, not four: the second (USB, USB) replaced the 120.
    EXPECT_EQ(settings.latency_offsets.size(), 3u);
    EXPECT_EQ(remembered_latency_offset(settings, "USB", "USB"), 130);
    EXPECT_EQ(remembered_latency_offset(settings, std::nullopt, "USB"), -40);
    EXPECT_EQ(remembered_latency_offset(settings, "USB", std::nullopt), 7);
    // Two default devices were never calibrated, so there is no offset for them.
    EXPECT_EQ(remembered_latency_offset(settings, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(remembered_latency_offset(settings, "usb", "USB"), std::nullopt) << "names are matched exactly";
}

// The offset is saved through the store; then an unrelated settings command must carry it through
// its own save and show it in its answer.
TEST_F(LatencyOffsetsTest, SurviveTheFileAndTheOtherSettingsCommands) {
    AppSettings settings;
    remember_latency_offset(settings, "USB", std::nullopt, -40);
    ASSERT_TRUE(store().save_settings(settings));
    auto answer = call("set_project_root", {{"path", "/music"}});
    ASSERT_TRUE(answer) << answer.error();
    // A default device comes out as a null output_device.
    EXPECT_EQ(answer->at("latency_offsets"),
              Json::array({Json{{"input_device", "USB"}, {"output_device", nullptr}, {"offset_frames", -40}}}));
    EXPECT_EQ(store().load_settings().latency_offsets, settings.latency_offsets);
}

TEST_F(LatencyOffsetsTest, AFileWithoutThemReadsAsNoneAndADamagedEntryAsADamagedFile) {
    struct Case {
        const char* file;
        std::vector<LatencyOffset> expected;
        // Expected root: "/music" when the file reads well, nullopt when the whole file is treated
        // as damaged.
        std::optional<std::string> project_root;  // damaged files read as the defaults
    };
    // Missing latency_offsets reads as none, and a full entry reads as written. A missing offset,
    // a fractional offset, a non-string device name or an object in place of the list each make
    // the whole file read as defaults, so even project_root is lost.
    const Case cases[] = {
        {R"({"project_root": "/music", "input_device": "Mic"})", {}, "/music"},
        {R"({"project_root": "/music", "latency_offsets": [
             {"input_device": "Mic", "output_device": null, "offset_frames": -48000}]})",
         {{"Mic", std::nullopt, -48000}},
         "/music"},
        {R"({"project_root": "/music", "latency_offsets": [{"input_device": "Mic", "output_device": null}]})", {},
         std::nullopt},
        {R"({"project_root": "/music", "latency_offsets": [
             {"input_device": "Mic", "output_device": null, "offset_frames": 1.5}]})",
         {},
         std::nullopt},
        {R"({"project_root": "/music", "latency_offsets": [
             {"input_device": 3, "output_device": null, "offset_frames": 1}]})",
         {},
         std::nullopt},
        {R"({"project_root": "/music", "latency_offsets": {"Mic": 1}})", {}, std::nullopt},
    };
    // Every case overwrites the same settings file and loads it again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_text(settings_file(), c.file);
        const AppSettings read = store().load_settings();
        EXPECT_EQ(read.latency_offsets, c.expected);
        EXPECT_EQ(read.project_root, c.project_root);
    }
}

}  // namespace
}  // namespace vorlane::test
