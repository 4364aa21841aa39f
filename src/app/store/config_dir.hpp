// Where the local store keeps its files: settings, manifests and default recording folders.
#pragma once

#include <filesystem>

namespace vorlane {

// The user's configuration folder joined with "Vorlane": `$XDG_CONFIG_HOME` when it is an
// absolute path, otherwise the home folder's ".config"; "./Vorlane" when neither is known.
// Read at every call, so a changed environment takes effect at once.
std::filesystem::path config_dir();

}  // namespace vorlane
