// vorlane-server: the reference project server. `vorlane-server [serve] OPTIONS` runs it;
// the other subcommands work on a data folder for its administrator.
#include "server/admin/backup.hpp"
#include "server/admin/user_commands.hpp"
#include "server/config.hpp"
#include "server/project_server.hpp"

#include "base/log.hpp"

#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace vorlane::server;

// Printed verbatim for --help, and to stderr after an options error.
constexpr const char* usage = R"(usage:
  vorlane-server user create|reset-password|remove EMAIL --data DIR   (vorlane-server user --help)
  vorlane-server backup DIR --data DATA                              (vorlane-server backup --help)
  vorlane-server [serve] --data DIR [--listen ADDR:PORT] [--public-url URL]
                 [--cors-origin ORIGIN]... [--signup open|closed]
                 [--max-take-size BYTES] [--min-free-space BYTES] [--token-ttl-days N]
                 [--database postgresql://...] [--objects DIR]
                 [--s3-bucket NAME --s3-endpoint URL --s3-access-key ID
                  [--s3-region NAME] [--s3-addressing path|virtual]]

Every option can also come from the environment: VORLANE_DATA, VORLANE_LISTEN,
VORLANE_PUBLIC_URL, VORLANE_CORS_ORIGINS (comma-separated), VORLANE_SIGNUP,
VORLANE_MAX_TAKE_SIZE, VORLANE_MIN_FREE_SPACE, VORLANE_TOKEN_TTL_DAYS, VORLANE_DATABASE,
VORLANE_OBJECTS, VORLANE_S3_BUCKET, VORLANE_S3_ENDPOINT, VORLANE_S3_ACCESS_KEY,
VORLANE_S3_REGION, VORLANE_S3_ADDRESSING. The S3 secret key comes only from
VORLANE_S3_SECRET_KEY.
)";

// Used to look up every option in the environment. An unset variable gives nullopt, while a
// variable set to "" gives an empty string.
std::optional<std::string> from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

int serve(const std::vector<std::string>& args) {
    auto config = parse_server_options(args, from_environment);
    if (!config) {
        std::fprintf(stderr, "vorlane-server: %s\n\n%s", config.error().c_str(), usage);
        // Exit code 2 means bad options. Exit code 1 below means the server could not start.
        return 2;
    }
    // The signals that end the server are taken by this thread alone, before any other starts.
    sigset_t stop_signals;
    // Blocked before ProjectServer::start creates threads. New threads inherit this mask, so
    // SIGINT and SIGTERM stay pending until the sigwait below takes them.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    auto server = ProjectServer::start(*config);
    if (!server) {
        vorlane::log("[server] cannot start: {}", server.error());
        return 1;
    }
    const std::string& url = (*server)->public_url();
    // This is only a warning; the server still runs on that address.
    if (is_plain_http_on_network(url)) {
        vorlane::log("[server] warning: {} is plain http on a network, so passwords and tokens cross it "
                     "unencrypted; serve it behind a TLS reverse proxy (see server/README.md)", url);
    }
    vorlane::log("[server] data in {}", config->data_dir.string());
    vorlane::log("[server] listening on {}", (*server)->listen_url());
    // The public address is logged only when it differs from the bound one, for example when
    // --public-url is set.
    if (url != (*server)->listen_url()) vorlane::log("[server] clients reach it at {}", url);

    int received = 0;
    // Blocks the main thread until SIGINT or SIGTERM arrives.
    sigwait(&stop_signals, &received);
    vorlane::log("[server] stopping: finishing requests in flight");
    (*server)->stop(std::chrono::seconds(10));
    // Reached after stop returns, which allows up to 10 seconds for requests in flight.
    vorlane::log("[server] stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // libsodium must be initialised before anything uses it: the secret, talkback keys and token
    // checks.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "vorlane-server: libsodium failed to start\n");
        return 1;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument. Later help flags go to the subcommand
    // parsers.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!args.empty() && (args[0] == "user" || args[0] == "backup")) {
        bool user = args[0] == "user";
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (rest.empty() || rest[0] == "--help" || rest[0] == "-h") {
            // A bare "user" or "backup" prints its usage to stderr and exits with 2. An explicit
            // --help prints to stdout and exits with 0.
            std::fputs(user ? user_usage : backup_usage, rest.empty() ? stderr : stdout);
            return rest.empty() ? 2 : 0;
        }
        return user ? run_user_command(rest, from_environment) : run_backup_command(rest, from_environment);
    }
    // "serve" is optional: `vorlane-server serve --data d` and `vorlane-server --data d` run the
    // same path.
    if (!args.empty() && args[0] == "serve") args.erase(args.begin());
    return serve(args);
}
