// The few W3C WebDriver commands the end-to-end tests use, spoken to WebKitWebDriver over
// HTTP on 127.0.0.1. Every call answers the command's value, or the driver's error as
// "<error>: <message>" (or why no answer came).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace vorlane::e2e {

using Json = nlohmann::json;
template <typename T>
using Result = std::expected<T, std::string>;

class WebDriverSession;

class WebDriver {
public:
    explicit WebDriver(uint16_t port);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // GET /status: whether the driver answers at all (its "ready" says whether a session
    // could start now).
    Result<Json> status();

    // POST /session with {"capabilities": capabilities}.
    Result<std::unique_ptr<WebDriverSession>> new_session(const Json& capabilities);

    // One command: its "value", or the error text.
    Result<Json> command(const std::string& method, const std::string& path, const Json& body = nullptr);

    // How long a command may take before it counts as unanswered.
    void set_timeout(std::chrono::seconds timeout);

private:
    std::unique_ptr<httplib::Client> client_;
};

class WebDriverSession {
public:
    WebDriverSession(WebDriver& driver, std::string id) : driver_(driver), id_(std::move(id)) {}
    ~WebDriverSession();  // end(), when not ended yet
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    const std::string& id() const { return id_; }

    Result<void> navigate(const std::string& url);
    Result<std::string> current_url();
    // The script is a function body: `arguments` holds `args`, its `return` is the answer.
    Result<Json> execute(const std::string& script, const Json& args = Json::array());
    // The script's last argument is the callback whose argument is the answer.
    Result<Json> execute_async(const std::string& script, const Json& args = Json::array());
    // The session's time-outs in ms: {"script": ..., "pageLoad": ..., "implicit": ...}.
    Result<void> set_timeouts(const Json& timeouts);
    // The first element matching a CSS selector (its WebDriver id), and a click on it as
    // the user's pointer makes it: a trusted event, which counts as a user gesture.
    Result<std::string> find_element(const std::string& css);
    Result<void> click(const std::string& element);
    // Types `text` into the element as the keyboard would ("\uE007" is Enter).
    Result<void> send_keys(const std::string& element, const std::string& text);
    // Presses and releases each key of `keys` in turn on whatever has the focus; with
    // `chord`, presses them all, then releases them (Shift+F10).
    Result<void> press_keys(const std::string& keys, bool chord = false);
    // The mouse as the user moves it: each step moves to (x, y) from the element's centre,
    // then presses or releases the left button or neither; `modifier` (a key code such as
    // Alt's "\uE00A") is held throughout when given. (The driver releases a right button as
    // the left one, so right-button gestures cannot be made here.)
    struct PointerStep {
        enum class Press { None, Down, Up } press = Press::None;
        int x = 0;
        int y = 0;
    };
    Result<void> pointer(const std::string& element, const std::vector<PointerStep>& steps,
                         const std::string& modifier = "");
    // The open alert or confirm dialog's text (an error while none is open), and its OK.
    Result<std::string> alert_text();
    Result<void> accept_alert();
    // The viewport as PNG bytes.
    Result<std::vector<uint8_t>> screenshot();
    // Closes the current window; the handles of the windows left.
    Result<Json> close_window();
    // DELETE /session/{id}: the driver closes the browser.
    Result<void> end();

private:
    Result<Json> command(const std::string& method, const std::string& path, const Json& body = nullptr);

    WebDriver& driver_;
    std::string id_;
    bool ended_ = false;
};

// RFC 4648 base64, as screenshots come.
Result<std::vector<uint8_t>> base64_decode(const std::string& text);

}  // namespace vorlane::e2e
