#include "support/test_database.hpp"

#include "support/postgres_query.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>

namespace vorlane::test {
namespace {

// The cluster's own database's address, from which the tests' databases are made.
std::string cluster_uri() {
    const char* uri = std::getenv("VORLANE_TEST_POSTGRES");
    if (uri == nullptr || *uri == '\0') {
        throw std::runtime_error(
            "the PostgreSQL run needs the cluster scripts/test starts: run ctest as "
            "`scripts/with-postgres ctest --test-dir build`, which sets VORLANE_TEST_POSTGRES");
    }
    return uri;
}

// `uri` with its database name replaced by `name` (and any query string kept).
std::string with_database_name(const std::string& uri, const std::string& name) {
    auto authority = uri.find("://");
    auto path = uri.find('/', authority == std::string::npos ? 0 : authority + 3);
    auto query = uri.find('?', path == std::string::npos ? 0 : path);
    std::string base = uri.substr(0, std::min(path, query));
    return base + "/" + name + (query == std::string::npos ? "" : uri.substr(query));
}

// One database per data folder. They go with the process: a killed run leaves them to the
// cluster, which is thrown away after it.
class Databases {
public:
    ~Databases() {
        for (const auto& [folder, name] : names_) {
            // Anything still connected is a server this process left running: it is cut off.
            (void)postgres_query(cluster_, fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name));
        }
    }

    std::string uri_for(const std::filesystem::path& data_dir) {
        std::lock_guard lock(mutex_);
        if (cluster_.empty()) cluster_ = cluster_uri();
        auto [entry, added] = names_.try_emplace(key(data_dir));
        if (added) {
            entry->second = fresh_name();
            auto made = postgres_query(cluster_, "CREATE DATABASE " + entry->second);
            if (!made) {
                names_.erase(entry);
                throw std::runtime_error("cannot make a database for " + data_dir.string() + ": " + made.error());
            }
        }
        return with_database_name(cluster_, entry->second);
    }

private:
    // The same folder however it was spelled.
    static std::string key(const std::filesystem::path& data_dir) {
        std::string text = std::filesystem::absolute(data_dir).lexically_normal().string();
        while (text.size() > 1 && text.ends_with('/')) text.pop_back();
        return text;
    }

    // Tests run in parallel processes on one cluster: the names must not meet.
    static std::string fresh_name() {
        std::random_device random;
        return fmt::format("vorlane_test_{:08x}{:08x}", random(), random());
    }

    std::mutex mutex_;
    std::string cluster_;
    std::map<std::string, std::string> names_;
};

Databases& databases() {
    static Databases all;
    return all;
}

}  // namespace

bool on_postgresql() {
    const char* chosen = std::getenv("VORLANE_TEST_DATABASE");
    if (chosen == nullptr || std::string_view(chosen) != "postgresql") return false;
    // Without the cluster every test of the run fails here, at its first server, saying why.
    (void)cluster_uri();
    return true;
}

std::string database_uri(const std::filesystem::path& data_dir) { return databases().uri_for(data_dir); }

std::vector<std::string> database_args(const std::filesystem::path& data_dir) {
    if (!on_postgresql()) return {};
    return {"--database", database_uri(data_dir)};
}

}  // namespace vorlane::test
