// Pushes raised by a route on one server reach the session rooms held by every other server
// on the same PostgreSQL database, through its LISTEN/NOTIFY: a route's server tells its own
// rooms at once and notifies the others, and each server tells its rooms what the others
// notified. No further service is needed for several servers behind one load balancer.
#pragma once

#include "server/api/project_events.hpp"
#include "server/db/database.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vorlane::server::db {
class PostgresConnection;
}

namespace vorlane::server::live {

class EventRelay final : public ProjectEvents {
public:
    // Listens before it returns, so nothing notified after the server starts is missed;
    // throws `db::DatabaseError` when it cannot.
    EventRelay(const std::string& url, db::Database& database, ProjectEvents& local);
    ~EventRelay() override;
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

    void tracks_changed(std::string_view project_id) override;
    void take_status_changed(std::string_view project_id, std::string_view take_id, std::string_view track_id,
                             std::string_view status) override;
    void member_removed(std::string_view project_id, std::string_view user_id) override;

private:
    void publish(const std::string& payload);
    // The listening thread: waits for notifications, and connects again when the connection
    // is lost (what was notified meanwhile is missed; clients read the state again when
    // their own connection comes back).
    void listen(std::unique_ptr<db::PostgresConnection> connection);
    void deliver(std::string_view payload);

    std::string url_;
    db::Database& database_;
    ProjectEvents& local_;
    std::string server_id_;  // marks this server's own notifications, which it skips
    std::atomic<bool> stopping_{false};
    std::thread listener_;
};

}  // namespace vorlane::server::live
