// Values handed to the page as script text. JSON is almost a subset of JavaScript: these
// make it exactly one, whatever a payload holds.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json/json.hpp"

namespace vorlane::shell {

// `value` as a JavaScript literal: JSON with every character outside ASCII escaped (so
// U+2028 and U+2029 cannot end a line inside a string) and "</" written "<\/" (so the text
// cannot close a script element wherever it is embedded). Invalid UTF-8 becomes U+FFFD.
std::string script_literal(const Json& value);

// The script that hands a batch of events, each a [name, payload literal] pair in emission
// order, to the page's event entry point (when the page has one).
std::string event_batch_script(const std::vector<std::string>& events);

// One event of a batch: `[name, payload]` as script text.
std::string event_literal(std::string_view name, const Json& payload);

}  // namespace vorlane::shell
