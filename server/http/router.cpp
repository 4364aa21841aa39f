/*
 * Matches requests against routes in the order they were added. Paths are split into raw segments
 * and compared one by one, with "{}" accepting any non-empty segment. Only the winning route's
 * captured segments are percent-decoded.
 */
#include "server/http/router.hpp"

namespace vorlane::server {
namespace {

// One leading slash is dropped and every other slash splits, so "" and "/" give [""], and "/a/"
// gives ["a", ""]; a trailing slash therefore never fits "/a".
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether `path` fits `pattern`; the parameter segments (raw) go to `params`.
bool fits(std::string_view pattern, std::string_view path, std::vector<std::string_view>& params) {
    auto want = segments(pattern);
    auto have = segments(path);
    if (want.size() != have.size()) return false;
    params.clear();
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "{}") {
            // An empty segment, as in "/projects//tracks", is not accepted as a parameter.
            if (have[i].empty()) return false;
            params.push_back(have[i]);
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the '%'. For "%4", i + 2 equals the size, so
        // decoding fails.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

void Router::add(Route route) { routes_.push_back(std::move(route)); }

Router::Match Router::match(Request& request) const {
    std::vector<std::string_view> raw;
    int status = 404;
    for (const auto& route : routes_) {
        if (!fits(route.pattern, request.path, raw)) continue;
        // A path that fits under another method records 405 but keeps scanning, so a later route
        // with the right method still wins. If none does, 405 is reported.
        if (route.method != request.method) {
            status = 405;
            continue;
        }
        request.params.clear();
        for (auto part : raw) {
            auto decoded = percent_decode(part);
            // One bad escape in the winning route ends matching with 400 instead of trying later
            // routes.
            if (!decoded) return {nullptr, 400};
            request.params.push_back(std::move(*decoded));
        }
        return {&route, 200};
    }
    return {nullptr, status};
}

bool Router::knows_path(std::string_view path) const {
    std::vector<std::string_view> raw;
    for (const auto& route : routes_) {
        if (fits(route.pattern, path, raw)) return true;
    }
    return false;
}

}  // namespace vorlane::server
