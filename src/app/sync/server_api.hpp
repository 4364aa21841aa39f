// Every request the native side makes of the project server and of the storage behind its
// presigned addresses. Each call site owns one `ServerApi` (and its connection) for the
// length of one command; nothing is kept between commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/json/json.hpp"
#include "net/http_client.hpp"

namespace vorlane {

struct RegisterTakeResponse {
    std::string take_id;
    std::string opus_upload_url;
    std::string flac_upload_url;
};

struct RemoteTake {
    std::string id;
    std::string track_id;
    std::string wav_key;
    std::optional<std::string> opus_key;
    int64_t duration_ms = 0;
    uint32_t sample_rate = 0;
    std::optional<int64_t> start_frame;
    std::string upload_status;
    std::string recorded_at;
};

// Why an API request failed, for the caller to put in its own words.
struct ApiFailure {
    enum class Kind { Transport, Status, Parse };
    Kind kind;
    std::string detail;  // the transport's or the parser's description; for Status, the quoted body
    long status = 0;     // for Status
};

std::expected<RegisterTakeResponse, std::string> parse_register_take_response(const std::string& body);
std::expected<std::vector<RemoteTake>, std::string> parse_remote_takes(const std::string& body);

class ServerApi {
public:
    // `api_url` is used verbatim as the prefix of every address.
    ServerApi(std::string api_url, std::string auth_token, net::HttpClient::Limits limits = {});

    // "{apiUrl}/projects/{project}/tracks/{track}/takes", identifiers percent-encoded.
    std::string takes_address(const std::string& project_id, const std::string& track_id) const;

    std::expected<RegisterTakeResponse, ApiFailure> register_take(const std::string& project_id,
                                                                  const std::string& track_id, const Json& body);
    // One attempt. Errors: "{} status update failed: {}" or "{} status update returned {}".
    std::expected<void, std::string> update_take_status(const std::string& take_id, const std::string& status);
    // Streams the file, without the token. Errors: "failed to read {}: {}", "upload failed: {}",
    // "S3 upload returned {}".
    std::expected<void, std::string> upload_to_s3(const std::filesystem::path& file, const std::string& url,
                                                  const std::string& content_type, const net::ProgressFn& progress = {});
    std::expected<std::vector<RemoteTake>, ApiFailure> list_track_takes(const std::string& project_id,
                                                                        const std::string& track_id);
    // Errors: "get download URL: {}", "download URL request failed ({}): {}", "parse download URL: {}".
    std::expected<std::string, std::string> get_opus_download_url(const std::string& take_id);
    // Errors: "fetch download url: {}", "API returned {}", "parse download url: {}".
    std::expected<std::string, std::string> fetch_download_url(const std::string& take_id, const std::string& format);

    net::HttpClient& http() { return http_; }

private:
    net::Request api_request(std::string method, std::string address) const;
    std::expected<net::Response, ApiFailure> call(const net::Request& request);

    std::string api_url_;
    std::string auth_token_;
    net::HttpClient http_;
};

}  // namespace vorlane
