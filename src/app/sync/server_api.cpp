/*
 * Sends the project server's requests and the storage transfers through one HTTP client, and reads
 * the JSON answers into plain structs. Server requests are built by api_request, which adds the
 * bearer token. They are sent through call when the caller wants an ApiFailure, or straight
 * through http_ when it wants a worded string. Their bodies are then read with the field readers
 * in the anonymous namespace. Failures are kept apart by kind: the transport failed, the answer
 * was not ok, or the answer did not parse. Transfers to and from storage addresses go without the
 * token.
 */
#include "app/sync/server_api.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/log.hpp"
#include "base/percent_encoding.hpp"

namespace vorlane {
namespace {

using net::quote_body;
using net::status_text;

// Field readers that say what is wrong the way a reader of the answer needs it.
std::expected<std::string, std::string> required_text(const Json& object, const char* name) {
    // An absent field and a field that is not a string get different messages; a null value counts
    // as the wrong type here, unlike in optional_text.
    auto found = object.find(name);
    if (found == object.end()) return std::unexpected(fmt::format("missing field `{}`", name));
    if (!found->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", name));
    return found->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* name) {
    auto found = object.find(name);
    // Absent and null both mean no value; only a present, non-null value that is not a string is
    // an error.
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", name));
    return found->get<std::string>();
}

std::expected<std::optional<int64_t>, std::string> optional_integer(const Json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    // Accepts any JSON integer that fits int64_t: a signed one always, an unsigned one only up to
    // INT64_MAX, so 9223372036854775808 is refused rather than wrapped negative. A float such as
    // 1.5 is refused.
    if (found->is_number_integer() && !(found->is_number_unsigned() && found->get<uint64_t>() > INT64_MAX)) {
        return found->get<int64_t>();
    }
    return std::unexpected(fmt::format("invalid type for `{}`: expected a 64-bit integer", name));
}

std::expected<Json, std::string> parse_object(const std::string& body) {
    // Parses without exceptions: the `false` makes bad input give a discarded value, which the
    // next line turns into an error quoting at most the first 200 characters of the body.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(fmt::format("not JSON: {}", quote_body(body.substr(0, 200))));
    if (!parsed.is_object()) return std::unexpected("expected a JSON object");
    return parsed;
}

std::expected<RemoteTake, std::string> parse_remote_take(const Json& item) {
    if (!item.is_object()) return std::unexpected("expected a JSON object for each take");
    RemoteTake take;
    auto text = [&](const char* name, std::string& out) -> std::expected<void, std::string> {
        auto value = required_text(item, name);
        if (!value) return std::unexpected(value.error());
        out = std::move(*value);
        return {};
    };
    // All five text fields are required; the first one missing or not a string ends the parse with
    // its own message, and later fields are not looked at.
    for (auto [name, out] : {std::pair{"id", &take.id}, std::pair{"track_id", &take.track_id},
                             std::pair{"wav_key", &take.wav_key}, std::pair{"upload_status", &take.upload_status},
                             std::pair{"recorded_at", &take.recorded_at}}) {
        if (auto read = text(name, *out); !read) return std::unexpected(read.error());
    }
    auto opus = optional_text(item, "opus_key");
    if (!opus) return std::unexpected(opus.error());
    take.opus_key = *opus;
    // duration_ms goes through the optional reader for its type check, but absent or null is still
    // an error here because the field is required.
    auto duration = optional_integer(item, "duration_ms");
    if (!duration) return std::unexpected(duration.error());
    if (!*duration) return std::unexpected("missing field `duration_ms`");
    take.duration_ms = **duration;
    auto rate = item.find("sample_rate");
    if (rate == item.end()) return std::unexpected("missing field `sample_rate`");
    // A parsed non-negative integer is held as unsigned, so a negative rate, a float, or any value
    // above 4294967295 fails this check.
    if (!rate->is_number_unsigned() || rate->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        return std::unexpected("invalid type for `sample_rate`: expected a 32-bit unsigned integer");
    }
    take.sample_rate = rate->get<uint32_t>();
    // start_frame may be absent or null; its sign is not checked here.
    auto start = optional_integer(item, "start_frame");
    if (!start) return std::unexpected(start.error());
    take.start_frame = *start;
    return take;
}

}  // namespace

// Parses the body as an object and requires the take id and both upload addresses as strings; the
// first failure is returned.
std::expected<RegisterTakeResponse, std::string> parse_register_take_response(const std::string& body) {
    auto object = parse_object(body);
    if (!object) return std::unexpected(object.error());
    RegisterTakeResponse response;
    for (auto [name, out] : {std::pair{"take_id", &response.take_id},
                             std::pair{"opus_upload_url", &response.opus_upload_url},
                             std::pair{"flac_upload_url", &response.flac_upload_url}}) {
        auto value = required_text(*object, name);
        if (!value) return std::unexpected(value.error());
        *out = std::move(*value);
    }
    return response;
}

// One bad take fails the whole list, so a caller never gets part of a list; an empty array gives
// an empty vector.
std::expected<std::vector<RemoteTake>, std::string> parse_remote_takes(const std::string& body) {
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(fmt::format("not JSON: {}", quote_body(body.substr(0, 200))));
    if (!parsed.is_array()) return std::unexpected("expected a JSON array of takes");
    std::vector<RemoteTake> takes;
    for (const auto& item : parsed) {
        auto take = parse_remote_take(item);
        if (!take) return std::unexpected(take.error());
        takes.push_back(std::move(*take));
    }
    return takes;
}

// The limits go to the HTTP client, which every method of this object shares.
ServerApi::ServerApi(std::string api_url, std::string auth_token, net::HttpClient::Limits limits)
    : api_url_(std::move(api_url)), auth_token_(std::move(auth_token)), http_(limits) {}

// Only the identifiers are percent-encoded, so an id holding a slash cannot add path segments;
// api_url_ goes in exactly as given.
std::string ServerApi::takes_address(const std::string& project_id, const std::string& track_id) const {
    return fmt::format("{}/projects/{}/tracks/{}/takes", api_url_, percent_encode(project_id),
                       percent_encode(track_id));
}

// Every server request carries the bearer token; content type and both body fields start empty for
// the caller to fill.
net::Request ServerApi::api_request(std::string method, std::string address) const {
    return net::Request{.method = std::move(method), .url = std::move(address), .bearer_token = auth_token_,
                        .content_type = {}, .body = {}, .body_file = {}};
}

// A transport error becomes Kind::Transport with status 0; an answer that is not ok becomes
// Kind::Status with its status and its quoted body as the detail.
std::expected<net::Response, ApiFailure> ServerApi::call(const net::Request& request) {
    auto response = http_.send(request);
    if (!response) return std::unexpected(ApiFailure{ApiFailure::Kind::Transport, response.error(), 0});
    if (!response->ok()) {
        return std::unexpected(ApiFailure{ApiFailure::Kind::Status, quote_body(response->body), response->status});
    }
    return std::move(*response);
}

std::expected<RegisterTakeResponse, ApiFailure> ServerApi::register_take(const std::string& project_id,
                                                                         const std::string& track_id, const Json& body) {
    auto request = api_request("POST", takes_address(project_id, track_id));
    request.content_type = "application/json";
    request.body = body.dump();
    auto response = call(request);
    if (!response) return std::unexpected(response.error());
    auto parsed = parse_register_take_response(response->body);
    // A parse failure keeps the status of the answer that was otherwise accepted.
    if (!parsed) return std::unexpected(ApiFailure{ApiFailure::Kind::Parse, parsed.error(), response->status});
    return std::move(*parsed);
}

std::expected<void, std::string> ServerApi::update_take_status(const std::string& take_id, const std::string& status) {
    auto request = api_request("PATCH", fmt::format("{}/takes/{}/status", api_url_, percent_encode(take_id)));
    request.content_type = "application/json";
    request.body = Json{{"status", status}}.dump();
    // Sent through http_ rather than call, so both errors are plain strings that name the status
    // that was being set.
    auto response = http_.send(request);
    if (!response) return std::unexpected(fmt::format("{} status update failed: {}", status, response.error()));
    if (!response->ok()) return std::unexpected(fmt::format("{} status update returned {}", status, status_text(response->status)));
    return {};
}

std::expected<void, std::string> ServerApi::upload_to_s3(const std::filesystem::path& file, const std::string& url,
                                                         const std::string& content_type, const net::ProgressFn& progress) {
    std::error_code ec;
    // The size is read first, both for the log line and so that a missing file fails before any
    // request is made.
    uint64_t size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(fmt::format("failed to read {}: {}", file.string(), ec.message()));
    log("[upload] uploading {} ({} bytes)", file.string(), size);
    // A storage address carries its own permission: no token goes with it.
    net::Request request{.method = "PUT", .url = url, .bearer_token = {}, .content_type = content_type, .body = {},
                         .body_file = file};
    auto response = http_.send(request, progress);
    if (!response) {
        // A read error from the client, starting "failed to read ", passes through unwrapped so it
        // reads like this method's own read error; any other transport error gets the "upload
        // failed: " prefix.
        if (response.error().starts_with("failed to read ")) return std::unexpected(response.error());
        return std::unexpected(fmt::format("upload failed: {}", response.error()));
    }
    // The storage answer's body is not quoted here; only the status text is reported.
    if (!response->ok()) return std::unexpected(fmt::format("S3 upload returned {}", status_text(response->status)));
    return {};
}

std::expected<std::vector<RemoteTake>, ApiFailure> ServerApi::list_track_takes(const std::string& project_id,
                                                                               const std::string& track_id) {
    // A status failure passes through with its kind intact, so callers can treat a refused track
    // apart from a dead connection.
    auto response = call(api_request("GET", takes_address(project_id, track_id)));
    if (!response) return std::unexpected(response.error());
    auto parsed = parse_remote_takes(response->body);
    if (!parsed) return std::unexpected(ApiFailure{ApiFailure::Kind::Parse, parsed.error(), response->status});
    return std::move(*parsed);
}

std::expected<std::string, std::string> ServerApi::get_opus_download_url(const std::string& take_id) {
    auto response = call(api_request("GET", fmt::format("{}/takes/{}/download-url?format=opus", api_url_,
                                                        percent_encode(take_id))));
    // Errors are worded by kind: a transport error keeps the client's message, and any other
    // failure names the status and quotes the body.
    if (!response) {
        const auto& failure = response.error();
        if (failure.kind == ApiFailure::Kind::Transport) return std::unexpected(fmt::format("get download URL: {}", failure.detail));
        return std::unexpected(fmt::format("download URL request failed ({}): {}", status_text(failure.status), failure.detail));
    }
    auto object = parse_object(response->body);
    // Both a body that is not a JSON object and a missing or mistyped download_url share the
    // "parse download URL: " prefix.
    if (!object) return std::unexpected(fmt::format("parse download URL: {}", object.error()));
    auto url = required_text(*object, "download_url");
    if (!url) return std::unexpected(fmt::format("parse download URL: {}", url.error()));
    return std::move(*url);
}

std::expected<std::string, std::string> ServerApi::fetch_download_url(const std::string& take_id, const std::string& format) {
    // The format is percent-encoded as well as the id because it goes into the query string.
    auto response = http_.send(api_request("GET", fmt::format("{}/takes/{}/download-url?format={}", api_url_,
                                                              percent_encode(take_id), percent_encode(format))));
    if (!response) return std::unexpected(fmt::format("fetch download url: {}", response.error()));
    // Unlike get_opus_download_url, an answer that is not ok reports only its status text, not the
    // body.
    if (!response->ok()) return std::unexpected(fmt::format("API returned {}", status_text(response->status)));
    auto object = parse_object(response->body);
    if (!object) return std::unexpected(fmt::format("parse download url: {}", object.error()));
    auto url = required_text(*object, "download_url");
    if (!url) return std::unexpected(fmt::format("parse download url: {}", url.error()));
    return std::move(*url);
}

}  // namespace vorlane
