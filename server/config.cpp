/*
 * Builds a ServerConfig from three sources in order: environment variables in table order, then
 * VORLANE_CORS_ORIGINS, then command-line flags. Every single value passes through set_option, so
 * a flag given later overwrites the environment's value, while CORS origins accumulate from both
 * sources. Once all sources are read, the data folder is required, and an S3 bucket needs its
 * endpoint, access key and environment-only secret key.
 */
#include "server/config.hpp"

#include <fmt/format.h>

#include <charconv>

namespace vorlane::server {
namespace {

// The whole text must be the number. An empty text, a sign, spaces, trailing text, or a value
// outside T all give nullopt; for example, "70000" fails as uint16_t.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::expected<void, std::string> set_listen(ServerConfig& config, std::string_view text) {
    // rfind splits at the last colon, so "[::1]:8080" gives address "[::1]", then "::1" once the
    // brackets are stripped, and port 8080. ":8080" is accepted with an empty address.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected(fmt::format("--listen wants ADDRESS:PORT, not {}", text));
    auto port = parse_number<uint16_t>(text.substr(colon + 1));
    if (!port) return std::unexpected(fmt::format("--listen: not a port number: {}", text.substr(colon + 1)));
    std::string_view address = text.substr(0, colon);
    if (address.starts_with('[') && address.ends_with(']')) address = address.substr(1, address.size() - 2);
    config.listen_address = std::string(address);
    config.listen_port = *port;
    return {};
}

std::expected<void, std::string> set_option(ServerConfig& config, std::string_view name, const std::string& value) {
    if (name == "data") {
        config.data_dir = value;
    } else if (name == "database") {
        // Only the scheme prefix is checked here.
        if (!value.starts_with("postgresql://") && !value.starts_with("postgres://")) {
            return std::unexpected("--database wants a PostgreSQL address (postgresql://...)");
        }
        config.database_url = value;
    } else if (name == "objects") {
        config.objects_dir = value;
    } else if (name == "s3-endpoint") {
        config.s3.endpoint = value;
        while (config.s3.endpoint.ends_with('/')) config.s3.endpoint.pop_back();
        if (!config.s3.endpoint.starts_with("http://") && !config.s3.endpoint.starts_with("https://")) {
            return std::unexpected(fmt::format("--s3-endpoint must start with http:// or https://, not {}", value));
        }
    } else if (name == "s3-region") {
        config.s3.region = value;
    } else if (name == "s3-bucket") {
        config.s3.bucket = value;
    } else if (name == "s3-access-key") {
        config.s3.access_key = value;
    } else if (name == "s3-addressing") {
        if (value != "path" && value != "virtual") {
            return std::unexpected(fmt::format("--s3-addressing is path or virtual, not {}", value));
        }
        config.s3.path_style = value == "path";
    } else if (name == "listen") {
        return set_listen(config, value);
    } else if (name == "public-url") {
        config.public_url = value;
        while (config.public_url.ends_with('/')) config.public_url.pop_back();
        if (!config.public_url.starts_with("http://") && !config.public_url.starts_with("https://")) {
            return std::unexpected(fmt::format("--public-url must start with http:// or https://, not {}", value));
        }
    } else if (name == "cors-origin") {
        config.cors_origins.push_back(value);
    } else if (name == "signup") {
        if (value != "open" && value != "closed") return std::unexpected(fmt::format("--signup is open or closed, not {}", value));
        config.open_signup = value == "open";
    } else if (name == "max-take-size" || name == "min-free-space") {
        auto bytes = parse_number<uint64_t>(value);
        if (!bytes) return std::unexpected(fmt::format("--{} wants a number of bytes, not {}", name, value));
        (name == "max-take-size" ? config.max_take_bytes : config.min_free_bytes) = *bytes;
    } else if (name == "token-ttl-days") {
        auto days = parse_number<unsigned>(value);
        // from_chars already refuses "-1" for unsigned, so only zero needs its own test.
        if (!days || *days == 0) return std::unexpected(fmt::format("--token-ttl-days wants a positive number, not {}", value));
        config.token_ttl = std::chrono::days(*days);
    } else {
        return std::unexpected(fmt::format("unknown option --{}", name));
    }
    return {};
}

}  // namespace

std::expected<ServerConfig, std::string> parse_server_options(std::span<const std::string> args,
                                                              const Environment& environment) {
    ServerConfig config;
    struct Variable {
        const char* env;
        const char* option;
    };
    constexpr Variable variables[] = {
        {"VORLANE_DATA", "data"},           {"VORLANE_LISTEN", "listen"},
        {"VORLANE_PUBLIC_URL", "public-url"}, {"VORLANE_SIGNUP", "signup"},
        {"VORLANE_MAX_TAKE_SIZE", "max-take-size"}, {"VORLANE_MIN_FREE_SPACE", "min-free-space"},
        {"VORLANE_TOKEN_TTL_DAYS", "token-ttl-days"}, {"VORLANE_DATABASE", "database"},
        {"VORLANE_OBJECTS", "objects"},     {"VORLANE_S3_ENDPOINT", "s3-endpoint"},
        {"VORLANE_S3_REGION", "s3-region"}, {"VORLANE_S3_BUCKET", "s3-bucket"},
        {"VORLANE_S3_ACCESS_KEY", "s3-access-key"}, {"VORLANE_S3_ADDRESSING", "s3-addressing"},
    };
    for (const auto& variable : variables) {
        // An unset or empty variable leaves the default, so VORLANE_SIGNUP="" keeps signup open.
        if (auto value = environment(variable.env); value && !value->empty()) {
            if (auto set = set_option(config, variable.option, *value); !set) {
                // Errors from the environment name the variable they came from, since the user
                // never typed the flag.
                return std::unexpected(fmt::format("{} (from {})", set.error(), variable.env));
            }
        }
    }
    // Empty pieces are skipped: "a,,b," adds only a and b.
    if (auto origins = environment("VORLANE_CORS_ORIGINS")) {
        std::string_view list = *origins;
        while (!list.empty()) {
            auto comma = list.find(',');
            auto origin = list.substr(0, comma);
            if (!origin.empty()) config.cors_origins.emplace_back(origin);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }

    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Every argument must be a flag; any other word is an error.
        if (!arg.starts_with("--")) return std::unexpected(fmt::format("unexpected argument {}", arg));
        arg.remove_prefix(2);
        std::string value;
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            value = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return std::unexpected(fmt::format("--{} needs a value", arg));
        }
        if (auto set = set_option(config, arg, value); !set) return std::unexpected(set.error());
    }
    // Checked only after both sources, so either one may supply the data folder.
    if (config.data_dir.empty()) return std::unexpected("no data folder: give --data DIR or set VORLANE_DATA");
    if (!config.s3.bucket.empty()) {
        // The secret key is read only when a bucket is set; an unset variable becomes empty and
        // fails the check below.
        config.s3.secret_key = environment("VORLANE_S3_SECRET_KEY").value_or("");
        if (config.s3.endpoint.empty() || config.s3.access_key.empty() || config.s3.secret_key.empty()) {
            return std::unexpected(
                "an S3 bucket needs --s3-endpoint, --s3-access-key and VORLANE_S3_SECRET_KEY in the environment");
        }
    }
    return config;
}

std::filesystem::path database_file(const std::filesystem::path& data_dir) { return data_dir / "vorlane.db"; }
std::filesystem::path objects_dir(const ServerConfig& config) {
    // An empty objects_dir means the data folder's own "objects" folder.
    return config.objects_dir.empty() ? config.data_dir / "objects" : config.objects_dir;
}
std::filesystem::path secret_file(const std::filesystem::path& data_dir) { return data_dir / "secret"; }

bool is_plain_http_on_network(const std::string& public_url) {
    constexpr std::string_view scheme = "http://";
    if (!public_url.starts_with(scheme)) return false;
    std::string_view rest = std::string_view(public_url).substr(scheme.size());
    std::string_view host = rest.substr(0, rest.find('/'));
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return !(host == "localhost" || host == "::1" || host.starts_with("127."));
}

}  // namespace vorlane::server
