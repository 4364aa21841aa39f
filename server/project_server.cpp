/*
 * Builds and owns one running project server. `start` fills a Parts struct in dependency order:
 * data folder, secret, database and repositories, dispatcher, then both live gates and their hubs,
 * event fan-out and an optional relay. It then binds the listener, and only once the port is known
 * does it build the URL signer, object store, services and routes before serving. UpgradePaths
 * sends each upgrade request to the gate that serves its path, and LiveEvents passes project
 * events to the hubs. Parts declares its members so that later ones, such as the listener, are
 * destroyed before the earlier ones they refer to.
 */
#include "server/project_server.hpp"

#include "server/api/services.hpp"
#include "server/auth/secret.hpp"
#include "server/db/open_database.hpp"
#include "server/db/repositories.hpp"
#include "server/http/dispatcher.hpp"
#include "server/http/listener.hpp"
#include "server/live/event_relay.hpp"
#include "server/live/session_gate.hpp"
#include "server/live/session_hub.hpp"
#include "server/live/talkback_gate.hpp"
#include "server/live/talkback_hub.hpp"
#include "server/storage/disk_object_store.hpp"
#include "server/storage/open_object_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace vorlane::server {
namespace {

// The listener takes one set of upgrade paths: this one hands each request to the door that
// serves its path.
class UpgradePaths final : public Upgrades {
public:
    // Order matters: the first door whose serves() matches takes the request.
    explicit UpgradePaths(std::vector<Upgrades*> doors) : doors_(std::move(doors)) {}

    bool serves(std::string_view path) const override {
        return std::ranges::any_of(doors_, [&](const Upgrades* door) { return door->serves(path); });
    }
    std::expected<TakeOver, Response> admit(Request& request) override {
        for (Upgrades* door : doors_) {
            if (door->serves(request.path)) return door->admit(request);
        }
        // A path that no door claims gets a 404.
        return std::unexpected(text(404, "Not found"));
    }
    // All at once, so stopping waits `wait` at most, not once per door.
    void end_all(std::chrono::milliseconds wait) override {
        std::vector<std::thread> ending;
        // There is one thread per door, and each waits concurrently. Two doors given 10 s each
        // finish within about 10 s, not 20.
        for (Upgrades* door : doors_) ending.emplace_back([door, wait] { door->end_all(wait); });
        for (std::thread& thread : ending) thread.join();
    }

private:
    std::vector<Upgrades*> doors_;
};

// What routes announce reaches both kinds of room; only membership matters to talkback.
class LiveEvents final : public ProjectEvents {
public:
    LiveEvents(live::SessionHub& sessions, live::TalkbackHub& talkback) : sessions_(sessions), talkback_(talkback) {}

    // Track and take-status changes go only to session rooms.
    void tracks_changed(std::string_view project_id) override { sessions_.tracks_changed(project_id); }
    void take_status_changed(std::string_view project_id, std::string_view take_id, std::string_view track_id,
                             std::string_view status) override {
        sessions_.take_status_changed(project_id, take_id, track_id, status);
    }
    // A removal must reach both hubs so that the user's session and talkback connections are both
    // closed.
    void member_removed(std::string_view project_id, std::string_view user_id) override {
        sessions_.member_removed(project_id, user_id);
        talkback_.member_removed(project_id, user_id);
    }

private:
    live::SessionHub& sessions_;
    live::TalkbackHub& talkback_;
};

}  // namespace

struct ProjectServer::Parts {
    ServerConfig config;
    std::string listen_url;
    std::string public_url;
    std::unique_ptr<db::Database> database;
    db::Repositories repos;
    std::unique_ptr<UrlSigner> signer;
    std::unique_ptr<ObjectStore> objects;
    live::SessionHub sessions;
    std::unique_ptr<live::SessionGate> gate;
    live::TalkbackKey talkback_key{};
    live::TalkbackHub talkback;
    std::unique_ptr<live::TalkbackGate> talkback_gate;
    std::unique_ptr<UpgradePaths> upgrades;
    std::unique_ptr<LiveEvents> events;
    std::unique_ptr<live::EventRelay> relay;  // with PostgreSQL: the other servers' rooms
    std::unique_ptr<Services> services;
    Router router;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Listener> listener;
};

std::expected<std::unique_ptr<ProjectServer>, std::string> ProjectServer::start(ServerConfig config) {
    auto parts = std::make_unique<Parts>();
    parts->config = std::move(config);
    const auto& data = parts->config.data_dir;
    std::error_code ec;
    // create_directories succeeds when the folder already exists. Only a real failure sets ec.
    std::filesystem::create_directories(data, ec);
    if (ec) return std::unexpected(fmt::format("cannot create the data folder {}: {}", data.string(), ec.message()));
    ::chmod(data.c_str(), 0700);

    // The secret is kept in the data folder and later signs both addresses and talkback keys.
    auto secret = load_or_create_secret(secret_file(data));
    if (!secret) return std::unexpected(secret.error());
    try {
        // open_database reports failure by throwing. It is caught here so start can return a plain
        // error.
        parts->database = db::open_database(parts->config);
    } catch (const db::DatabaseError& e) {
        return std::unexpected(e.what());
    }
    parts->repos = db::sql_repositories(*parts->database);

    // The public address may name the port the system chose, so the routes (which sign
    // addresses with it) are made once the listener is bound, and served after.
    std::set<std::string> origins{window_origin};
    origins.insert(parts->config.cors_origins.begin(), parts->config.cors_origins.end());
    parts->dispatcher = std::make_unique<Dispatcher>(parts->router, std::move(origins));
    // hardware_concurrency may return 0, so this uses at least 1.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    ListenerConfig listen{.address = parts->config.listen_address,
                          .port = parts->config.listen_port,
                          .event_loops = parts->config.event_loops ? parts->config.event_loops : cores,
                          .workers = parts->config.workers,
                          .upload_dir = DiskObjectStore::upload_dir_of(objects_dir(parts->config), data)};
    parts->gate = std::make_unique<live::SessionGate>(parts->repos, parts->sessions, parts->config.live_ping_interval);
    // The talkback key is derived once and shared by the talkback gate and the talkback routes.
    parts->talkback_key = live::talkback_key(*secret);
    parts->talkback_gate = std::make_unique<live::TalkbackGate>(parts->repos, parts->talkback, parts->talkback_key,
                                                                 parts->config.live_ping_interval);
    // The session gate is listed first, so it is asked first.
    parts->upgrades = std::make_unique<UpgradePaths>(std::vector<Upgrades*>{parts->gate.get(), parts->talkback_gate.get()});
    parts->events = std::make_unique<LiveEvents>(parts->sessions, parts->talkback);
    ProjectEvents* events = parts->events.get();
    // With a database URL, routes announce through the relay, which is given LiveEvents to deliver
    // into. Otherwise they call LiveEvents directly.
    if (!parts->config.database_url.empty()) {
        try {
            parts->relay = std::make_unique<live::EventRelay>(parts->config.database_url, *parts->database, *parts->events);
        } catch (const db::DatabaseError& e) {
            return std::unexpected(e.what());
        }
        events = parts->relay.get();
    }
    parts->listener = std::make_unique<Listener>(listen, *parts->dispatcher, *parts->upgrades);
    // The listener must be bound before the address is built below, so that port() reports the
    // port actually bound.
    if (auto bound = parts->listener->bind(); !bound) return std::unexpected(bound.error());

    std::string host = parts->config.listen_address;
    if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    parts->listen_url = fmt::format("http://{}:{}", host, parts->listener->port());
    // Without --public-url, clients are given the listen address.
    parts->public_url = parts->config.public_url.empty() ? parts->listen_url : parts->config.public_url;
    parts->signer = std::make_unique<UrlSigner>(*secret, parts->public_url);
    auto objects = open_object_store(parts->config, *parts->signer);
    if (!objects) return std::unexpected(objects.error());
    parts->objects = std::move(*objects);
    // The disk-store pointer is null whenever the object store is not a DiskObjectStore.
    parts->services = std::make_unique<Services>(Services{parts->config, parts->repos, *parts->objects,
                                                          dynamic_cast<DiskObjectStore*>(parts->objects.get()),
                                                          *parts->signer, *events});
    add_all_routes(parts->router, *parts->services);
    add_talkback_routes(parts->router, *parts->services, parts->talkback_key);
    // Serving starts only after every route is added, so no request sees a partial router.
    parts->listener->serve();
    return std::unique_ptr<ProjectServer>(new ProjectServer(std::move(parts)));
}

ProjectServer::ProjectServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// The destructor stops the listener with no grace period before the parts are destroyed.
ProjectServer::~ProjectServer() { stop(std::chrono::milliseconds(0)); }

const std::string& ProjectServer::public_url() const { return parts_->public_url; }
const std::string& ProjectServer::listen_url() const { return parts_->listen_url; }

live::SessionHub& ProjectServer::sessions() { return parts_->sessions; }
live::TalkbackHub& ProjectServer::talkback() { return parts_->talkback; }

// Only the listener is told to stop. The grace is passed through unchanged.
void ProjectServer::stop(std::chrono::milliseconds grace) {
    if (parts_->listener) parts_->listener->stop(grace);
}

}  // namespace vorlane::server
