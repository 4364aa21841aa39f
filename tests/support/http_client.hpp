// A plain HTTP client for tests that talk to a project server the way its clients do.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorlane::test {

using HttpJson = nlohmann::ordered_json;

struct HttpReply {
    int status = 0;  // 0: no answer (see `error`)
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string error;

    // The body parsed; a body that is not JSON fails the test.
    HttpJson json() const;
    // The header's value, or "" when absent.
    std::string header(const std::string& lower_name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
public:
    // `base`: "http://127.0.0.1:{port}"
    explicit HttpClient(std::string base);
    ~HttpClient();

    // `target` is a path ("/projects") or an absolute address on the same server (a
    // presigned one). Sent exactly as given: no escaping is added.
    HttpReply send(const std::string& method, const std::string& target, const std::string& body = {},
                   const Headers& headers = {});

    // API calls: JSON bodies, the bearer token when one is given.
    HttpReply get(const std::string& path, const std::string& token = {});
    HttpReply del(const std::string& path, const std::string& token = {});
    HttpReply post(const std::string& path, const HttpJson& body, const std::string& token = {});
    HttpReply put(const std::string& path, const HttpJson& body, const std::string& token = {});
    HttpReply patch(const std::string& path, const HttpJson& body, const std::string& token = {});

    // Signs a new account up and in; the password and token are remembered as secrets.
    std::string sign_up(const std::string& email, const std::string& password = "correct horse battery",
                        const std::string& display_name = "Tester");
    std::string sign_in(const std::string& email, const std::string& password);

private:
    HttpReply api(const std::string& method, const std::string& path, const HttpJson* body, const std::string& token);

    std::string base_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlane::test
