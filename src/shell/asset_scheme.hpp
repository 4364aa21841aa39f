// The `vorlane` URI scheme: the interface's files, packed into the executable, served as the
// origin vorlane://app.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vorlane::shell {

inline constexpr std::string_view kScheme = "vorlane";
inline constexpr std::string_view kAppOrigin = "vorlane://app";

struct AssetAnswer {
    int status = 200;  // 200 or 404
    std::string mime_type;
    std::string body;
};

// The answer for one path of the app's origin. A packed file is served as it is; any other
// path is a client-side route and gets the page shell, so a reload on /projects/x/session
// works, except paths that name a file (an extension, or under /assets/ or /fonts/), which
// get 404 rather than a page where a script or font was expected.
AssetAnswer answer_asset(std::string_view path);

// Registers the scheme on `context` as a secure, CORS-enabled origin served from the pack.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace vorlane::shell
