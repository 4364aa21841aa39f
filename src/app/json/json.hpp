#pragma once

#include <nlohmann/json.hpp>

namespace vorlane {

// Member order is part of every file and result format, so objects keep insertion order.
using Json = nlohmann::ordered_json;

}  // namespace vorlane
