/*
 * Checks the command registry from the outside. The set of registered commands and their argument
 * signatures must equal a fixed contract table, and unknown names must miss exactly. Each engine
 * command must report the missing engine, and track identifiers must be validated before the
 * engine is touched. Argument decoding must follow typing rules, handle compound types and enforce
 * a size cap, and invoke must answer synchronous commands on the caller's thread and asynchronous
 * ones elsewhere. Helpers build well-typed arguments for any command, so that failures come from
 * the registry's checks and not from malformed input.
 */
#include "app/commands/common.hpp"
#include "app/core/command_registry.hpp"
#include "app/json/request_door.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <stdexcept>
#include <thread>

namespace vorlane {
namespace {

// Sink that discards every event, so commands can run without anything observing what they emit.
class NullEvents final : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

// Fixture holding a registry over a fresh AudioState; as the expected errors throughout show, no
// engine is initialized in it, so calls that pass decoding end at the engine check.
class Registry : public testing::Test {
protected:
    AudioState state;
    NullEvents events;
    HeadlessDesktop desktop;
    CommandRegistry registry{state, events, desktop};

    // Parses the argument text before calling, so test cases can be written as JSON literals while
    // the registry still receives a parsed value.
    CommandResult call(std::string_view name, const char* args) { return registry.call(name, Json::parse(args)); }
};

// Maps each argument type object, by address, to the short name used in kContract; a type not in
// the table falls back to its own expected text. opt_file_bytes deliberately reads as "text?", so
// import_audio_file's fileBytes looks like any other optional text.
std::string short_name(const ArgType* t) {
    static const std::map<const ArgType*, std::string> names = {
        {&arg::text, "text"},         {&arg::boolean, "bool"},         {&arg::u8, "u8"},
        {&arg::u16, "u16"},           {&arg::u32, "u32"},              {&arg::u64, "u64"},
        {&arg::i64, "i64"},           {&arg::f32, "f32"},              {&arg::text_array, "text[]"},
        {&arg::bytes, "bytes"},       {&arg::input_assignment, "InputAssignment"},
        {&arg::opt_text, "text?"},    {&arg::opt_file_bytes, "text?"}, {&arg::opt_u32, "u32?"},
        {&arg::opt_u64, "u64?"},      {&arg::opt_boolean, "bool?"},
        {&arg::opt_f32_array, "f32[]?"}, {&arg::session_view_state, "SessionViewState"},
    };
    auto it = names.find(t);
    return it == names.end() ? std::string(t->expected) : it->second;
}

// Joins "name: type" pairs with ", " in the order the command declares its arguments, which is
// also its decoding order. For example, set_click_tempo renders as "bpm: u32, numerator: u8,
// denominator: u8".
std::string signature(const Command& c) {
    std::string out;
    for (const auto& a : c.args) {
        if (!out.empty()) out += ", ";
        out += std::string(a.name) + ": " + short_name(a.type);
    }
    // The suffix is appended even to an empty list, so an asynchronous command with no arguments
    // renders as " (async)" with a leading space, as pick_project_root's entry shows.
    return out + (c.mode == CommandMode::Async ? " (async)" : "");
}

// The contract with the interface: every command, its arguments in decoding order, and
// whether it runs as a task.
const std::map<std::string, std::string> kContract = {
    {"init_audio_engine", "sampleRate: u32, bufferSize: u32?"},
    {"list_audio_devices", ""},
    {"load_audio_file", "trackId: text, filePath: text, peakBins: u64?, startFrame: u64?"},
    {"get_audio_file_info", "filePath: text"},
    {"pick_audio_file", ""},
    {"transport_play", ""},
    {"transport_stop", ""},
    {"transport_rewind", ""},
    {"transport_set_position", "frame: u64"},
    {"get_transport_state", ""},
    {"set_click", "enabled: bool"},
    {"set_click_volume", "volume: f32"},
    {"set_click_tempo", "bpm: u32, numerator: u8, denominator: u8"},
    {"set_count_in", "bars: u8"},
    {"arm_count_in", ""},
    {"set_master_volume", "volume: f32"},
    {"set_loop_region", "enabled: bool, startFrame: u64, endFrame: u64"},
    {"set_punch_region", "enabled: bool, inFrame: u64, outFrame: u64"},
    {"set_manual_latency", "offsetFrames: i64"},
    {"get_latency_info", ""},
    {"calibrate_latency", "inputChannel: u32? (async)"},
    {"get_input_channel_count", ""},
    {"set_input_device", "deviceName: text?"},
    {"set_output_device", "deviceName: text?"},
    {"is_recording", ""},
    {"set_stream_only", "enabled: bool"},
    {"set_track_volume", "trackId: text, volume: f32"},
    {"set_track_pan", "trackId: text, pan: f32"},
    {"set_track_mute", "trackId: text, muted: bool"},
    {"set_track_solo", "trackId: text, solo: bool"},
    {"set_track_input_trim", "trackId: text, trimDb: f32"},
    {"set_track_input_monitor", "trackId: text, enabled: bool"},
    {"set_track_input_assignment", "trackId: text, assignment: InputAssignment"},
    {"unload_track", "trackId: text"},
    {"arm_track", "trackId: text"},
    {"disarm_track", "trackId: text"},
    {"is_track_armed", "trackId: text"},
    {"start_recording", "projectId: text"},
    {"stop_recording", ""},
    {"save_local_take",
     "projectId: text, takeId: text, trackId: text, wavPath: text, startFrame: u64, durationFrames: u64, "
     "sampleRate: u32, projectName: text, trackName: text, trackNumber: u32, bpm: u32, beatsPerBar: u32, "
     "channels: u16, peaks: f32[]?, peaksL: f32[]?, peaksR: f32[]?"},
    {"load_local_takes", "projectId: text"},
    {"list_local_take_ids", "projectId: text"},
    {"remove_local_take", "projectId: text, takeId: text"},
    {"remove_local_takes_for_track", "projectId: text, trackId: text"},
    {"save_view_state", "projectId: text, viewState: SessionViewState"},
    {"load_view_state", "projectId: text"},
    {"set_manifest_project_info", "projectId: text, projectName: text, bpm: u32, timeSig: text, sampleRate: u32"},
    {"get_recording_dir", "projectId: text"},
    {"get_app_settings", ""},
    {"set_project_root", "path: text"},
    {"pick_project_root", " (async)"},
    {"set_audio_device_prefs", "inputDevice: text?, outputDevice: text?, talkbackDeviceId: text?"},
    {"set_record_several_tracks", "enabled: bool"},
    {"reveal_in_file_browser", "path: text"},
    {"upload_take_opus",
     "takeId: text, trackId: text, projectId: text, wavPath: text, apiUrl: text, authToken: text, "
     "sampleRate: u32, durationMs: u64?, startFrame: u64? (async)"},
    {"upload_take_flac",
     "takeId: text, trackId: text, projectId: text, wavPath: text, apiUrl: text, authToken: text, "
     "sampleRate: u32 (async)"},
    {"sync_project_takes", "projectId: text, trackIds: text[], apiUrl: text, authToken: text (async)"},
    {"download_single_take", "projectId: text, takeId: text, trackId: text, apiUrl: text, authToken: text (async)"},
    {"export_take",
     "projectId: text, takeId: text, trackName: text, trackNumber: u32, projectName: text, bpm: u32, "
     "beatsPerBar: u32, sampleRate: u32, startFrame: u64, compPass: u32, apiUrl: text, authToken: text, "
     "useFlac: bool (async)"},
    {"save_file_from_url", "apiUrl: text, takeId: text, format: text, authToken: text, defaultName: text (async)"},
    {"import_audio_file",
     "trackId: text, filePath: text?, fileBytes: text?, projectSampleRate: u32, peakBins: u64? (async)"},
    {"start_stream_sender", "sampleRate: u32"},
    {"start_stream_receiver", "sampleRate: u32, lowLatency: bool?"},
    {"stop_streaming", ""},
    {"stream_audio_in", "sequence: u32, data: bytes"},
    {"get_api_url", ""},
    {"talkback_connect", "url: text, token: text, deviceName: text?"},
    {"talkback_disconnect", ""},
    {"talkback_set_muted", "muted: bool"},
    {"talkback_set_volume", "volume: f32"},
    {"talkback_set_device", "deviceName: text?"},
    {"render_mixdown", "path: text, format: text, loopOnly: bool (async)"},
    {"cancel_mixdown", ""},
    {"pick_mixdown_path", "format: text (async)"},
};

// The size check catches an entry added to or dropped from the table by mistake. Map equality then
// catches missing or extra registrations and any change in argument names, order, types or mode.
TEST_F(Registry, RegistersExactlyTheContract) {
    ASSERT_EQ(kContract.size(), 74u);
    std::map<std::string, std::string> registered;
    for (const auto& c : registry.commands()) {
        // emplace returns false for a repeated name; without this check the duplicate would simply
        // be dropped and the map comparison would still pass.
        EXPECT_TRUE(registered.emplace(c.name, signature(c)).second) << "registered twice: " << c.name;
    }
    EXPECT_EQ(registered, kContract);
}

// Names must match exactly: case differences, trailing whitespace and the empty name all miss. The
// error quotes the name as given, so the empty name yields "command  not found" with two spaces.
TEST_F(Registry, UnknownNamesReachNoCommand) {
    for (const char* name : {"bogus", "Get_Api_Url", "get_api_url ", ""}) {
        auto r = call(name, "{}");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), fmt::format("command {} not found", name));
    }
}

// A valid JSON value for each argument type; a track identifier must also parse.
Json valid_value(const ArgSpec& spec) {
    const ArgType* t = spec.type;
    // trackId gets text in the identifier form the track commands accept, so they pass the
    // identifier check; every other text argument gets "x".
    if (t == &arg::text) return spec.name == "trackId" ? Json("6f1c0a4e-1b2c-4d3e-8f90-123456789abc") : Json("x");
    if (t == &arg::boolean) return true;
    if (t == &arg::f32) return 0.5;
    if (t == &arg::input_assignment) return Json::parse(R"({"type":"none"})");
    // Any other type with an absent handler is optional and receives null. The remaining types
    // receive the integer 1.
    if (t->absent != nullptr) return nullptr;
    return 1;
}

// Builds one valid entry per declared argument, so a call gets past decoding and into the command
// body.
Json valid_args(const Command& c) {
    Json args = Json::object();
    for (const auto& spec : c.args) args[spec.name] = valid_value(spec);
    return args;
}

// Commands that need the engine. The list drives both the not-initialized check and the choice of
// which commands must validate trackId before taking the engine lock.
const std::vector<std::string> kEngineCommands = {
    "transport_play", "transport_stop", "transport_rewind", "transport_set_position", "get_transport_state",
    "set_click", "set_click_volume", "set_click_tempo", "set_count_in", "arm_count_in", "set_master_volume",
    "set_loop_region", "set_punch_region", "set_manual_latency", "get_latency_info", "get_input_channel_count",
    "set_input_device", "set_output_device", "is_recording", "set_stream_only", "set_track_volume",
    "set_track_pan", "set_track_mute", "set_track_solo", "set_track_input_trim", "set_track_input_monitor",
    "set_track_input_assignment", "unload_track", "arm_track", "disarm_track", "is_track_armed",
    "stop_recording",
};

// Linear search over the registered commands; an unregistered name throws std::logic_error, so a
// stale list entry fails the test instead of going unnoticed.
const Command& find(const CommandRegistry& registry, std::string_view name) {
    for (const auto& c : registry.commands()) {
        if (c.name == name) return c;
    }
    throw std::logic_error("no such command");
}

// Valid arguments get every listed command past decoding, so each must fail only on the missing
// engine; ASSERT stops at the first command that unexpectedly succeeds.
TEST_F(Registry, EngineCommandsAnswerNotInitializedWithoutAnEngine) {
    for (const auto& name : kEngineCommands) {
        auto r = registry.call(name, valid_args(find(registry, name)));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "Audio engine not initialized") << name;
    }
}

TEST_F(Registry, TrackIdentifierIsCheckedBeforeTheEngine) {
    // Poison the engine lock: a command that consulted the engine would report that instead.
    try {
        // The guard is released while the exception unwinds. The poisoned-lock error expected
        // below shows that the lock then records the failure, and the catch only swallows the
        // exception so the test can go on.
        auto lock = state.engine->lock();
        throw std::runtime_error("a task failed while holding the engine");
    } catch (const std::runtime_error&) {
    }
    size_t track_commands = 0;
    for (const auto& c : registry.commands()) {
        bool engine = std::find(kEngineCommands.begin(), kEngineCommands.end(), c.name) != kEngineCommands.end();
        if (!engine) continue;
        Json args = valid_args(c);
        auto r = registry.call(c.name, args);
        ASSERT_FALSE(r);
        // A command without trackId goes straight to the engine, so meeting the poisoned lock
        // proves it consulted the engine.
        if (!args.contains("trackId")) {
            EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << c.name;
            continue;
        }
        ++track_commands;
        // "track-1" is not in the accepted identifier form. The error must start with "invalid
        // track_id: "; if the engine were consulted first, the poisoned-lock message would appear
        // instead.
        args["trackId"] = "track-1";
        r = registry.call(c.name, args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("invalid track_id: ", 0), 0u) << c.name << " -> " << r.error();
    }
    // The number of listed engine commands that take trackId; it changes whenever such a command
    // is added to or removed from kEngineCommands.
    EXPECT_EQ(track_commands, 11u);
}

TEST_F(Registry, TypingRules) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;  // nullptr: accepted (the engine is then missing)
    };
    const Case cases[] = {
        // unsigned 64-bit
        {"transport_set_position", R"({"frame":0})", nullptr},
        {"transport_set_position", R"({"frame":18446744073709551615})", nullptr},
        {"transport_set_position", R"({"frame":-1})",
         "invalid args `frame` for command `transport_set_position`: invalid value: integer `-1`, expected u64"},
        {"transport_set_position", R"({"frame":1.5})",
         "invalid args `frame` for command `transport_set_position`: invalid type: floating point `1.5`, expected u64"},
        {"transport_set_position", R"({"frame":1.0})",
         "invalid args `frame` for command `transport_set_position`: invalid type: floating point `1.0`, expected u64"},
        {"transport_set_position", R"({"frame":"10"})",
         "invalid args `frame` for command `transport_set_position`: invalid type: string \"10\", expected u64"},
        {"transport_set_position", R"({"frame":null})",
         "invalid args `frame` for command `transport_set_position`: invalid type: null, expected u64"},
        {"transport_set_position", R"({})",
         "invalid args `frame` for command `transport_set_position`: missing required key frame"},
        // signed 64-bit takes both signs
        {"set_manual_latency", R"({"offsetFrames":-128})", nullptr},
        {"set_manual_latency", R"({"offsetFrames":9223372036854775807})", nullptr},
        {"set_manual_latency", R"({"offsetFrames":9223372036854775808})",
         "invalid args `offsetFrames` for command `set_manual_latency`: invalid value: integer `9223372036854775808`, "
         "expected i64"},
        // each width rejects what it cannot hold
        {"set_count_in", R"({"bars":255})", nullptr},
        {"set_count_in", R"({"bars":256})",
         "invalid args `bars` for command `set_count_in`: invalid value: integer `256`, expected u8"},
        {"set_click_tempo", R"({"bpm":4294967295,"numerator":4,"denominator":4})", nullptr},
        {"set_click_tempo", R"({"bpm":4294967296,"numerator":4,"denominator":4})",
         "invalid args `bpm` for command `set_click_tempo`: invalid value: integer `4294967296`, expected u32"},
        // floats take any number
        {"set_click_volume", R"({"volume":2})", nullptr},
        {"set_click_volume", R"({"volume":-0.25})", nullptr},
        {"set_click_volume", R"({"volume":true})",
         "invalid args `volume` for command `set_click_volume`: invalid type: boolean `true`, expected f32"},
        // booleans are not numbers
        {"set_click", R"({"enabled":1})",
         "invalid args `enabled` for command `set_click`: invalid type: integer `1`, expected a boolean"},
        // optional arguments may be absent or null, not ill-typed
        {"set_input_device", R"({})", nullptr},
        {"set_input_device", R"({"deviceName":null})", nullptr},
        {"set_input_device", R"({"deviceName":"USB Audio"})", nullptr},
        {"set_input_device", R"({"deviceName":5})",
         "invalid args `deviceName` for command `set_input_device`: invalid type: integer `5`, expected a string"},
        // structured arguments
        {"set_track_input_assignment",
         R"({"trackId":"6f1c0a4e-1b2c-4d3e-8f90-123456789abc","assignment":{"type":"mono","channel":3}})", nullptr},
        {"set_track_input_assignment",
         R"({"trackId":"6f1c0a4e-1b2c-4d3e-8f90-123456789abc","assignment":{"type":"surround"}})",
         "invalid args `assignment` for command `set_track_input_assignment`: unknown variant `surround`, expected "
         "one of `none`, `mono`, `stereo`"},
        // the arguments themselves must be an object
        {"set_click", R"([true])",
         "invalid args for command `set_click`: invalid type: sequence, expected a map of arguments"},
    };
    // A case with no error text expects the engine message, since those arguments decoded
    // successfully.
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command << " " << c.args;
        EXPECT_EQ(r.error(), c.error ? c.error : "Audio engine not initialized") << c.command << " " << c.args;
    }
}

// Arguments are decoded in declaration order (enabled, startFrame, endFrame), not in JSON key
// order, and the first failure ends decoding. All three are bad in the first call, yet enabled is
// named; with enabled fixed, startFrame's -1 is named; with both fixed, the missing endFrame is.
TEST_F(Registry, TheFirstBadArgumentIsTheOneNamed) {
    auto r = call("set_loop_region", R"({"endFrame":"late","startFrame":-1,"enabled":"yes"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("invalid args `enabled` for command `set_loop_region`", 0), 0u) << r.error();

    r = call("set_loop_region", R"({"enabled":true,"startFrame":-1})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("invalid args `startFrame` for command `set_loop_region`", 0), 0u) << r.error();

    r = call("set_loop_region", R"({"enabled":true,"startFrame":0})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `endFrame` for command `set_loop_region`: missing required key endFrame");
}

// Calls decode_args directly with specs made for the test; the command name "c" appears only in
// messages. Arrays check every element, bytes are u8 elements, and the optional float array takes
// integers, so 1 becomes 1.0f.
TEST(DecodeArgs, CompoundTypes) {
    const std::vector<ArgSpec> specs = {
        {"ids", &arg::text_array}, {"data", &arg::bytes}, {"peaks", &arg::opt_f32_array}, {"n", &arg::u16}};
    auto ok = decode_args("c", specs, Json::parse(R"({"ids":["a","b"],"data":[0,255],"peaks":[0.5,1],"n":65535})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->get<std::vector<std::string>>("ids"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ok->get<std::vector<uint8_t>>("data"), (std::vector<uint8_t>{0, 255}));
    EXPECT_EQ(ok->get<std::optional<std::vector<float>>>("peaks"), (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(ok->get<uint16_t>("n"), 65535);

    // Empty arrays satisfy the required compound arguments, and an absent optional array decodes
    // to an empty optional.
    auto absent = decode_args("c", specs, Json::parse(R"({"ids":[],"data":[],"n":0})"));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->get<std::optional<std::vector<float>>>("peaks").has_value());

    struct Case {
        const char* args;
        const char* error;
    };
    // An element error reports the offending element's value, not its position. A bare string
    // where text[] is expected gets its own "expected a sequence of strings" message.
    const Case bad[] = {
        {R"({"ids":["a",1],"data":[],"n":0})", "invalid args `ids` for command `c`: invalid type: integer `1`, expected a string"},
        {R"({"ids":"a","data":[],"n":0})", "invalid args `ids` for command `c`: invalid type: string \"a\", expected a sequence of strings"},
        {R"({"ids":[],"data":[256],"n":0})", "invalid args `data` for command `c`: invalid value: integer `256`, expected u8"},
        {R"({"ids":[],"data":[-1],"n":0})", "invalid args `data` for command `c`: invalid value: integer `-1`, expected u8"},
        {R"({"ids":[],"data":[1.5],"n":0})", "invalid args `data` for command `c`: invalid type: floating point `1.5`, expected u8"},
        {R"({"ids":[],"data":[],"peaks":[1,"x"],"n":0})", "invalid args `peaks` for command `c`: invalid type: string \"x\", expected f32"},
        {R"({"ids":[],"data":[],"n":65536})", "invalid args `n` for command `c`: invalid value: integer `65536`, expected u16"},
    };
    for (const auto& c : bad) {
        auto r = decode_args("c", specs, Json::parse(c.args));
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error(), c.error);
    }
}

// An imported file travels as base64 text; the largest one taken fits, one byte more of text
// is refused before anything is copied or decoded.
TEST(DecodeArgs, FileBytesAreHeldToTheLargestImport) {
    // The cap applies to the base64 text length: base64_length(kMaxImportFileBytes) characters are
    // the longest text accepted.
    const std::vector<ArgSpec> specs = {{"fileBytes", &arg::opt_file_bytes}};
    Json args = {{"fileBytes", std::string(base64_length(kMaxImportFileBytes), 'A')}};
    auto largest = decode_args("import_audio_file", specs, args);
    ASSERT_TRUE(largest) << largest.error();
    EXPECT_EQ(largest->get<std::optional<std::string>>("fileBytes")->size(), base64_length(kMaxImportFileBytes));
    // The argument is optional, so leaving it out entirely also decodes.
    largest = decode_args("import_audio_file", specs, Json::object());
    ASSERT_TRUE(largest) << largest.error();

    // A single extra character pushes the text past the cap and is refused with "input too large".
    args["fileBytes"].get_ref<std::string&>().push_back('A');
    auto beyond = decode_args("import_audio_file", specs, args);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "invalid args `fileBytes` for command `import_audio_file`: input too large");
}

// invoke reports through a callback instead of a return value. Each future's get blocks until the
// callback has run, which also keeps each promise alive for as long as a pool thread may still set
// it.
TEST_F(Registry, SynchronousCommandsAnswerOnTheCallingThreadAsyncOnesOnThePool) {
    auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> sync_thread;
    // get_api_url is synchronous in the contract, so its callback runs before invoke returns, on
    // the test's own thread.
    registry.invoke("get_api_url", Json::object(), [&](CommandResult r) {
        EXPECT_TRUE(r);
        sync_thread.set_value(std::this_thread::get_id());
    });
    EXPECT_EQ(sync_thread.get_future().get(), caller);

    std::promise<std::thread::id> async_thread;
    // pick_project_root is asynchronous in the contract, so its callback comes from a thread other
    // than the caller's.
    registry.invoke("pick_project_root", Json::object(),
                    [&](CommandResult) { async_thread.set_value(std::this_thread::get_id()); });
    EXPECT_NE(async_thread.get_future().get(), caller);

    // A rejected asynchronous call is answered at once, without a task.
    std::promise<std::thread::id> rejected_thread;
    // An empty object lacks upload_take_flac's required takeId, so decoding fails and the failure
    // is delivered on the caller's thread.
    registry.invoke("upload_take_flac", Json::object(), [&](CommandResult r) {
        EXPECT_FALSE(r);
        rejected_thread.set_value(std::this_thread::get_id());
    });
    EXPECT_EQ(rejected_thread.get_future().get(), caller);
}

}  // namespace
}  // namespace vorlane
