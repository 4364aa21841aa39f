// Native dialogs. The window implements them with GTK; headless runs answer "cancelled".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlane {

struct FileFilter {
    std::string name;                     // "WAV Audio"
    std::vector<std::string> extensions;  // without the dot: "wav"
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // Each answers the chosen path, or nothing when the user cancels.
    virtual std::optional<std::string> pick_file(const FileFilter& filter) = 0;
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
    virtual std::optional<std::string> save_file(const std::string& proposed_name) = 0;
};

// For the command-line session and tests: there is nobody to ask, so every dialog is cancelled.
class HeadlessDesktop final : public Desktop {
public:
    std::optional<std::string> pick_file(const FileFilter&) override { return std::nullopt; }
    std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
    std::optional<std::string> save_file(const std::string&) override { return std::nullopt; }
};

}  // namespace vorlane
