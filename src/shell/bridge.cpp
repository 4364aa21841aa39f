/*
 * Carries the page's calls, and the window's own, to the command registry on a pool of worker
 * threads and brings each answer back on the main loop. A page message enters through
 * on_script_message, which keeps the WebKit reply and passes the text to Bridge::receive. receive
 * refuses foreign pages and malformed text. run then counts transfers, posts the command to the
 * pool and sends the result through on_main_thread. transfers_ rises on the calling thread and
 * falls on the main loop just before the answer is delivered.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <array>

#include "app/json/request_door.hpp"
#include "base/log.hpp"
#include "shell/automation_commands.hpp"
#include "shell/main_thread.hpp"

namespace vorlane::shell {
namespace {

// Commands run on threads of their own; the registry's pool runs the long tasks, so these
// mostly wait on it, on a dialog or on the engine lock.
constexpr unsigned kCallThreads = 8;

// What the window asks about before it quits: work whose loss the user should agree to.
constexpr std::array<std::string_view, 6> kTransfers = {"upload_take_opus", "upload_take_flac",
                                                        "sync_project_takes", "download_single_take",
                                                        "export_take", "save_file_from_url"};

// Each of the six names in kTransfers is compared exactly, so a prefix or a name in another case
// is not a transfer.
bool is_transfer(std::string_view name) {
    for (auto transfer : kTransfers) {
        if (transfer == name) return true;
    }
    return false;
}

std::string answer_text(const CommandResult& result) {
    Json answer = Json::object();
    if (result) {
        answer["ok"] = *result;
    } else {
        answer["error"] = result.error();
    }
    // Output is compact (indent -1) and keeps non-ASCII as it is. The replace handler substitutes
    // invalid UTF-8 instead of throwing, so an error text with broken bytes still reaches the
    // page.
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer bridge) {
    std::string message;
    // A message that is not a string leaves `message` empty; receive then answers it with an error
    // instead of leaving the promise unanswered.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text;
        g_free(text);
    }
    // The promise is kept until the command answers; the answer is made in the page's context.
    WebKitScriptMessageReply* kept = webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The callback must run once: it returns the answer and drops both references taken above.
    static_cast<Bridge*>(bridge)->receive(message, [kept, context](std::string text) {
        JSCValue* answer = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(kept, answer);
        g_object_unref(answer);
        g_object_unref(context);
        webkit_script_message_reply_unref(kept);
    });
    return TRUE;
}

}  // namespace

Bridge::Bridge(CommandRegistry& registry, EventSink& events, Origins origins, bool automation)
    : registry_(registry), events_(events), origins_(origins), automation_(automation), pool_(kCallThreads) {}

Bridge::~Bridge() = default;

void Bridge::attach(WebKitWebView* view) {
    view_ = view;
    // The weak pointer sets view_ back to null when the view is finalized, so a late receive finds
    // no page and refuses.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, fmt::format("script-message-with-reply-received::{}", kBridgeHandler).c_str(),
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
}

void Bridge::receive(const std::string& message, std::function<void(std::string)> answer) {
    // Only the application's own page may drive the native side; navigation elsewhere is
    // refused too, so this holds even if a foreign page got into the view.
    const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    if (page == nullptr || !origins_.is_own(page)) {
        log("[shell] call refused from a page of {}", origin_for_log(page != nullptr ? page : ""));
        answer(answer_text(std::unexpected("refused: only Vorlane's own pages may call the native side")));
        return;
    }
    if (auto refused = refuse_request_text(message)) {
        answer(answer_text(std::unexpected(std::string(*refused))));
        return;
    }
    // Parsing without exceptions: bad JSON yields a discarded value, which is not an object, so it
    // gets the invalid-call answer below.
    Json request = Json::parse(message, nullptr, false);
    auto cmd = request.is_object() ? request.find("cmd") : request.end();
    if (cmd == request.end() || !cmd->is_string()) {
        answer(answer_text(std::unexpected("invalid call: expected {\"cmd\": name, \"args\": {...}} as JSON text")));
        return;
    }
    auto args = request.find("args");
    // A missing or null args becomes an empty object; any other value, even an array, is passed on
    // as it is.
    Json arguments = args == request.end() || args->is_null() ? Json::object() : std::move(*args);
    run(cmd->get<std::string>(), std::move(arguments),
        [answer = std::move(answer)](CommandResult result) { answer(answer_text(result)); });
}

void Bridge::call(std::string name, Json args, std::function<void(CommandResult)> done) {
    run(std::move(name), std::move(args), std::move(done));
}

void Bridge::run(std::string name, Json args, std::function<void(CommandResult)> done) {
    const bool transfer = is_transfer(name);
    if (transfer) ++transfers_;
    pool_.post([this, name = std::move(name), args = std::move(args), done = std::move(done), transfer] {
        auto reply = [this, done, transfer](CommandResult result) {
            on_main_thread([this, done, transfer, result = std::move(result)]() mutable {
                if (transfer) --transfers_;
                done(std::move(result));
            });
        };
        // A test command is tried first, so under automation its name hides a registry command of
        // the same name. reply may be called from a worker thread, hence the hop to the main loop.
        if (automation_ && run_automation_command(name, args, events_, reply)) return;
        registry_.invoke(name, args, reply);
    });
}

}  // namespace vorlane::shell
