// The window's dialogs through GTK on a display of the test's own: a command's thread waits
// while the main loop shows the dialog, and gets the user's choice or nothing on cancel.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "e2e/xvfb.hpp"
#include "shell/gtk_desktop.hpp"
#include "support/files.hpp"

namespace vorlane::shell {
namespace {

using namespace std::chrono_literals;

class GtkDialogs : public testing::Test {
protected:
    // GTK connects to one display per process and exits when it goes, so the display lives
    // as long as the test process (it dies with it).
    static void SetUpTestSuite() {
        static test::TempDir logs;
        display_ = e2e::Xvfb::start(logs / "xvfb.log").value_or(nullptr).release();  // kept to the end
        if (display_ == nullptr) return;
        setenv("DISPLAY", display_->display().c_str(), 1);
        setenv("GTK_USE_PORTAL", "0", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus here for dconf
        gtk_ready_ = gtk_init_check(nullptr, nullptr);
    }
    void SetUp() override {
        if (display_ == nullptr) GTEST_SKIP() << "no Xvfb on this machine";
        ASSERT_TRUE(gtk_ready_);
        parent_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    }
    void TearDown() override {
        if (parent_ != nullptr) gtk_widget_destroy(GTK_WIDGET(parent_));
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Runs the main loop until a file chooser shows, as the user would see it.
    GtkFileChooserDialog* shown_dialog() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            GList* windows = gtk_window_list_toplevels();
            GtkFileChooserDialog* found = nullptr;
            for (GList* w = windows; w != nullptr; w = w->next) {
                if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
                    found = GTK_FILE_CHOOSER_DIALOG(w->data);
                }
            }
            g_list_free(windows);
            if (found != nullptr) return found;
            g_usleep(2000);
        }
        return nullptr;
    }

    void pump(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
    }

    template <typename T>
    T answer_of(std::future<T>& answer) {
        while (answer.wait_for(1ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
        return answer.get();
    }

    static inline e2e::Xvfb* display_ = nullptr;
    static inline bool gtk_ready_ = false;
    test::TempDir scratch_;
    GtkWindow* parent_ = nullptr;
};

TEST_F(GtkDialogs, SaveProposesTheNameAndAnswersTheChosenPath) {
    GtkDesktop desktop(parent_);
    auto answer = std::async(std::launch::async, [&] { return desktop.save_file("Song_03_Vox.wav"); });
    GtkFileChooserDialog* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    char* proposed = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    EXPECT_STREQ(proposed, "Song_03_Vox.wav");
    g_free(proposed);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), parent_);
    // The user goes to a folder and keeps the proposed name.
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), scratch_.path().c_str()));
    pump(300ms);  // the folder loads before the chooser accepts a name in it
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    const auto chosen = scratch_ / "Song_03_Vox.wav";
    EXPECT_EQ(answer_of(answer), chosen.string());
}

TEST_F(GtkDialogs, FolderPickerShowsItsTitleAndCancelAnswersNothing) {
    GtkDesktop desktop(parent_);
    auto answer = std::async(std::launch::async, [&] { return desktop.pick_folder("Choose Project Root Directory"); });
    GtkFileChooserDialog* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose Project Root Directory");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(answer_of(answer), std::nullopt);
}

TEST_F(GtkDialogs, AudioFilesAreFilteredByExtensionInEitherCase) {
    GtkDesktop desktop(parent_);
    auto answer = std::async(std::launch::async, [&] { return desktop.pick_file({"WAV Audio", {"wav"}}); });
    GtkFileChooserDialog* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "WAV Audio");
    for (const auto& [name, shown] : {std::pair{"take.wav", true}, {"TAKE.WAV", true}, {"Take.Wav", true},
                                      {"take.mp3", false}, {"wav", false}, {"take.wav.txt", false}}) {
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(answer_of(answer), std::nullopt);
}

}  // namespace
}  // namespace vorlane::shell
