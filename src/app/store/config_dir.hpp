// Where the user's store lives unless told otherwise: settings, manifests and default recording folders.
#pragma once

#include <filesystem>

namespace vorlane {

// The user's configuration folder joined with "Vorlane": `$XDG_CONFIG_HOME` when it is an
// absolute path, otherwise the home folder's ".config"; "./Vorlane" when neither is known.
// Read from the environment at each call; whoever makes the default `Store` calls it once.
std::filesystem::path config_dir();

}  // namespace vorlane
