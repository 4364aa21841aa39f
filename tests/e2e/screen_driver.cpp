/*
 * Drives and audits the application's screens through WebDriver by running page scripts that all
 * start with one shared prelude: accessible-name rules, a visibility test and the control
 * selector. control() marks the matching element with a data attribute inside the page and then
 * asks WebDriver for it, so press and fill first resolve a control and then act on it. audit()
 * starts a frame-by-frame position watch, navigates in-page, waits for the ready text and a
 * settling second, gathers unnamed and moved elements, then presses Tab and compares the focus
 * order with the controls' recorded places.
 */
#include "e2e/screen_driver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace vorlane::e2e {
namespace {

using namespace std::chrono_literals;

// The name a screen reader announces for a control, after the accessible-name rules
// in the order the interface uses them: aria-labelledby, aria-label, <label>, alt, the
// control's own text, title, placeholder.
constexpr const char* kNameOf = R"JS(
// Text a screen reader reads: every text inside but the parts hidden from it, a space
// between the texts of different elements.
const ownText = (el) => {
  const parts = [];
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement?.closest('[aria-hidden="true"]')) parts.push(node.textContent);
  }
  return parts.join(' ').replace(/\s+/g, ' ').trim();
};
const nameOf = (el) => {
  const by = el.getAttribute('aria-labelledby');
  if (by) {
    const t = by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ').trim();
    if (t) return t;
  }
  const aria = el.getAttribute('aria-label');
  if (aria && aria.trim()) return aria.trim();
  if (el.labels && el.labels.length) {
    const t = [...el.labels].map((l) => l.textContent).join(' ').trim();
    if (t) return t;
  }
  if (el.tagName === 'IMG') return (el.getAttribute('alt') ?? '').trim();
  if (!['INPUT', 'SELECT', 'TEXTAREA'].includes(el.tagName)) {
    const t = ownText(el);
    if (t) return t;
  }
  return (el.getAttribute('title') ?? el.getAttribute('placeholder') ?? '').trim();
};
const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const CONTROLS = 'button, a[href], input:not([type=hidden]), select, textarea, [role=menuitem], [role=tab], [role=radio], [role=checkbox], [role=switch], [role=slider]';
)JS";

}  // namespace

// Every body runs after the prelude, so it can call nameOf, visible and CONTROLS; args reach it as
// `arguments`.
Result<Json> ScreenDriver::script(const std::string& body, const Json& args) {
    return harness_.session().execute(std::string(kNameOf) + body, args);
}

Result<std::string> ScreenDriver::control(const std::string& name, std::chrono::milliseconds timeout) {
    // The search is scoped to the last visible dialog in document order, or to the whole document
    // when none is visible. Stale marks are removed before marking, so at most one element carries
    // the attribute. The script returns false while no control has that name.
    auto found = harness_.wait_for(std::string(kNameOf) + R"JS(
const [name] = arguments;
const dialogs = [...document.querySelectorAll('[role=dialog]')].filter(visible);
const scope = dialogs.length ? dialogs[dialogs.length - 1] : document;
const el = [...scope.querySelectorAll(CONTROLS)].filter(visible).find((e) => nameOf(e) === name);
document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
if (!el) return false;
el.setAttribute('data-e2e-target', '');
return true;
)JS",
                                   timeout, Json::array({name}));
    // For example, "no control named \"Play\" within 20000 ms".
    if (!found) return std::unexpected(fmt::format("no control named \"{}\" within {} ms", name, timeout.count()));
    // This only finds the element the script just marked, because every older mark was cleared.
    return harness_.session().find_element("[data-e2e-target]");
}

Result<void> ScreenDriver::press(const std::string& name) {
    // Uses control's default timeout of 20 seconds.
    auto element = control(name);
    if (!element) return std::unexpected(element.error());
    return harness_.session().click(*element);
}

Result<void> ScreenDriver::fill(const std::string& name, const std::string& keys) {
    auto element = control(name);
    if (!element) return std::unexpected(element.error());
    return harness_.session().send_keys(*element, keys);
}

Result<void> ScreenDriver::wait_text(const std::string& text, std::chrono::milliseconds timeout) {
    // innerText holds only rendered text, so text hidden by CSS does not satisfy the wait.
    return harness_.wait_for("return document.body.innerText.includes(arguments[0])", timeout, Json::array({text}));
}

Result<void> ScreenDriver::wait_path(const std::string& path, std::chrono::milliseconds timeout) {
    return harness_.wait_for("return location.pathname === arguments[0]", timeout, Json::array({path}));
}

Result<ScreenAudit> ScreenDriver::audit(const std::string& url, const std::string& ready_text) {
    // Follows, frame by frame, where every element of the page is. The screen is reached
    // the way the router reaches it, so the watch starts before its first frame; an element
    // that was seen and then shows elsewhere has moved (new elements may appear anywhere).
    auto watching = script(R"JS(
const [url] = arguments;
const seen = new WeakMap();
const moved = [];
const describe = (el) => `${el.tagName.toLowerCase()} "${nameOf(el).slice(0, 40)}"`;
const watch = { moved, running: true };
const sample = () => {
  for (const el of document.querySelectorAll('#root *')) {
    if (!visible(el)) continue;
    const r = el.getBoundingClientRect();
    const before = seen.get(el);
    if (before && (Math.abs(before.top - r.top) > 1 || Math.abs(before.left - r.left) > 1) && moved.length < 20) {
      moved.push(`${describe(el)} from (${Math.round(before.left)}, ${Math.round(before.top)}) to (${Math.round(r.left)}, ${Math.round(r.top)})`);
    }
    seen.set(el, { top: r.top, left: r.left });
  }
  if (watch.running) requestAnimationFrame(sample);
};
window.__e2eWatch = watch;
sample();
const target = new URL(url);
history.pushState({}, '', target.pathname + target.search);
dispatchEvent(new PopStateEvent('popstate', { state: {} }));
return true;
)JS",
                           Json::array({url}));
    // On failure the watcher may have started, yet nothing here stops it.
    if (!watching) return std::unexpected(watching.error());
    if (auto ready = wait_text(ready_text); !ready) return std::unexpected(ready.error());
    // The watcher is still running, so anything that moves during this second is recorded.
    std::this_thread::sleep_for(1s);  // late answers would move things now

    ScreenAudit result;
    // Stopping the watcher first keeps focus scrolling from counting as movement. Each control's
    // data-e2e-i is its index in places, which the Tab loop reads back.
    auto findings = script(R"JS(
window.__e2eWatch.running = false;
const unnamed = [...document.querySelectorAll(CONTROLS)].filter(visible).filter((el) => nameOf(el) === '')
  .map((el) => el.outerHTML.slice(0, 120));
// Every control's place before any scrolling, so that Tab scrolling the page changes nothing.
const places = [...document.querySelectorAll(CONTROLS)].filter(visible).map((el, i) => {
  el.setAttribute('data-e2e-i', String(i));
  const r = el.getBoundingClientRect();
  return { name: nameOf(el), top: r.top, left: r.left, right: r.right };
});
// Tab starts from the top of the document.
document.body.tabIndex = -1;
document.body.focus();
document.body.removeAttribute('tabindex');
return { unnamed, moved: window.__e2eWatch.moved, places };
)JS");
    if (!findings) return std::unexpected(findings.error());
    result.unnamed = (*findings)["unnamed"].get<std::vector<std::string>>();
    result.moved = (*findings)["moved"].get<std::vector<std::string>>();
    const Json& places = (*findings)["places"];

    // Tab is pressed at most 80 times. Focus on an element without data-e2e-i reads as -1: it is
    // skipped before the first stop and ends the walk after one.
    std::vector<int> stops;
    for (int step = 0; step < 80; ++step) {
        if (auto pressed = harness_.session().press_keys(kTabKey); !pressed) return std::unexpected(pressed.error());
        auto at = harness_.session().execute("return Number(document.activeElement?.getAttribute('data-e2e-i') ?? -1)");
        if (!at) return std::unexpected(at.error());
        int index = at->get<int>();
        if (index < 0) {
            if (!stops.empty()) break;  // left the page's controls (to the window's own)
            continue;
        }
        // A control focused a second time means focus has cycled, so the walk ends.
        if (std::find(stops.begin(), stops.end(), index) != stops.end()) break;  // around again
        stops.push_back(index);
    }
    // Counts distinct controls reached, not key presses.
    result.tab_stops = stops.size();
    constexpr double row = 6;  // pixels within which two controls share a line
    for (size_t i = 1; i < stops.size(); ++i) {
        // Every stop is an index written by the findings script, so it is inside places.
        const Json& a = places[static_cast<size_t>(stops[i - 1])];
        const Json& b = places[static_cast<size_t>(stops[i])];
        double at = a["top"], bt = b["top"], al = a["left"], bl = b["left"], ar = a["right"];
        bool same_line = std::abs(bt - at) <= row;
        // Example: a at top 100, left 50, right 150. A b at top 103, left 200 shares the line and
        // is forward because 200 >= 48. A b at top 60, left 160 is a line up but forward, since
        // 160 >= 148. A b at top 60, left 20 is out of order.
        bool forward = same_line ? bl >= al - 2 : bt > at || bl >= ar - 2;  // up only into a column further right
        if (!forward) {
            // Coordinates are rounded to whole pixels, as (left, top).
            result.tab_out_of_order.push_back(fmt::format("\"{}\" ({:.0f}, {:.0f}) then \"{}\" ({:.0f}, {:.0f})",
                                                          a["name"].get<std::string>(), al, at,
                                                          b["name"].get<std::string>(), bl, bt));
        }
    }
    return result;
}

// The first line is the Tab stop count, then one line per unnamed control, out-of-order step and
// moved element, in that order.
std::string describe(const ScreenAudit& audit) {
    std::string out = fmt::format("{} Tab stops\n", audit.tab_stops);
    for (const auto& line : audit.unnamed) out += "unnamed: " + line + "\n";
    for (const auto& line : audit.tab_out_of_order) out += "Tab out of order: " + line + "\n";
    for (const auto& line : audit.moved) out += "moved while loading: " + line + "\n";
    return out;
}

}  // namespace vorlane::e2e
