// Which pages are the application's own. The bridge answers only these, and the window
// navigates only among them.
#pragma once

#include <string>
#include <string_view>

namespace vorlane::shell {

// Where a development build loads the interface from: the interface's dev server.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:5173";

struct Origins {
    bool development = false;  // the dev server's pages are own pages too

    // True for a URI of vorlane://app (or of the dev server in a development build). The
    // origin is compared whole, so neither vorlane://app.evil nor vorlane://app@evil passes.
    bool is_own(std::string_view uri) const;
};

// The scheme and host of `uri`, for log lines that must not carry a path or query (they can
// hold tokens); "?" when it does not parse.
std::string origin_for_log(std::string_view uri);

}  // namespace vorlane::shell
