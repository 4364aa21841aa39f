/*
 * Tests the manifest's JSON form: member order and two-space layout, text equal to the JSON
 * library's dump(2), floats written in their shortest exact form, non-finite numbers written as
 * null, defaults for absent members, error texts that name the path of the fault, and the shape of
 * LoadLocalTakesResult. sample_take and full_manifest set most members away from their defaults,
 * so a round trip shows any member that gets dropped. parse_manifest records a parse failure with
 * its text and goes on with a default manifest.
 */
#include "app/store/manifest_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vorlane {
namespace {

// A stereo take with separate left and right peak lists, so all three peak members are exercised.
LocalTake sample_take() {
    LocalTake take;
    take.take_id = "6f1c2a4e-0000-4000-8000-000000000001";
    take.track_id = "0b7e9d2c-0000-4000-8000-000000000002";
    take.wav_path = "/music/My-Song/Bass/My-Song_Bass_01_B1.1_T1.wav";
    take.start_frame = 96000;
    take.duration_frames = 48000;
    take.duration_ms = 1000;
    take.sample_rate = 48000;
    take.peaks = {0.5f, 0.25f};
    take.peaks_l = {0.5f};
    take.peaks_r = {0.125f};
    take.channels = 2;
    return take;
}

// Sets nearly every project and view-state member to a non-default value, including all three
// InputAssignment variants.
ProjectManifest full_manifest() {
    ProjectManifest m;
    m.project_name = "My Song";
    m.project_dir = "/music/My-Song";
    m.bpm = 96;
    m.time_sig = "3/4";
    m.sample_rate = 48000;
    m.takes = {sample_take()};
    auto& v = m.view_state;
    v.position_frames = 12345;
    v.click_on = true;
    v.click_volume = 0.5;
    v.master_volume = 0.9;
    v.talkback_receive_volume = 0.3;
    v.loop_enabled = true;
    v.loop_start_frame = 10;
    v.loop_end_frame = 20;
    v.view_start_frame = 30;
    v.view_end_frame = 40;
    v.waveform_zoom = 2.5;
    v.muted_tracks = {{"t1", true}};
    v.soloed_tracks = {{"t2", false}};
    v.armed_tracks = {{"t3", true}};
    v.track_volumes = {{"t1", 0.8}};
    v.track_pans = {{"t1", -0.5}};
    v.input_device = "USB Interface";
    v.output_device = std::nullopt;
    v.track_input_assignment = {{"t1", InputStereo{2, 3}}, {"t2", InputMono{1}}, {"t3", InputNone{}}};
    v.track_input_trim = {{"t1", -3.0}};
    v.track_input_monitor = {{"t1", true}};
    v.punch_enabled = true;
    v.punch_in_frame = 50;
    v.punch_out_frame = 60;
    v.count_in = true;
    v.active_take_ids = {{"t1", "take-1"}};
    v.mixer_open = false;
    v.mixer_height = 240.0;
    m.pending_take_downloads = {{"take-9", "track-9"}};
    return m;
}

// On failure the error text is reported and a default manifest is returned, so the calling test
// keeps running.
ProjectManifest parse_manifest(const std::string& text) {
    auto m = project_manifest_from_json(Json::parse(text));
    EXPECT_TRUE(m.has_value()) << m.error();
    return m.value_or(ProjectManifest{});
}

TEST(ManifestFormat, WritesMembersInTheirOrderWithTwoSpaceIndentation) {
    ProjectManifest m;
    m.project_name = "Demo";
    LocalTake take;
    take.take_id = "a";
    take.track_id = "b";
    take.wav_path = "/x.wav";
    take.peaks = {0.5f};
    m.takes = {take};
    std::string text = manifest_text(m);
    // An unset project_dir is written as null. A peaks list puts each value on its own line, while
    // empty lists stay as [].
    EXPECT_EQ(text.substr(0, text.find("\"view_state\"")),
              "{\n"
              "  \"project_name\": \"Demo\",\n"
              "  \"project_dir\": null,\n"
              "  \"bpm\": 120,\n"
              "  \"time_sig\": \"4/4\",\n"
              "  \"sample_rate\": 44100,\n"
              "  \"takes\": [\n"
              "    {\n"
              "      \"take_id\": \"a\",\n"
              "      \"track_id\": \"b\",\n"
              "      \"wav_path\": \"/x.wav\",\n"
              "      \"start_frame\": 0,\n"
              "      \"duration_frames\": 0,\n"
              "      \"duration_ms\": 0,\n"
              "      \"sample_rate\": 0,\n"
              "      \"peaks\": [\n"
              "        0.5\n"
              "      ],\n"
              "      \"peaks_l\": [],\n"
              "      \"peaks_r\": [],\n"
              "      \"channels\": 1\n"
              "    }\n"
              "  ],\n"
              "  ");
    // View-state keys are camelCase and must appear in declaration order, unlike the snake_case
    // project members.
    std::vector<std::string> view_keys;
    const Json view = to_json(m.view_state);
    for (const auto& [key, value] : view.items()) view_keys.push_back(key);
    EXPECT_EQ(view_keys, (std::vector<std::string>{
                             "positionFrames", "clickOn", "clickVolume", "masterVolume", "talkbackReceiveVolume",
                             "loopEnabled", "loopStartFrame", "loopEndFrame", "viewStartFrame", "viewEndFrame",
                             "waveformZoom", "mutedTracks", "soloedTracks", "armedTracks", "trackVolumes",
                             "trackPans", "inputDevice", "outputDevice", "trackInputAssignment", "trackInputTrim",
                             "trackInputMonitor", "punchEnabled", "punchInFrame", "punchOutFrame", "countIn",
                             "activeTakeIds", "mixerOpen", "mixerHeight"}));
    // pending_take_downloads and exported_takes close the object, after view_state.
    EXPECT_TRUE(text.ends_with("  \"pending_take_downloads\": [],\n  \"exported_takes\": {}\n}"));
}

TEST(ManifestFormat, TheFileTextIsTheJsonFormWithShortFloats) {
    // Values that print the same either way: the file's layout is exactly the library's.
    auto m = full_manifest();
    // Also includes a take with every member at its default.
    m.takes.push_back(LocalTake{});
    m.view_state.muted_tracks.clear();
    EXPECT_EQ(manifest_text(m), to_json(m).dump(2));

    // A float is written in the shortest form that reads back to the same float.
    m.takes = {sample_take()};
    // 0.1f prints as 0.1 rather than its longer decimal expansion, -0 keeps its sign, and the
    // largest finite float and the smallest denormal keep their exact values.
    m.takes[0].peaks = {0.1f, 1.0f, -0.0f, 3.4028235e38f, 1e-45f, 0.33333334f};
    std::string text = manifest_text(m);
    EXPECT_NE(text.find("\"peaks\": [\n        0.1,\n        1,\n        -0,\n        3.4028235e+38,\n        1e-45,\n"
                        "        0.33333334\n      ]"),
              std::string::npos)
        << text;
}

TEST(ManifestFormat, EveryFloatSurvivesTheFileText) {
    ProjectManifest m;
    m.takes = {sample_take()};
    auto& peaks = m.takes[0].peaks;
    peaks.clear();
    uint32_t bits = 0x3f800000u;
    for (int i = 0; i < 20000; ++i) {
        bits = bits * 1664525u + 1013904223u;  // spread over every exponent and sign
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // Infinity and NaN bit patterns are skipped; only finite floats go into the list.
        if (std::isfinite(f)) peaks.push_back(f);
    }
    auto back = project_manifest_from_json(Json::parse(manifest_text(m)));
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->takes[0].peaks.size(), peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i) {
        // Comparing bytes makes the check exact, telling apart -0 from 0, which == would treat as
        // equal.
        ASSERT_EQ(std::memcmp(&back->takes[0].peaks[i], &peaks[i], sizeof(float)), 0) << peaks[i];
    }
}

TEST(ManifestFormat, RoundTripKeepsEveryMember) {
    auto original = full_manifest();
    auto json = to_json(original);
    auto back = parse_manifest(manifest_text(original));
    // Equal JSON forms show that no member was lost or changed by writing and reading the text.
    EXPECT_EQ(to_json(back), json);
    EXPECT_EQ(back.view_state.track_input_assignment.at("t1"), InputAssignment(InputStereo{2, 3}));
    EXPECT_EQ(back.takes.at(0).peaks, original.takes.at(0).peaks);
}

TEST(ManifestFormat, NonFiniteNumbersAreWrittenAsNullAndReadBack) {
    ProjectManifest m;
    LocalTake take = sample_take();
    take.peaks = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.5f};
    m.takes = {take};
    m.view_state.click_volume = std::numeric_limits<double>::infinity();
    m.view_state.track_volumes = {{"t1", std::numeric_limits<double>::quiet_NaN()}};
    std::string text = manifest_text(m);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    // In the JSON value itself, NaN and infinity both become null.
    EXPECT_EQ(to_json(m)["takes"][0]["peaks"].dump(), "[null,null,0.5]");

    // What was written must read again, or the next load would drop the whole manifest.
    auto back = parse_manifest(text);
    ASSERT_EQ(back.takes.size(), 1u);
    // null reads back as NaN, so an infinity returns as NaN, not as infinity.
    EXPECT_TRUE(std::isnan(back.takes[0].peaks[0]));
    EXPECT_TRUE(std::isnan(back.takes[0].peaks[1]));
    EXPECT_EQ(back.takes[0].peaks[2], 0.5f);
    EXPECT_TRUE(std::isnan(back.view_state.click_volume));
    EXPECT_TRUE(std::isnan(back.view_state.track_volumes.at("t1")));
}

TEST(ManifestFormat, AbsentMembersTakeTheirDefaults) {
    // A member the format does not know is ignored and does not cause an error.
    auto m = parse_manifest(R"({"takes": [{"take_id": "a", "track_id": "b", "wav_path": "/w.wav",
        "start_frame": 1, "duration_frames": 2, "duration_ms": 3, "sample_rate": 4, "peaks": [0.5]}],
        "unknown_member": {"anything": [1, 2]}})");
    EXPECT_EQ(m.project_name, "");
    EXPECT_EQ(m.project_dir, std::nullopt);
    EXPECT_EQ(m.bpm, 120u);
    EXPECT_EQ(m.time_sig, "4/4");
    EXPECT_EQ(m.sample_rate, 44100u);
    EXPECT_TRUE(m.pending_take_downloads.empty());
    ASSERT_EQ(m.takes.size(), 1u);
    EXPECT_EQ(m.takes[0].channels, 1u);
    EXPECT_TRUE(m.takes[0].peaks_l.empty());
    EXPECT_TRUE(m.takes[0].peaks_r.empty());
    EXPECT_EQ(to_json(m.view_state), to_json(SessionViewState{}));

    // The default view state's own values, which absent members fall back to.
    const auto& v = SessionViewState{};
    EXPECT_EQ(v.click_volume, 0.75);
    EXPECT_EQ(v.master_volume, 0.707);
    EXPECT_EQ(v.talkback_receive_volume, 0.75);
    EXPECT_EQ(v.waveform_zoom, 1.0);
    EXPECT_EQ(to_json(v)["mixerOpen"], nullptr);
    // mixerOpen and mixerHeight have no default value and are written as null.
    EXPECT_EQ(to_json(v)["mixerHeight"], nullptr);
}

TEST(ManifestFormat, RefusesDamagedRecordsNamingTheFault) {
    const std::string take =
        R"("take_id": "a", "track_id": "b", "wav_path": "/w.wav", "start_frame": 1, "duration_frames": 2,
           "duration_ms": 3, "sample_rate": 4)";
    struct Case {
        std::string text;
        std::string error;
    };
    // Each error is prefixed with the path to the faulty value, such as takes[0].peaks[1], with
    // map keys quoted in brackets, such as mutedTracks["t1"].
    const Case cases[] = {
        {R"({"bpm": 120})", "missing field `takes`"},
        {R"([])", "invalid type: sequence, expected a map"},
        {"{\"takes\": [{" + take + "}]}", "takes[0]: missing field `peaks`"},
        {"{\"takes\": [{" + take + ", \"peaks\": [0.1, \"x\"]}]}",
         "takes[0].peaks[1]: invalid type: string \"x\", expected f32"},
        {"{\"takes\": [{" + take + ", \"peaks\": [], \"channels\": 70000}]}",
         "takes[0].channels: invalid value: integer `70000`, expected u16"},
        {R"({"takes": [], "bpm": -1})", "bpm: invalid value: integer `-1`, expected u32"},
        {R"({"takes": [], "bpm": 120.5})", "bpm: invalid type: floating point `120.5`, expected u32"},
        {R"({"takes": [], "project_name": null})", "project_name: invalid type: null, expected a string"},
        {R"({"takes": [], "view_state": {"mutedTracks": {"t1": 1}}})",
         "view_state.mutedTracks[\"t1\"]: invalid type: integer `1`, expected a boolean"},
        {R"({"takes": [], "view_state": {"trackInputAssignment": {"t1": {"type": "quad"}}}})",
         "view_state.trackInputAssignment[\"t1\"]: unknown variant `quad`, expected one of `none`, `mono`, `stereo`"},
        {R"({"takes": [], "pending_take_downloads": [{"take_id": "a"}]})",
         "pending_take_downloads[0]: missing field `track_id`"},
    };
    for (const auto& c : cases) {
        auto m = project_manifest_from_json(Json::parse(c.text));
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_EQ(m.error(), c.error) << c.text;
    }
}

TEST(ManifestFormat, LoadLocalTakesResultShape) {
    // The members in order are takes, missing, failed, recovered and manifest_problems.
    LoadLocalTakesResult result{{sample_take()}, {{"a", "b"}}, {{"c", "d", "damaged"}}, {"/rec/7d1c.recovered.wav"},
                                {"takes[3]: skipped"}};
    auto json = to_json(result);
    EXPECT_EQ(json["missing"].dump(), R"([{"take_id":"a","track_id":"b"}])");
    EXPECT_EQ(json["failed"].dump(), R"([{"take_id":"c","track_id":"d","error":"damaged"}])");
    EXPECT_EQ(json["recovered"].dump(), R"(["/rec/7d1c.recovered.wav"])");
    EXPECT_EQ(json["manifest_problems"].dump(), R"(["takes[3]: skipped"])");
    EXPECT_EQ(json["takes"][0], to_json(sample_take()));
    // takes is the first key of the JSON object.
    EXPECT_EQ(json.begin().key(), "takes");
}

}  // namespace
}  // namespace vorlane
