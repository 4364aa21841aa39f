// The native dialogs of the window. Commands call them from their own threads; each dialog is
// shown on the main loop and the calling thread waits for the user's answer.
#pragma once

#include <filesystem>

#include "app/core/desktop.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vorlane::shell {

class GtkDesktop final : public Desktop {
public:
    explicit GtkDesktop(GtkWindow* parent) : parent_(parent) {}
    std::optional<std::string> pick_file(const FileFilter& filter) override;
    std::optional<std::string> pick_folder(const std::string& title) override;
    std::optional<std::string> save_file(const std::string& proposed_name) override;

private:
    GtkWindow* parent_;
};

// Under automation nobody can click a dialog: each one answers with what the file named by
// VORLANE_AUTOMATION_DIALOG_ANSWERS holds at that moment (trimmed), or is cancelled when the
// file is missing or empty.
class AutomationDesktop final : public Desktop {
public:
    explicit AutomationDesktop(std::filesystem::path answers) : answers_(std::move(answers)) {}
    std::optional<std::string> pick_file(const FileFilter&) override { return answer(); }
    std::optional<std::string> pick_folder(const std::string&) override { return answer(); }
    std::optional<std::string> save_file(const std::string&) override { return answer(); }
    std::optional<std::string> answer() const;

private:
    std::filesystem::path answers_;
};

}  // namespace vorlane::shell
