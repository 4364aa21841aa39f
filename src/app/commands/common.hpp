// Small helpers shared by the command modules.
#pragma once

#include <string_view>

#include "app/core/command_registry.hpp"

namespace vorlane {

namespace arg {
extern const ArgType session_view_state;  // SessionViewState
}  // namespace arg

}  // namespace vorlane
