/*
 * Forwards the page's console to the log. A script injected into the top frame at document start
 * wraps five console methods and the error and unhandledrejection events, and posts each as
 * "level\ntext" to the "console" handler. The native handler checks that the view shows an own
 * page, splits off the level, redacts and shortens the text, and logs it. The signal is connected
 * before the handler is registered and the script added.
 */
#include "shell/page_console.hpp"

#include <webkit2/webkit2.h>

#include <regex>

#include "base/log.hpp"
#include "shell/origins.hpp"

namespace vorlane::shell {
namespace {

constexpr const char* kConsoleHandler = "console";
constexpr size_t kLongestLine = 4000;

// Runs in the page before its own scripts. The stored session token is blanked here, where it
// is known; the native side blanks what has a recognisable shape.
constexpr const char* kForwardingScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.console;
  if (!handler) return;
  const show = (value) => {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack || String(value);
    try { return JSON.stringify(value); } catch { return String(value); }
  };
  const post = (level, values) => {
    try {
      let text = values.map(show).join(" ");
      let token = null;
      try { token = window.localStorage.getItem("auth_token"); } catch {}
      if (token) text = text.split(token).join("<token>");
      handler.postMessage(level + "\n" + text);
    } catch {}
  };
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...values) => { post(level, values); original(...values); };
  }
  window.addEventListener("error", (e) => post("error", [`${e.message} (${e.filename}:${e.lineno})`]));
  window.addEventListener("unhandledrejection", (e) => post("error", ["unhandled rejection:", e.reason]));
})();)JS";

// Holds its own copy of the origins, so the caller's Origins need not outlive the connection.
struct Listener {
    WebKitWebView* view;
    Origins origins;
};

void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // this API's signal still carries the old result type
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto* listener = static_cast<Listener*>(data);
    const char* page = webkit_web_view_get_uri(listener->view);
    // The view's current address is checked as each message arrives, so a message from a page that
    // is not the application's own is dropped, as is any non-string value.
    if (page == nullptr || !listener->origins.is_own(page) || !jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    std::string_view message(raw);
    auto newline = message.find('\n');
    // The level is at most 8 bytes before the first newline: "warn\nslow" gives "warn" and "slow";
    // with no newline, find gives npos, the level is the first 8 bytes and the text is empty.
    std::string_view level = message.substr(0, std::min<size_t>(newline, 8));
    std::string text = redact_page_text(newline == std::string_view::npos ? "" : message.substr(newline + 1));
    if (text.size() > kLongestLine) {
        text.resize(kLongestLine);
        text += "…";
    }
    log("[page] {}: {}", level, text);
    // Freed only after logging, because message, level and their slices point into raw.
    g_free(raw);
}

}  // namespace

// Socket addresses are replaced first, so a token in such a URL's query goes with the address; the
// bearer and query patterns keep their prefix through $1, so "?token=abc&x=1" becomes
// "?token=<token>&x=1".
std::string redact_page_text(std::string_view text) {
    static const std::regex socket(R"(\bwss?://[^\s"'<>]+)", std::regex::icase);
    static const std::regex bearer(R"(\b(Bearer\s+)[A-Za-z0-9._~+/=-]+)", std::regex::icase);
    static const std::regex query(R"(([?&](?:token|access_token|auth_token|authToken|signature|sig)=)[^&\s"'<>]+)",
                                  std::regex::icase);
    static const std::regex jwt(R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)");
    std::string out(text);
    out = std::regex_replace(out, socket, "<socket address>");
    out = std::regex_replace(out, bearer, "$1<token>");
    out = std::regex_replace(out, query, "$1<token>");
    out = std::regex_replace(out, jwt, "<token>");
    return out;
}

void forward_page_console(WebKitWebView* view, const Origins& origins) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    // Deleted by the destroy notifier when the signal handler is disconnected or the content
    // manager is finalised.
    auto* listener = new Listener{view, origins};
    g_signal_connect_data(content, "script-message-received::console", G_CALLBACK(on_console_message), listener,
                          [](gpointer data, GClosure*) { delete static_cast<Listener*>(data); },
                          GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler(content, kConsoleHandler);
    WebKitUserScript* script = webkit_user_script_new(kForwardingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace vorlane::shell
