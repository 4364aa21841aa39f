// Maps a method and a path to a handler. Patterns are literal segments and "{}" for one
// parameter segment, e.g. "/projects/{}/tracks/{}/takes".
#pragma once

#include "server/http/message.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::server {

using Handler = std::function<Response(Request&)>;
// Runs on the header alone, before the body is read: refuses what must not be read at all
// (an upload with a bad signature, too large, or for a full disk) and sets the body limit.
using Precheck = std::function<std::optional<Response>(Request&, uint64_t& body_limit)>;

struct Route {
    std::string method{};
    std::string pattern{};
    Handler handler{};
    // Bodies larger than this are answered 413 without being read.
    uint64_t body_limit = 1 << 20;
    // The body is written to a temporary file (`Request::body_file`) instead of memory.
    bool body_to_file = false;
    // The path holds a secret (an invitation token): log lines show the pattern instead.
    bool secret_path = false;
    Precheck precheck{};
};

class Router {
public:
    void add(Route route);

    struct Match {
        const Route* route = nullptr;
        int status = 404;  // 404 unknown path, 405 known path other method, 400 bad escape
    };
    // Fills `request.params` when a route matches.
    Match match(Request& request) const;
    // Whether any route answers this path (for CORS preflights).
    bool knows_path(std::string_view path) const;

private:
    std::vector<Route> routes_;
};

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace vorlane::server
