/*
 * Shows GTK native file dialogs for commands that run on worker threads. ask() queues the dialog
 * onto the main loop and blocks the calling thread on a future until the dialog's response sets
 * the matching promise. The three GtkDesktop methods differ only in the action, title, button,
 * filter and proposed name they pass in. AutomationDesktop instead reads its answer from a file
 * each time it is asked.
 */
#include "shell/gtk_desktop.hpp"

#include <gtk/gtk.h>

#include <fstream>
#include <future>
#include <iterator>

#include "base/utf8_text.hpp"
#include "shell/main_thread.hpp"

namespace vorlane::shell {
namespace {

// "*.wav" for either case of the extension, as files come from every kind of system.
std::string any_case_pattern(const std::string& extension) {
    // Example: "wav" gives "*.[wW][aA][vV]"; a character with no case stays single, so "mp3" gives
    // "*.[mM][pP]3".
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += {'[', lower, upper, ']'};
        }
    }
    return pattern;
}

struct DialogRequest {
    GtkFileChooserAction action;
    std::string title;
    std::string accept;
    std::optional<FileFilter> filter;
    std::string proposed_name;
};

// Shows the dialog on the main loop and waits here for its answer.
std::optional<std::string> ask(GtkWindow* parent, DialogRequest request) {
    std::promise<std::optional<std::string>> answer;
    auto future = answer.get_future();
    // Capturing request and answer by reference holds because this thread waits on the future
    // until the response handler has run, long after the lambda itself.
    on_main_thread([parent, &request, &answer] {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent, request.action,
                                                                   request.accept.c_str(), "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (request.filter) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter->name.c_str());
            for (const auto& extension : request.filter->extensions) {
                gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
        if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
        }
        // The promise moves to the heap, where the response handler owns it; the future taken
        // above stays bound to it.
        auto* pending = new std::promise<std::optional<std::string>>(std::move(answer));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                             auto* promise = static_cast<std::promise<std::optional<std::string>>*>(data);
                             std::optional<std::string> chosen;
                             // Cancel, closing the dialog and any other response give an empty
                             // optional, as does an accept with no filename.
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                     chosen = path;
                                     g_free(path);
                                 }
                             }
                             promise->set_value(std::move(chosen));
                             delete promise;
                             // Drops the dialog made by gtk_file_chooser_native_new, which nothing
                             // else unreferences.
                             g_object_unref(d);
                         }),
                         pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return future.get();
}

}  // namespace

std::optional<std::string> GtkDesktop::pick_file(const FileFilter& filter) {
    return ask(parent_, {GTK_FILE_CHOOSER_ACTION_OPEN, "Open Audio File", "_Open", filter, {}});
}

std::optional<std::string> GtkDesktop::pick_folder(const std::string& title) {
    return ask(parent_, {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "_Choose", std::nullopt, {}});
}

std::optional<std::string> GtkDesktop::save_file(const std::string& proposed_name) {
    return ask(parent_, {GTK_FILE_CHOOSER_ACTION_SAVE, "Save Take", "_Save", std::nullopt, proposed_name});
}

std::optional<std::string> AutomationDesktop::answer() const {
    std::ifstream in(answers_);
    // A missing file reads as empty text, so the dialog counts as cancelled.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string chosen(trimmed(text));
    if (chosen.empty()) return std::nullopt;
    return chosen;
}

}  // namespace vorlane::shell
