/*
 * Fans project events out both to this server's rooms and to other servers through PostgreSQL
 * LISTEN/NOTIFY. Each public call first informs `local_` and then publishes a JSON payload tagged
 * with this server's random id. A background thread owns a dedicated listening connection: it
 * polls the socket, drains notifications into `deliver`, and reconnects after failures. `deliver`
 * drops this server's own echoes and replays the rest into `local_`.
 */
#include "server/live/event_relay.hpp"

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "server/db/postgresql.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include <chrono>

namespace vorlane::server::live {
namespace {

constexpr const char* channel = "vorlane_events";
constexpr auto wake_interval = std::chrono::milliseconds(200);  // how soon stopping is seen

std::unique_ptr<db::PostgresConnection> listening_connection(const std::string& url) {
    auto connection = std::make_unique<db::PostgresConnection>(url);
    connection->exec(fmt::format("LISTEN {}", channel));
    return connection;
}

}  // namespace

EventRelay::EventRelay(const std::string& url, db::Database& database, ProjectEvents& local)
    : url_(url), database_(database), local_(local), server_id_(Uuid::new_v4().to_string()) {
    // The listening connection is opened and LISTEN is issued on the constructing thread before
    // the thread starts. It is moved into the lambda and then into `listen`.
    listener_ = std::thread([this, connection = listening_connection(url_)]() mutable { listen(std::move(connection)); });
}

EventRelay::~EventRelay() {
    // The loop sees this flag between polls of at most `wake_interval`, or between 200 ms sleeps
    // while reconnecting, so `join` waits about that long.
    stopping_ = true;
    listener_.join();
}

void EventRelay::tracks_changed(std::string_view project_id) {
    // Local rooms hear first. The database copy carries `server_id_`, so `deliver` on this server
    // discards it instead of notifying them twice.
    local_.tracks_changed(project_id);
    publish(nlohmann::json{{"from", server_id_}, {"event", "tracks_changed"}, {"project_id", project_id}}.dump());
}

void EventRelay::take_status_changed(std::string_view project_id, std::string_view take_id, std::string_view track_id,
                                     std::string_view status) {
    local_.take_status_changed(project_id, take_id, track_id, status);
    publish(nlohmann::json{{"from", server_id_},
                           {"event", "take_status_changed"},
                           {"project_id", project_id},
                           {"take_id", take_id},
                           {"track_id", track_id},
                           {"status", status}}
                .dump());
}

void EventRelay::member_removed(std::string_view project_id, std::string_view user_id) {
    local_.member_removed(project_id, user_id);
    publish(nlohmann::json{{"from", server_id_}, {"event", "member_removed"}, {"project_id", project_id}, {"user_id", user_id}}
                .dump());
}

void EventRelay::publish(const std::string& payload) {
    try {
        auto connection = database_.connection();
        // Uses a connection from `database_`, not the listening connection owned by the listener
        // thread.
        connection->prepare("SELECT pg_notify(?, ?)").bind(channel, payload).run();
    } catch (const db::DatabaseError& e) {
        // The change itself is committed; only rooms on other servers miss the push.
        vorlane::log("[events] cannot tell the other servers: {}", e.what());
    }
}

void EventRelay::listen(std::unique_ptr<db::PostgresConnection> connection) {
    while (!stopping_) {
        try {
            if (!connection) {
                connection = listening_connection(url_);
                vorlane::log("[events] hearing the other servers again");
            }
            pollfd ready{.fd = PQsocket(connection->handle()), .events = POLLIN, .revents = 0};
            // A timeout or a failed poll loops back so that `stopping_` is rechecked.
            if (::poll(&ready, 1, static_cast<int>(wake_interval.count())) <= 0) continue;
            // A zero return means reading the socket failed. Throwing sends the loop to the
            // reconnect path.
            if (PQconsumeInput(connection->handle()) == 0) {
                throw db::DatabaseError(PQerrorMessage(connection->handle()));
            }
            // Drains every queued notification, and PQfreemem releases each one when its wrapper
            // leaves scope.
            while (PGnotify* notice = PQnotifies(connection->handle())) {
                std::unique_ptr<PGnotify, decltype(&PQfreemem)> owned(notice, PQfreemem);
                deliver(owned->extra);
            }
        } catch (const db::DatabaseError& e) {
            // Logs only when an open connection broke. A reopen attempt that throws leaves the
            // connection null and stays silent.
            if (connection) vorlane::log("[events] lost the other servers' notifications: {}", e.what());
            connection.reset();
            // Waits up to five wake intervals, about one second, before reopening, and stops early
            // when stopping.
            for (int i = 0; i < 5 && !stopping_; ++i) std::this_thread::sleep_for(wake_interval);
        }
    }
}

void EventRelay::deliver(std::string_view payload) try {
    // Malformed text parses to a discarded value, which is not an object and is dropped.
    auto event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object() || event.value("from", "") == server_id_) return;
    // Missing fields become empty strings and unknown kinds are ignored. A present field of
    // another type makes `value` throw, and the handler below logs it.
    std::string kind = event.value("event", "");
    std::string project = event.value("project_id", "");
    if (kind == "tracks_changed") {
        local_.tracks_changed(project);
    } else if (kind == "take_status_changed") {
        local_.take_status_changed(project, event.value("take_id", ""), event.value("track_id", ""),
                                   event.value("status", ""));
    } else if (kind == "member_removed") {
        local_.member_removed(project, event.value("user_id", ""));
    }
} catch (const nlohmann::json::exception& e) {
    vorlane::log("[events] a notification of another shape: {}", e.what());
}

}  // namespace vorlane::server::live
