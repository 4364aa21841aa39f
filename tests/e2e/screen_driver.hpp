// Driving the interface's screens the way a user does: controls are found by the name a
// screen reader would announce, typed into and clicked through WebDriver, and a screen can
// be audited for unnamed controls, Tab order against the visual order, and elements that
// move while it loads.
#pragma once

#include "e2e/harness.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace vorlane::e2e {

// WebDriver's key codes, as UTF-8.
inline constexpr const char* kEnterKey = "\xEE\x80\x87";  // U+E007
inline constexpr const char* kTabKey = "\xEE\x80\x84";    // U+E004
inline constexpr const char* kShiftKey = "\xEE\x80\x88";  // U+E008
inline constexpr const char* kAltKey = "\xEE\x80\x8A";    // U+E00A
inline constexpr const char* kArrowDownKey = "\xEE\x80\x95";  // U+E015
inline constexpr const char* kF2Key = "\xEE\x80\xB2";     // U+E032
inline constexpr const char* kF10Key = "\xEE\x80\xBA";    // U+E03A
// Ctrl+A, the modifiers released, Backspace: empties a field.
inline constexpr const char* kClearKeys = "\xEE\x80\x89" "a" "\xEE\x80\x80" "\xEE\x80\x83";

struct ScreenAudit {
    std::vector<std::string> unnamed;           // controls without an accessible name
    std::vector<std::string> tab_out_of_order;  // Tab steps that go against the visual order
    std::vector<std::string> moved;             // elements that moved while the screen loaded
    size_t tab_stops = 0;
};

class ScreenDriver {
public:
    explicit ScreenDriver(Harness& harness) : harness_(harness) {}

    // Waits for a visible control with this accessible name, inside the open dialog when
    // there is one; its WebDriver element id.
    Result<std::string> control(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    Result<void> press(const std::string& name);
    Result<void> fill(const std::string& name, const std::string& keys);

    // Waits until the page's visible text holds `text`; until the location's path is `path`.
    Result<void> wait_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    Result<void> wait_path(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Loads `url` afresh, follows every element's place until `ready_text` shows and a
    // second more, then walks the page with Tab.
    Result<ScreenAudit> audit(const std::string& url, const std::string& ready_text);

private:
    Result<Json> script(const std::string& body, const Json& args = Json::array());
    Harness& harness_;
};

// One line per finding, for a test's failure message.
std::string describe(const ScreenAudit& audit);

}  // namespace vorlane::e2e
