#include "shell/origins.hpp"

#include "shell/asset_scheme.hpp"

namespace vorlane::shell {
namespace {

// True when `uri` is `origin` itself or continues with a path, query or fragment.
bool within(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

bool Origins::is_own(std::string_view uri) const {
    return within(uri, kAppOrigin) || (development && within(uri, kDevServerOrigin));
}

std::string origin_for_log(std::string_view uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) {
        auto colon = uri.find(':');
        return colon == std::string_view::npos ? "?" : std::string(uri.substr(0, colon + 1));
    }
    auto authority = uri.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // user:password@host keeps only the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(uri.substr(0, scheme_end + 3)) + std::string(authority);
}

}  // namespace vorlane::shell
