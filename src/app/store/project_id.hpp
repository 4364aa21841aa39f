// A project identifier that is safe to use as a file name in the store's folders.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vorlane {

// Project identifiers come from the server and name the manifest file and the default
// recording folder. Only a single plain file-name component is accepted, so no identifier
// can address a file outside those folders.
class ProjectId {
public:
    // Refuses an empty identifier, ".", ".." and "settings", and any containing "/" or a NUL character,
    // with "invalid project_id: {}" naming the fault.
    static std::expected<ProjectId, std::string> parse(std::string_view text);

    const std::string& text() const { return text_; }

private:
    explicit ProjectId(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace vorlane
