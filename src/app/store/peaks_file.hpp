// A take's overview peaks in a file of their own beside the manifest. The name is a hash of the
// content, so a save writes only peaks it has not written before and a damaged file is known.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/store/manifest_format.hpp"

namespace vorlane {

// "{16 hexadecimal digits}.peaks" for the take's peaks, left and right peaks.
std::string peaks_file_name(const LocalTake& take);

// Whether `name` is a name `peaks_file_name` gives: nothing else is opened from a manifest.
bool is_peaks_file_name(std::string_view name);

// Writes the take's peaks under `dir` / `name` unless that file is there; the file and its
// folder entry are on the disk when this returns.
std::expected<void, std::error_code> write_peaks_file(const std::filesystem::path& dir, const std::string& name,
                                                      const LocalTake& take);

// Reads `dir` / `name` into the take's peaks. Errors: the system's text, or "damaged" when
// the content does not match its name.
std::expected<void, std::string> read_peaks_file(const std::filesystem::path& dir, const std::string& name,
                                                 LocalTake& take);

}  // namespace vorlane
