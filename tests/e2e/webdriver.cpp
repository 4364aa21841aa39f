#include "e2e/webdriver.hpp"

#include <httplib.h>

#include <fmt/format.h>

namespace vorlane::e2e {
namespace {

// How WebDriver names an element in JSON.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

WebDriver::WebDriver(uint16_t port) : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
    // A short connection time-out makes a driver that is not listening fail within seconds, apart
    // from the long read time-out below.
    client_->set_connection_timeout(std::chrono::seconds(5));
    // Starting a browser, a page load and an asynchronous script can each take long on a
    // busy machine; the driver's own time-outs end them sooner.
    client_->set_read_timeout(std::chrono::seconds(120));
    client_->set_write_timeout(std::chrono::seconds(30));
}

WebDriver::~WebDriver() = default;

// Only the read time-out changes, which limits how long one command waits for its answer; the
// connection and write limits stay as the constructor set them.
void WebDriver::set_timeout(std::chrono::seconds timeout) { client_->set_read_timeout(timeout); }

Result<Json> WebDriver::command(const std::string& method, const std::string& path, const Json& body) {
    httplib::Result reply = [&] {
        if (method == "GET") return client_->Get(path);
        if (method == "DELETE") return client_->Delete(path);
        // A null body is sent as "{}" because every POST here needs a JSON object, even one with
        // no fields.
        return client_->Post(path, body.is_null() ? std::string("{}") : body.dump(), "application/json");
    }();
    // No reply at all, such as a refused connection or a read time-out, is reported with httplib's
    // name for the failure.
    if (!reply) return std::unexpected(fmt::format("{} {}: no answer ({})", method, path, httplib::to_string(reply.error())));
    // Parsing with exceptions turned off gives a discarded value instead of throwing, and the
    // check below catches that.
    Json parsed = Json::parse(reply->body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("value")) {
        return std::unexpected(fmt::format("{} {}: HTTP {} with an unreadable body: {}", method, path, reply->status,
                                           reply->body));
    }
    Json& value = parsed["value"];
    // Errors come with an error status; a 200 answer is a value, even one with an "error" key.
    if (reply->status != 200) {
        // When the error value is not an object, the error name falls back to "unknown error" and
        // the message becomes the dumped value.
        std::string error = value.is_object() ? value.value("error", std::string("unknown error")) : "unknown error";
        std::string message = value.is_object() ? value.value("message", std::string()) : value.dump();
        return std::unexpected(fmt::format("{}: {}", error, message));
    }
    return std::move(value);
}

Result<Json> WebDriver::status() { return command("GET", "/status"); }

Result<std::unique_ptr<WebDriverSession>> WebDriver::new_session(const Json& capabilities) {
    auto value = command("POST", "/session", Json{{"capabilities", capabilities}});
    if (!value) return std::unexpected(value.error());
    // The id must be a string, because every later session path is built from it.
    if (!value->contains("sessionId") || !(*value)["sessionId"].is_string()) {
        return std::unexpected("new session: no session id in " + value->dump());
    }
    return std::make_unique<WebDriverSession>(*this, (*value)["sessionId"].get<std::string>());
}

WebDriverSession::~WebDriverSession() {
    // The result is thrown away, since a destructor has no way to report a failed delete.
    if (!ended_) (void)end();
}

Result<Json> WebDriverSession::command(const std::string& method, const std::string& path, const Json& body) {
    return driver_.command(method, fmt::format("/session/{}{}", id_, path), body);
}

Result<void> WebDriverSession::navigate(const std::string& url) {
    auto value = command("POST", "/url", Json{{"url", url}});
    if (!value) return std::unexpected(value.error());
    return {};
}

Result<std::string> WebDriverSession::current_url() {
    auto value = command("GET", "/url");
    if (!value) return std::unexpected(value.error());
    if (!value->is_string()) return std::unexpected("current url: not a string: " + value->dump());
    return value->get<std::string>();
}

Result<Json> WebDriverSession::execute(const std::string& script, const Json& args) {
    return command("POST", "/execute/sync", Json{{"script", script}, {"args", args}});
}

Result<Json> WebDriverSession::execute_async(const std::string& script, const Json& args) {
    return command("POST", "/execute/async", Json{{"script", script}, {"args", args}});
}

Result<void> WebDriverSession::set_timeouts(const Json& timeouts) {
    auto value = command("POST", "/timeouts", timeouts);
    if (!value) return std::unexpected(value.error());
    return {};
}

Result<std::string> WebDriverSession::find_element(const std::string& css) {
    auto value = command("POST", "/element", Json{{"using", "css selector"}, {"value", css}});
    if (!value) return std::unexpected(value.error());
    // The element reference sits under the fixed key, not under a plain "ELEMENT" or "id" field.
    if (!value->is_object() || !value->contains(kElementKey)) return std::unexpected("find element: " + value->dump());
    return (*value)[kElementKey].get<std::string>();
}

Result<void> WebDriverSession::click(const std::string& element) {
    auto value = command("POST", fmt::format("/element/{}/click", element), Json::object());
    if (!value) return std::unexpected(value.error());
    return {};
}

Result<void> WebDriverSession::send_keys(const std::string& element, const std::string& text) {
    auto value = command("POST", fmt::format("/element/{}/value", element), Json{{"text", text}});
    if (!value) return std::unexpected(value.error());
    return {};
}

Result<void> WebDriverSession::press_keys(const std::string& keys, bool chord) {
    Json actions = Json::array();
    Json releases = Json::array();
    // One key is one UTF-8 sequence (WebDriver's special keys are three bytes each).
    for (size_t at = 0; at < keys.size();) {
        auto lead = static_cast<unsigned char>(keys[at]);
        // The lead byte gives the sequence length: below 0x80 is one byte, below 0xE0 two, below
        // 0xF0 three, otherwise four. WebDriver's Enter, "\xEE\x80\x87", has lead 0xEE and so is
        // sent as one three-byte key.
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string key = keys.substr(at, length);
        actions.push_back(Json{{"type", "keyDown"}, {"value", key}});
        Json up{{"type", "keyUp"}, {"value", key}};
        // For a chord, every key goes down in order and the keys come up in reverse, so "ab" gives
        // down a, down b, up b, up a. Otherwise each key goes down and up before the next.
        if (chord) {
            releases.insert(releases.begin(), up);
        } else {
            actions.push_back(up);
        }
        at += length;
    }
    for (auto& up : releases) actions.push_back(std::move(up));
    auto value = command("POST", "/actions",
                         Json{{"actions", Json::array({Json{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
    if (!value) return std::unexpected(value.error());
    return {};
}

Result<void> WebDriverSession::pointer(const std::string& element, const std::vector<PointerStep>& steps,
                                       const std::string& modifier) {
    // Both sources advance a tick at a time: the key goes down first and up last, pausing
    // while the mouse acts.
    Json moves = Json::array();
    Json keys = Json::array();
    // Every mouse action is matched by a keyboard pause, so the two sources stay the same length
    // and advance together one tick at a time.
    auto tick = [&](Json action) {
        moves.push_back(std::move(action));
        keys.push_back(Json{{"type", "pause"}});
    };
    if (!modifier.empty()) {
        moves.push_back(Json{{"type", "pause"}});
        keys.push_back(Json{{"type", "keyDown"}, {"value", modifier}});
    }
    for (const auto& step : steps) {
        // Each move is measured from the element rather than the viewport and takes 50 ms, so the
        // page can see the drag as it happens.
        tick(Json{{"type", "pointerMove"}, {"origin", Json{{kElementKey, element}}}, {"x", step.x}, {"y", step.y}, {"duration", 50}});
        if (step.press == PointerStep::Press::Down) tick(Json{{"type", "pointerDown"}, {"button", 0}});
        if (step.press == PointerStep::Press::Up) tick(Json{{"type", "pointerUp"}, {"button", 0}});
    }
    // Without a modifier only the mouse source is sent.
    Json sources = Json::array({Json{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", moves}}});
    if (!modifier.empty()) {
        keys.push_back(Json{{"type", "keyUp"}, {"value", modifier}});
        moves.push_back(Json{{"type", "pause"}});
        // The sources array copied moves before the trailing pause was added, so it is copied in
        // again to keep the mouse as long as the keyboard.
        sources[0]["actions"] = moves;
        sources.push_back(Json{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}});
    }
    auto value = command("POST", "/actions", Json{{"actions", sources}});
    if (!value) return std::unexpected(value.error());
    return {};
}

Result<std::string> WebDriverSession::alert_text() {
    auto value = command("GET", "/alert/text");
    if (!value) return std::unexpected(value.error());
    if (!value->is_string()) return std::unexpected("alert text: not a string");
    return value->get<std::string>();
}

Result<void> WebDriverSession::accept_alert() {
    auto value = command("POST", "/alert/accept", Json::object());
    if (!value) return std::unexpected(value.error());
    return {};
}

Result<std::vector<uint8_t>> WebDriverSession::screenshot() {
    auto value = command("GET", "/screenshot");
    if (!value) return std::unexpected(value.error());
    if (!value->is_string()) return std::unexpected("screenshot: not a string");
    // The screenshot comes back as base64 text and is decoded here, and decoding can fail like any
    // command.
    return base64_decode(value->get<std::string>());
}

Result<Json> WebDriverSession::close_window() { return command("DELETE", "/window"); }

Result<void> WebDriverSession::end() {
    // Marked ended before the request, so the destructor never sends a second delete even when
    // this one fails.
    ended_ = true;
    // Sent through the driver directly, because the session's own command would add the id to the
    // path a second time.
    auto value = driver_.command("DELETE", fmt::format("/session/{}", id_));
    if (!value) return std::unexpected(value.error());
    return {};
}

Result<std::vector<uint8_t>> base64_decode(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> bytes;
    // Each four digits carry three bytes, so this reserve is close to the decoded size.
    bytes.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        // Padding ends the data, and nothing after the first '=' is read.
        if (c == '=') break;
        if (c == '\n' || c == '\r') continue;
        int value = digit(c);
        if (value < 0) return std::unexpected(fmt::format("base64: unexpected byte {:#x}", static_cast<unsigned char>(c)));
        // Six bits are added per digit, and a byte comes out once eight are held. For "TWE=":
        // T(19) then W(22) gives 12 bits, which yields 77 ('M') with 4 bits left. E(4) makes 10
        // bits, which yields 97 ('a'). The '=' then stops the loop, giving "Ma".
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>((bits >> count) & 0xff));
        }
    }
    // Fewer than eight bits left over at the end are padding bits and are dropped.
    return bytes;
}

}  // namespace vorlane::e2e
