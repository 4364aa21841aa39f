#include "cli/session.hpp"

#include <chrono>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "app/core/audio_state.hpp"
#include "app/core/command_registry.hpp"
#include "app/core/desktop.hpp"
#include "app/core/event_sink.hpp"
#include "app/json/json.hpp"

namespace vorlane {
namespace {

// Answers and events come from several threads; each goes out as one whole line.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void write(const Json& line) {
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        out_ << text << '\n';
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
    while (std::getline(in, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        Json request = Json::parse(text, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            writer.write(answer(nullptr, "error", "invalid request: expected one JSON object per line"));
            continue;
        }
        const Json* id = request.contains("id") ? &request["id"] : nullptr;
        if (auto sleep = request.find("sleep_ms"); sleep != request.end()) {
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
        Json arguments = args == request.end() || args->is_null() ? Json::object() : *args;
        auto result = registry.call(cmd->get<std::string>(), arguments);
        writer.write(result ? answer(id, "ok", std::move(*result)) : answer(id, "error", result.error()));
    }
    return 0;
}

}  // namespace vorlane
