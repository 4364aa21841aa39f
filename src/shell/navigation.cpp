#include "shell/navigation.hpp"

#include <webkit2/webkit2.h>

#include "base/log.hpp"

namespace vorlane::shell {
namespace {

// A link the user followed, or a window the page asked for: where they want to go, in the
// browser. A page redirecting itself elsewhere is only refused.
bool user_asked_to_leave(WebKitPolicyDecisionType type, WebKitNavigationAction* action) {
    return type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own handling
    const Origins& origins = *static_cast<const Origins*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origins.is_own(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (origins.is_own(target)) return TRUE;  // a second window of our own: there is one window
    if (user_asked_to_leave(type, action) && open_in_browser(target)) return TRUE;
    log("[shell] navigation to {} refused", origin_for_log(target));
    return TRUE;
}

// window.open: there is one window, so an address of the web goes to the browser and
// nothing opens here.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    if (!open_in_browser(target)) log("[shell] new window for {} refused", origin_for_log(target));
    return nullptr;
}

}  // namespace

void keep_to_own_pages(WebKitWebView* view, const Origins& origins) {
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new Origins(origins),
                          [](gpointer data, GClosure*) { delete static_cast<Origins*>(data); }, GConnectFlags{});
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

bool open_in_browser(const std::string& uri) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const std::string scheme = g_uri_get_scheme(parsed);
    char* normalised = g_uri_to_string(parsed);
    g_uri_unref(parsed);
    bool started = false;
    if (scheme == "http" || scheme == "https") {
        char* argv[] = {const_cast<char*>("xdg-open"), normalised, nullptr};
        GError* error = nullptr;
        started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
        if (!started) {
            log("[shell] could not start xdg-open: {}", error->message);
            g_error_free(error);
        }
    }
    g_free(normalised);
    return started;
}

}  // namespace vorlane::shell
