// An HTTP proxy in front of a project server that misbehaves on request: answers chosen
// requests with a status of its choice, cuts a response off halfway, or never answers. Start
// it first, give the server its address as `--public-url` (so storage addresses lead through
// it too), then tell it where the server is.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vorlane::test {

struct Fault {
    std::string method;       // "GET", "PUT", ...
    std::string path_prefix;  // matched against the start of the request's path
    int times = 1;            // how many matching requests it hits
    // What the hit requests get: a status and body of the proxy's own, or (status 0) the
    // server's answer cut off after half its body, or nothing at all (`stall`).
    int status = 0;
    std::string body;
    bool stall = false;
};

class FaultProxy {
public:
    FaultProxy();
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // "http://127.0.0.1:{port}"
    std::string url() const;
    void set_upstream(const std::string& url);
    void inject(Fault fault);
    // "METHOD path" of every request, with its Range header when it had one.
    std::vector<std::string> seen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlane::test
