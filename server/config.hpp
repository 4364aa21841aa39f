// How a server is run: every setting comes from a command-line flag or, failing that, from
// the environment variable of the same name (VORLANE_*), else its default.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlane::server {

// An S3-compatible object store; used when `bucket` is set. The secret key comes only from
// the environment (VORLANE_S3_SECRET_KEY), so it never shows in a process list.
struct S3Settings {
    std::string endpoint;      // --s3-endpoint, VORLANE_S3_ENDPOINT: "https://s3.eu-west-1.amazonaws.com"
    std::string region = "us-east-1";  // --s3-region, VORLANE_S3_REGION
    std::string bucket;        // --s3-bucket, VORLANE_S3_BUCKET
    std::string access_key;    // --s3-access-key, VORLANE_S3_ACCESS_KEY
    std::string secret_key;    // VORLANE_S3_SECRET_KEY
    // --s3-addressing path|virtual, VORLANE_S3_ADDRESSING: "{endpoint}/{bucket}/{key}" or
    // "{scheme}://{bucket}.{endpoint host}/{key}".
    bool path_style = true;
};

struct ServerConfig {
    std::filesystem::path data_dir;        // --data, VORLANE_DATA (required)
    // --database, VORLANE_DATABASE: a PostgreSQL connection address ("postgresql://..."), for
    // several instances sharing one database. Empty: SQLite in the data folder.
    std::string database_url;
    // --objects, VORLANE_OBJECTS: the folder objects are kept in, which several instances may
    // share (a network file system). Empty: "objects" in the data folder.
    std::filesystem::path objects_dir;
    S3Settings s3;
    std::string listen_address = "127.0.0.1";  // --listen ADDR:PORT, VORLANE_LISTEN
    uint16_t listen_port = 8080;
    // --public-url, VORLANE_PUBLIC_URL: the address clients reach this server at, used in
    // presigned storage addresses and invitation links. Empty: http://{listen address}.
    std::string public_url;
    // --cors-origin (repeatable), VORLANE_CORS_ORIGINS (comma-separated): web origins allowed
    // besides the window's own.
    std::vector<std::string> cors_origins;
    bool open_signup = true;                      // --signup open|closed, VORLANE_SIGNUP
    uint64_t max_take_bytes = 4ull << 30;         // --max-take-size BYTES, VORLANE_MAX_TAKE_SIZE
    uint64_t min_free_bytes = 1ull << 30;         // --min-free-space BYTES, VORLANE_MIN_FREE_SPACE
    std::chrono::seconds token_ttl = std::chrono::days(30);  // --token-ttl-days, VORLANE_TOKEN_TTL_DAYS
    unsigned event_loops = 0;                     // 0: one per core
    unsigned workers = 16;                        // database and disk work
    // Live connections are pinged this often and closed after two pings go unanswered. Not a
    // setting: tests shorten it.
    std::chrono::milliseconds live_ping_interval = std::chrono::seconds(20);
};

// The window's own origin, always allowed.
inline constexpr const char* window_origin = "vorlane://app";
inline constexpr uint64_t max_photo_bytes = 5ull << 20;

using Environment = std::function<std::optional<std::string>(const char* name)>;

// Reads the options of `vorlane-server [serve]`; the error is a usage text's first line.
std::expected<ServerConfig, std::string> parse_server_options(std::span<const std::string> args,
                                                              const Environment& environment);

// The data folder's parts.
std::filesystem::path database_file(const std::filesystem::path& data_dir);
// The configured objects folder, else the data folder's own.
std::filesystem::path objects_dir(const ServerConfig& config);
std::filesystem::path secret_file(const std::filesystem::path& data_dir);

// Whether a public address sends tokens in the clear over a network: plain http to a host
// other than this machine.
bool is_plain_http_on_network(const std::string& public_url);

}  // namespace vorlane::server
