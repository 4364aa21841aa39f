#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/json/json.hpp"

namespace vorlane {

// A 32-bit float as JSON in its shortest form (0.3f is written 0.3, not 0.30000001192092896).
inline Json f32_json(float value) { return Json(std::stod(fmt::format("{}", value))); }

inline Json f32_array_json(const std::vector<float>& values) {
    Json out = Json::array();
    for (float v : values) out.push_back(f32_json(v));
    return out;
}

}  // namespace vorlane
