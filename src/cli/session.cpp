/*
 * Runs the headless session loop. read_line reads one request line at a time and bounds how much
 * of it is kept. Each line's text is refused early or parsed as a JSON object, then handled as a
 * sleep or passed by name to CommandRegistry::call. Answers and the registry's events share one
 * LineWriter, whose mutex keeps every line whole when events come from other threads. An answer
 * carries the request's id whenever one could be found.
 */
#include "cli/session.hpp"

#include <algorithm>
#include <chrono>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "app/core/audio_state.hpp"
#include "app/core/command_registry.hpp"
#include "app/core/desktop.hpp"
#include "app/core/event_sink.hpp"
#include "app/json/json.hpp"
#include "app/json/request_door.hpp"

namespace vorlane {
namespace {

// Answers and events come from several threads; each goes out as one whole line.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void write(const Json& line) {
        // Formatting happens before taking the lock, so the mutex covers only the write; the
        // replace handler substitutes invalid UTF-8 in strings instead of throwing.
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        out_ << text << '\n';
        // A flush per line lets the reader see each answer or event as soon as it is written.
        out_.flush();
    }

private:
    std::mutex mutex_;
    std::ostream& out_;
};

class LineEventSink final : public EventSink {
public:
    explicit LineEventSink(LineWriter& writer) : writer_(writer) {}
    void emit(std::string_view event, const Json& payload) override {
        writer_.write(Json{{"event", event}, {"payload", payload}});
    }

private:
    LineWriter& writer_;
};

// Of a line too long to read, this much of its beginning is kept to find the request's id in.
constexpr size_t kKeptOfLongLine = 64 * 1024;

enum class LineRead { Line, TooLong, End };

// Reads the next line without its newline. A line longer than kMaxRequestBytes is read to
// its end but not kept: `line` holds its beginning and the answer is TooLong.
LineRead read_line(std::istream& in, std::string& line) {
    line.clear();
    bool too_long = false;
    bool read_any = false;
    char block[64 * 1024];
    for (;;) {
        in.getline(block, sizeof block);
        // getline stores at most sizeof block - 1 characters; filling the block without meeting a
        // newline sets failbit but not eofbit, which marks a line that goes on.
        const bool at_end = in.eof();
        const bool block_full = in.fail() && !at_end;
        auto stored = static_cast<size_t>(in.gcount());
        read_any = read_any || stored > 0;
        // gcount counts an extracted newline that was not stored: "abc\n" gives a gcount of 4 and
        // a stored count of 3; at end of file or with a full block nothing extra was counted.
        if (!at_end && !block_full) --stored;  // the newline is counted but not stored
        // Once the total passes kMaxRequestBytes, only the first kKeptOfLongLine bytes are kept
        // for read_request_id, and later blocks are read but dropped, so memory stays bounded.
        if (!too_long && line.size() + stored > kMaxRequestBytes) {
            too_long = true;
            line.resize(std::min(line.size(), kKeptOfLongLine));
            line.shrink_to_fit();
        }
        if (!too_long) line.append(block, stored);
        // End is returned only when nothing at all was read, so a last line without a newline
        // still comes back as Line.
        if (at_end && !read_any) return LineRead::End;
        if (!block_full) return too_long ? LineRead::TooLong : LineRead::Line;
        in.clear();  // a full block sets failbit; the line goes on
    }
}

Json answer(const Json* id, const char* key, Json value) {
    Json line = Json::object();
    if (id != nullptr) line["id"] = *id;
    line[key] = std::move(value);
    return line;
}

}  // namespace

int run_session(std::istream& in, std::ostream& out) {
    LineWriter writer(out);
    LineEventSink events(writer);
    HeadlessDesktop desktop;
    AudioState state;
    CommandRegistry registry(state, events, desktop);

    std::string text;
    for (LineRead read; (read = read_line(in, text)) != LineRead::End;) {
        // Lines of only spaces, tabs and carriage returns get no answer; a TooLong line is never
        // skipped here.
        if (read == LineRead::Line && text.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        std::optional<std::string_view> refused =
            read == LineRead::TooLong ? std::optional(kInputTooLarge) : refuse_request_text(text);
        if (refused) {
            const std::optional<Json> id = read_request_id(text);
            writer.write(answer(id ? &*id : nullptr, "error", std::string(*refused)));
            continue;
        }
        // With exceptions off, a syntax error yields a discarded value; the answer then has no id,
        // since none could be read.
        Json request = Json::parse(text, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            writer.write(answer(nullptr, "error", "invalid request: expected one JSON object per line"));
            continue;
        }
        // Points into `request`, which lives until the end of this iteration, past every use of
        // `id`.
        const Json* id = request.contains("id") ? &request["id"] : nullptr;
        if (auto sleep = request.find("sleep_ms"); sleep != request.end()) {
            // Unsigned and non-negative signed integers are accepted, while floats and negative
            // values are refused; a valid sleep holds up reading the next line and writes no
            // answer.
            if (!sleep->is_number_unsigned() && !(sleep->is_number_integer() && sleep->get<int64_t>() >= 0)) {
                writer.write(answer(id, "error", "invalid request: sleep_ms must be a non-negative integer"));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep->get<uint64_t>()));
            continue;
        }
        auto cmd = request.find("cmd");
        if (cmd == request.end() || !cmd->is_string()) {
            writer.write(answer(id, "error", "invalid request: missing \"cmd\" (the command name as a string)"));
            continue;
        }
        auto args = request.find("args");
        // An absent or null "args" becomes an empty object; any other value is passed on as given.
        Json arguments = args == request.end() || args->is_null() ? Json::object() : *args;
        auto result = registry.call(cmd->get<std::string>(), arguments);
        writer.write(result ? answer(id, "ok", std::move(*result)) : answer(id, "error", result.error()));
    }
    return 0;
}

}  // namespace vorlane
