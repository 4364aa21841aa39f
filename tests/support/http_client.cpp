/*
 * Implements the test client over an httplib client held in Impl. send turns a path or a
 * same-server absolute address into a request and copies the reply with lower-cased header names;
 * a transport failure leaves status 0 and its reason in error. api adds the bearer token and the
 * JSON content type, and each verb helper goes through it. sign_up and sign_in post to the auth
 * endpoints, pass the password and the returned token to remember_secret, and fail the test
 * through gtest expectations on any status but 200.
 */
#include "support/http_client.hpp"

#include "support/server_process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <csignal>

namespace vorlane::test {

HttpJson HttpReply::json() const {
    // With exceptions off, a bad body parses to a discarded value instead of throwing, so the
    // expectation fails the test and the caller still gets a value back.
    auto parsed = HttpJson::parse(body, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON (status " << status << "): " << body;
    return parsed;
}

std::string HttpReply::header(const std::string& lower_name) const {
    auto found = headers.find(lower_name);
    // send stored every name in lower case, so a mixed-case name here never matches and yields "".
    return found == headers.end() ? std::string() : found->second;
}

struct HttpClient::Impl {
    explicit Impl(const std::string& base) : client(base) {
        // A server may close a connection while a body is still being written to it; the
        // test sees the write fail rather than dying of SIGPIPE.
        static const bool pipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
        static_cast<void>(pipe_ignored);
        // Off so that targets, presigned query strings included, reach the server byte for byte as
        // given.
        client.set_url_encode(false);
        client.set_read_timeout(120, 0);
        client.set_write_timeout(120, 0);
        // One connection is reused across calls instead of opening one per request.
        client.set_keep_alive(true);
    }
    httplib::Client client;
};

// Impl reads base_, which is already set because it is declared first; the moved-from parameter
// would be empty by then.
HttpClient::HttpClient(std::string base) : base_(std::move(base)), impl_(std::make_unique<Impl>(base_)) {}
HttpClient::~HttpClient() = default;

HttpReply HttpClient::send(const std::string& method, const std::string& target, const std::string& body,
                           const Headers& headers) {
    httplib::Request request;
    request.method = method;
    request.path = target.starts_with(base_) ? target.substr(base_.size()) : target;
    for (const auto& [name, value] : headers) request.headers.emplace(name, value);
    request.body = body;
    // api has already added its JSON type, so this default applies only to raw send calls with a
    // body.
    if (!body.empty() && !request.has_header("Content-Type")) request.headers.emplace("Content-Type", "application/octet-stream");
    auto result = impl_->client.send(request);
    HttpReply reply;
    // No response at all, such as a refused connection or a timeout, gives status 0 and the reason
    // text.
    if (!result) {
        reply.error = httplib::to_string(result.error());
        return reply;
    }
    reply.status = result->status;
    reply.body = result->body;
    for (const auto& [name, value] : result->headers) {
        std::string lower = name;
        // If a name repeats, the map keeps the last value seen.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        reply.headers[lower] = value;
    }
    return reply;
}

HttpReply HttpClient::api(const std::string& method, const std::string& path, const HttpJson* body,
                          const std::string& token) {
    Headers headers;
    // An empty token sends no Authorization header at all.
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    // Without a body nothing is sent, so send adds no Content-Type either.
    return send(method, path, body ? body->dump() : std::string(), headers);
}

HttpReply HttpClient::get(const std::string& path, const std::string& token) { return api("GET", path, nullptr, token); }
HttpReply HttpClient::del(const std::string& path, const std::string& token) { return api("DELETE", path, nullptr, token); }
HttpReply HttpClient::post(const std::string& path, const HttpJson& body, const std::string& token) {
    return api("POST", path, &body, token);
}
HttpReply HttpClient::put(const std::string& path, const HttpJson& body, const std::string& token) {
    return api("PUT", path, &body, token);
}
HttpReply HttpClient::patch(const std::string& path, const HttpJson& body, const std::string& token) {
    return api("PATCH", path, &body, token);
}

std::string HttpClient::sign_up(const std::string& email, const std::string& password, const std::string& display_name) {
    remember_secret(password);
    auto reply = post("/auth/signup", {{"email", email}, {"password", password}, {"data", {{"display_name", display_name}}}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return sign_in(email, password);
}

std::string HttpClient::sign_in(const std::string& email, const std::string& password) {
    remember_secret(password);
    auto reply = post("/auth/token?grant_type=password", {{"email", email}, {"password", password}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    // json() is only called on a 200, so an error body does not add a second failure; a reply
    // without access_token gives "".
    std::string token = reply.status == 200 ? reply.json().value("access_token", "") : "";
    if (!token.empty()) remember_secret(token);
    return token;
}

}  // namespace vorlane::test
