// Taking a take's file from the server to a place the user chooses.
#pragma once

#include <expected>
#include <string>

#include "app/core/desktop.hpp"

namespace vorlane {

// Asks for a destination (proposing `default_name`) and stores the server's "opus" or "flac"
// file of the take there unchanged. The file is written beside the destination first and
// takes its place only once whole and not empty, so a failed download never harms a file
// that was there.
std::expected<std::string, std::string> save_file_from_url(Desktop& desktop, const std::string& api_url,
                                                           const std::string& take_id, const std::string& format,
                                                           const std::string& auth_token,
                                                           const std::string& default_name);

}  // namespace vorlane
