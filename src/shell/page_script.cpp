/*
 * Turns JSON into script text: script_literal escapes the compact dump, event_literal puts a name
 * and payload through it, and event_batch_script joins such literals into one call.
 */
#include "shell/page_script.hpp"

namespace vorlane::shell {

std::string script_literal(const Json& value) {
    std::string json = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        out += json[i];
        // "<" appears only inside strings in JSON, where "\/" reads as "/".
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') out += '\\';
    }
    return out;
}

std::string event_literal(std::string_view name, const Json& payload) {
    return script_literal(Json::array({name, payload}));
}

std::string event_batch_script(const std::vector<std::string>& events) {
    // Literals ["a",1] and ["b",{}] give
    // window.__vorlaneEvents&&window.__vorlaneEvents([["a",1],["b",{}]]);.
    std::string script = "window.__vorlaneEvents&&window.__vorlaneEvents([";
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) script += ',';
        script += events[i];
    }
    script += "]);";
    return script;
}

}  // namespace vorlane::shell
