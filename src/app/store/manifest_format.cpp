/*
 * Every record's JSON form comes from one `visit_members` overload per type, which calls a visitor
 * with each member's name, a reference to it and whether reading requires it. `json_value` walks
 * those lists to build the command results, `PrettyWriter` walks them to produce the manifest
 * text, and `read_record` walks them to read strictly. `read_manifest_file` reads the saved form
 * instead: it checks only the top-level shape, reads the other members one at a time, and reads
 * each take through `read_stored_take`. Takes it cannot read go into `damage`, and `write_file`
 * appends them again when the file is saved.
 */
#include "app/store/manifest_format.hpp"

#include <fmt/format.h>

#include <cmath>
#include <concepts>

#include "app/json/audio_json.hpp"

namespace vorlane {
namespace {

// Each record's members, in their written order, with whether reading requires them. One
// list drives reading, the command results and the manifest file, so they cannot disagree.
enum class Presence { Required, Optional };

// Matching both `Record` and `const Record` lets one visitor template serve reading, which needs
// mutable members, and writing, which only sees const ones.
template <typename T, typename Record>
concept RecordOf = std::same_as<std::remove_const_t<T>, Record>;

// A take's members before its peaks, all required.
template <RecordOf<LocalTake> T, typename F>
void visit_take_head(T& t, F&& f) {
    // Shared by the inline take, the stored take and `read_stored_take`, so these members keep the
    // same names and order in every form.
    constexpr auto req = Presence::Required;
    f("take_id", t.take_id, req);
    f("track_id", t.track_id, req);
    f("wav_path", t.wav_path, req);
    f("start_frame", t.start_frame, req);
    f("duration_frames", t.duration_frames, req);
    f("duration_ms", t.duration_ms, req);
    f("sample_rate", t.sample_rate, req);
}

template <RecordOf<LocalTake> T, typename F>
void visit_members(T& t, F&& f) {
    constexpr auto opt = Presence::Optional;
    visit_take_head(t, f);
    // Only the inline form carries peaks. The stored form names a peaks file instead, and
    // `moved_from` appears in neither this list nor `to_json`.
    f("peaks", t.peaks, Presence::Required);
    f("peaks_l", t.peaks_l, opt);
    f("peaks_r", t.peaks_r, opt);
    f("channels", t.channels, opt);
}

// A take as the manifest file holds it, for writing: its peaks named, not inline.
struct StoredTake {
    // References into the manifest and the caller's name list. `write_file` builds each one as a
    // temporary, so it never outlives either.
    const LocalTake& take;
    const std::string& peaks_file;
};

template <RecordOf<StoredTake> T, typename F>
void visit_members(T& s, F&& f) {
    visit_take_head(s.take, f);
    f("peaks_file", s.peaks_file, Presence::Required);
    f("channels", s.take.channels, Presence::Optional);
    // Written only when set, so a missing member reads back as no move under way.
    if (s.take.moved_from) f("moved_from", *s.take.moved_from, Presence::Optional);
}

template <RecordOf<SessionViewState> T, typename F>
void visit_members(T& s, F&& f) {
    constexpr auto opt = Presence::Optional;
    f("positionFrames", s.position_frames, opt);
    f("clickOn", s.click_on, opt);
    f("clickVolume", s.click_volume, opt);
    f("masterVolume", s.master_volume, opt);
    f("talkbackReceiveVolume", s.talkback_receive_volume, opt);
    f("loopEnabled", s.loop_enabled, opt);
    f("loopStartFrame", s.loop_start_frame, opt);
    f("loopEndFrame", s.loop_end_frame, opt);
    f("viewStartFrame", s.view_start_frame, opt);
    f("viewEndFrame", s.view_end_frame, opt);
    f("waveformZoom", s.waveform_zoom, opt);
    f("mutedTracks", s.muted_tracks, opt);
    f("soloedTracks", s.soloed_tracks, opt);
    f("armedTracks", s.armed_tracks, opt);
    f("trackVolumes", s.track_volumes, opt);
    f("trackPans", s.track_pans, opt);
    f("inputDevice", s.input_device, opt);
    f("outputDevice", s.output_device, opt);
    f("trackInputAssignment", s.track_input_assignment, opt);
    f("trackInputTrim", s.track_input_trim, opt);
    f("trackInputMonitor", s.track_input_monitor, opt);
    f("punchEnabled", s.punch_enabled, opt);
    f("punchInFrame", s.punch_in_frame, opt);
    f("punchOutFrame", s.punch_out_frame, opt);
    f("countIn", s.count_in, opt);
    f("activeTakeIds", s.active_take_ids, opt);
    f("mixerOpen", s.mixer_open, opt);
    f("mixerHeight", s.mixer_height, opt);
}

template <RecordOf<PendingTakeDownload> T, typename F>
void visit_members(T& p, F&& f) {
    f("take_id", p.take_id, Presence::Required);
    f("track_id", p.track_id, Presence::Required);
}

template <RecordOf<MissingTake> T, typename F>
void visit_members(T& p, F&& f) {
    f("take_id", p.take_id, Presence::Required);
    f("track_id", p.track_id, Presence::Required);
}

template <RecordOf<ProjectManifest> T, typename F>
void visit_members(T& m, F&& f) {
    constexpr auto opt = Presence::Optional;
    f("project_name", m.project_name, opt);
    f("project_dir", m.project_dir, opt);
    f("bpm", m.bpm, opt);
    f("time_sig", m.time_sig, opt);
    f("sample_rate", m.sample_rate, opt);
    f("takes", m.takes, Presence::Required);
    f("view_state", m.view_state, opt);
    f("pending_take_downloads", m.pending_take_downloads, opt);
    f("exported_takes", m.exported_takes, opt);
}

template <RecordOf<FailedTake> T, typename F>
void visit_members(T& p, F&& f) {
    f("take_id", p.take_id, Presence::Required);
    f("track_id", p.track_id, Presence::Required);
    f("error", p.error, Presence::Required);
}

template <RecordOf<LoadLocalTakesResult> T, typename F>
void visit_members(T& r, F&& f) {
    f("takes", r.takes, Presence::Required);
    f("missing", r.missing, Presence::Required);
    f("failed", r.failed, Presence::Required);
    f("recovered", r.recovered, Presence::Required);
    f("manifest_problems", r.manifest_problems, Presence::Required);
}

// A type counts as a record when some `visit_members` overload accepts it as const. This selects
// the object branch in `json_value` and `PrettyWriter::write`.
template <typename T>
concept Record = requires(const T& r) { visit_members(r, [](const char*, const auto&, Presence) {}); };

// --- JSON values for command results

template <typename T>
Json json_value(const T& v);

// The declaration above lets the container overloads call `json_value` on their elements. Because
// they are more specialized than the generic template, overload resolution picks them for vectors,
// maps and optionals.
template <typename T>
Json json_value(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(json_value(item));
    return out;
}

template <typename T>
Json json_value(const std::map<std::string, T>& map) {
    Json out = Json::object();
    for (const auto& [key, item] : map) out[key] = json_value(item);
    return out;
}

template <typename T>
Json json_value(const std::optional<T>& v) {
    // An empty optional becomes JSON null.
    return v ? json_value(*v) : Json(nullptr);
}

template <typename T>
Json json_value(const T& v) {
    if constexpr (Record<T>) {
        Json out = Json::object();
        visit_members(v, [&](const char* name, const auto& field, Presence) { out[name] = json_value(field); });
        return out;
    } else if constexpr (std::same_as<T, InputAssignment>) {
        return to_json(v);
    } else {
        // Everything left, meaning strings, integers, doubles, booleans and floats, goes through
        // the JSON library's own conversion.
        return Json(v);
    }
}

// --- The manifest file's text: two-space indentation like `Json::dump(2)`, with 32-bit floats
// in their shortest form ("0.1", not the 17 digits of the double nearest to it). Peaks make up
// most of a manifest, so this halves its size and its save time.

class PrettyWriter {
public:
    template <typename T>
    void write(const T& v) {
        if constexpr (Record<T>) {
            open('{');
            // Names are dumped through `Json` so they come out quoted and escaped.
            visit_members(v, [&](const char* name, const auto& field, Presence) {
                next_item();
                out_ += Json(name).dump();
                out_ += ": ";
                write(field);
            });
            close('}');
        } else if constexpr (std::same_as<T, InputAssignment>) {
            write_json(to_json(v));
        } else {
            write_json(Json(v));
        }
    }

    // Vectors and maps follow the same comma and indentation rules as records.
    template <typename T>
    void write(const std::vector<T>& items) {
        open('[');
        for (const auto& item : items) {
            next_item();
            write(item);
        }
        close(']');
    }

    template <typename T>
    void write(const std::map<std::string, T>& map) {
        open('{');
        for (const auto& [key, item] : map) {
            next_item();
            out_ += Json(key).dump();  // throws on text that is not UTF-8
            out_ += ": ";
            write(item);
        }
        close('}');
    }

    template <typename T>
    void write(const std::optional<T>& v) {
        if (v) {
            write(*v);
        } else {
            out_ += "null";
        }
    }

    // This non-template overload is an exact match for `float`, so it wins over the generic
    // template; every peak goes through it, while doubles take the generic path.
    void write(float v) {
        if (std::isfinite(v)) {
            char digits[32];
            // fmt's `{}` gives the shortest text that reads back as the same float, so 0.1f is
            // written as "0.1". That form is a handful of characters, well inside the 32-character
            // buffer.
            out_.append(digits, fmt::format_to(digits, "{}", v));
        } else {
            // JSON has no NaN or infinity, so those are written as null.
            out_ += "null";
        }
    }

    // The manifest file's form: the takes with their peaks files, then the unreadable ones.
    void write_file(const ProjectManifest& m, std::span<const std::string> peaks_files) {
        open('{');
        visit_members(m, [&](const char* name, const auto& field, Presence) {
            next_item();
            out_ += Json(name).dump();
            out_ += ": ";
            // The takes member is found by its type. `peaks_files` must hold at least one name per
            // take, because they are matched by index.
            if constexpr (std::same_as<std::remove_cvref_t<decltype(field)>, std::vector<LocalTake>>) {
                open('[');
                for (size_t i = 0; i < field.size(); ++i) {
                    next_item();
                    write(StoredTake{field[i], peaks_files[i]});
                }
                // `damage` is not a visited member, so this loop is the only place the unreadable
                // takes get written. They follow the readable takes as the raw JSON they were read
                // from, so a save never drops them.
                for (const auto& raw : m.damage.unreadable_takes) {
                    next_item();
                    write_json(raw);
                }
                close(']');
            } else {
                write(field);
            }
        });
        close('}');
    }

    // Moves the text out. The writer is used once per document.
    std::string take() { return std::move(out_); }

private:
    // Strings, integers, doubles and booleans are written as the JSON library writes them.
    void write_json(const Json& v) {
        // Nested values are dumped at indentation 2 from column 0, and each newline is replaced by
        // `newline()`, which shifts the whole block to the current depth. For example, at depth 3
        // the library's two-space line becomes eight spaces.
        if (v.is_structured()) {
            // Nested values are small; re-indent the library's form to this depth.
            for (char c : v.dump(2)) {
                if (c == '\n') {
                    newline();
                } else {
                    out_ += c;
                }
            }
        } else {
            out_ += v.dump();
        }
    }

    // `empty_` records that the new container has no item yet, so its first `next_item` writes no
    // comma.
    void open(char bracket) {
        out_ += bracket;
        ++depth_;
        empty_ = true;
    }

    void close(char bracket) {
        // The depth drops before the newline so the closing bracket lines up with the line that
        // opened it. An empty container stays on one line, as "{}" or "[]".
        --depth_;
        if (!empty_) newline();
        out_ += bracket;
        // The container just closed is an item of its parent, so the parent's next item needs a
        // comma.
        empty_ = false;
    }

    void next_item() {
        if (!empty_) out_ += ',';
        newline();
        empty_ = false;
    }

    void newline() {
        out_ += '\n';
        out_.append(2 * depth_, ' ');
    }

    std::string out_;
    size_t depth_ = 0;
    // At depth 0 the first call is always `open`, so this starting value is never used to decide
    // on a comma.
    bool empty_ = false;
};

template <typename T>
JsonRead read_record(const Json& v, T& out) {
    JsonFields fields(v);
    // Each member is sent to `required` or `optional` according to its presence. `fields.result()`
    // then reports the outcome.
    visit_members(out, [&](const char* name, auto& field, Presence presence) {
        if (presence == Presence::Required) {
            fields.required(name, field);
        } else {
            fields.optional(name, field);
        }
    });
    return fields.result();
}

// Reads each member on its own: one that cannot be read keeps its default and is named in
// `damage` as a lossy fault, so one bad value never costs the others.
template <typename T>
void read_members_leniently(const Json& object, T& out, std::string_view prefix, ManifestDamage& damage) {
    visit_members(out, [&](const char* name, auto& field, Presence) {
        using Field = std::remove_cvref_t<decltype(field)>;
        // The caller reads these two members itself: the takes one by one and the view state
        // member by member.
        if constexpr (std::same_as<Field, std::vector<LocalTake>> || std::same_as<Field, SessionViewState>) return;
        auto it = object.find(name);
        // An absent member keeps its default silently and is not counted as damage.
        if (it == object.end()) return;
        // Reading into a copy means a failed read leaves the field at its value from before the
        // call, rather than partly filled.
        auto value = field;
        if (auto r = read_json(*it, value); r) {
            field = std::move(value);
        } else {
            auto error = nest_json_error(name, std::move(r.error()));
            // The prefix places nested members. For example, a view-state member that cannot be
            // read is reported under "view_state.".
            damage.problems.push_back(fmt::format("{}{}: read as its default", prefix, error.to_string()));
            damage.lossy = true;
        }
    });
}

JsonRead read_stored_take(const Json& v, LocalTake& out, std::optional<std::string>& peaks_file) {
    JsonFields fields(v);
    // `peaks_file` is read first because its presence decides whether inline peaks are required. A
    // take naming a file ignores any inline peaks, while an older take without one must carry
    // "peaks".
    fields.optional("peaks_file", peaks_file);
    visit_take_head(out, [&](const char* name, auto& field, Presence) { fields.required(name, field); });
    if (!peaks_file) fields.required("peaks", out.peaks).optional("peaks_l", out.peaks_l).optional("peaks_r", out.peaks_r);
    fields.optional("channels", out.channels).optional("moved_from", out.moved_from);
    return fields.result();
}

// Strict: any error fails the whole record. Contrast this with the lenient `read_manifest_file`.
template <typename T>
std::expected<T, std::string> parse_record(const Json& value) {
    T out;
    if (auto r = read_json(value, out); !r) return std::unexpected(r.error().to_string());
    return out;
}

}  // namespace

// Member order follows the `visit_members` lists.
Json to_json(const LocalTake& take) { return json_value(take); }
Json to_json(const SessionViewState& state) { return json_value(state); }
Json to_json(const ProjectManifest& manifest) { return json_value(manifest); }
Json to_json(const MissingTake& take) { return json_value(take); }
Json to_json(const FailedTake& take) { return json_value(take); }
Json to_json(const LoadLocalTakesResult& result) { return json_value(result); }

// Writes the inline form, with peaks inside each take, rather than the saved form with peaks
// files.
std::string manifest_text(const ProjectManifest& manifest) {
    PrettyWriter writer;
    writer.write(manifest);
    return writer.take();
}

JsonRead read_json(const Json& v, LocalTake& out) { return read_record(v, out); }
JsonRead read_json(const Json& v, SessionViewState& out) { return read_record(v, out); }
JsonRead read_json(const Json& v, PendingTakeDownload& out) { return read_record(v, out); }
JsonRead read_json(const Json& v, ProjectManifest& out) { return read_record(v, out); }

// Strict, so a single bad member fails the whole manifest.
std::expected<ProjectManifest, std::string> project_manifest_from_json(const Json& value) {
    return parse_record<ProjectManifest>(value);
}

std::string manifest_file_text(const ProjectManifest& manifest, std::span<const std::string> peaks_files) {
    PrettyWriter writer;
    writer.write_file(manifest, peaks_files);
    return writer.take();
}

// Only three shape faults fail: the value is not an object, it has no "takes", or "takes" is not
// an array. Every other fault is recorded in `damage`.
std::expected<ManifestFile, std::string> read_manifest_file(const Json& value) {
    if (!value.is_object()) return std::unexpected(json_type_error(value, "a map").to_string());
    auto takes = value.find("takes");
    if (takes == value.end()) return std::unexpected(std::string("missing field `takes`"));
    if (!takes->is_array()) return std::unexpected(nest_json_error("takes", json_type_error(*takes, "a sequence")).to_string());

    ManifestFile file;
    auto& manifest = file.manifest;
    auto& damage = manifest.damage;
    // The takes are read below, one by one; the view state member by member.
    read_members_leniently(value, manifest, "", damage);
    if (auto view = value.find("view_state"); view != value.end()) {
        if (view->is_object()) {
            read_members_leniently(*view, manifest.view_state, "view_state.", damage);
        } else {
            // The whole view state then keeps its defaults.
            damage.problems.push_back(fmt::format(
                "{}: read as its default", nest_json_error("view_state", json_type_error(*view, "a map")).to_string()));
            damage.lossy = true;
        }
    }
    // A take that fails is left out of both `manifest.takes` and `peaks_files`, which keeps the
    // two aligned by index. For example, takes [good, bad, good] give two takes, two names and one
    // unreadable record whose problem names "takes" and "[1]". `lossy` is not set for it, because
    // its raw record is written back unchanged.
    for (size_t i = 0; i < takes->size(); ++i) {
        const Json& record = (*takes)[i];
        LocalTake take;
        std::optional<std::string> peaks_file;
        if (auto r = read_stored_take(record, take, peaks_file); !r) {
            damage.problems.push_back(fmt::format(
                "{}: take skipped, kept in the manifest",
                nest_json_error("takes", nest_json_error(fmt::format("[{}]", i), std::move(r.error()))).to_string()));
            damage.unreadable_takes.push_back(record);
            continue;
        }
        manifest.takes.push_back(std::move(take));
        file.peaks_files.push_back(std::move(peaks_file));
    }
    return file;
}

// Strict: any error fails the whole view state.
std::expected<SessionViewState, std::string> session_view_state_from_json(const Json& value) {
    return parse_record<SessionViewState>(value);
}

}  // namespace vorlane
