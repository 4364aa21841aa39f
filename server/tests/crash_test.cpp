// SIGKILL at random moments under concurrent registrations and uploads: whatever was
// acknowledged survives whole, and nothing half-written is ever visible.
#include "server/tests/takes_fixture.hpp"

#include <map>
#include <mutex>
#include <set>
#include <random>
#include <thread>

namespace vorlane::test {
namespace {

struct Acknowledged {
    std::mutex mutex;
    std::set<std::string> registered;               // take ids
    std::map<std::string, std::string> attempted;   // object key -> the bytes sent
    std::set<std::string> uploaded;                 // object keys answered 2xx
};

// One client's work until the server goes away: register a take, upload its proxy.
void client_workload(const std::string& url, const Member& member, const std::string& project, const std::string& track,
                     uint32_t seed, Acknowledged& acknowledged) {
    HttpClient http(url);
    std::mt19937 random(seed);
    while (true) {
        std::string take = new_uuid();
        auto registered = http.post(takes_path(project, track), {{"take_id", take}, {"sample_rate", 48000}}, member.token);
        if (registered.status == 0) return;
        ASSERT_EQ(registered.status, 200) << registered.body;
        std::string key = fmt::format("takes/{}/{}.opus", project, take);
        auto random_body = random_bytes(16 * 1024 + random() % (256 * 1024), static_cast<uint32_t>(random()));
        std::string body = "OggS";
        body.append(random_body.begin(), random_body.end());
        {
            std::lock_guard lock(acknowledged.mutex);
            acknowledged.registered.insert(take);
            acknowledged.attempted[key] = body;
        }
        auto uploaded = put_object(http, registered.json()["opus_upload_url"], "audio/ogg", body);
        if (uploaded.status == 0) return;
        ASSERT_EQ(uploaded.status, 200) << uploaded.body;
        std::lock_guard lock(acknowledged.mutex);
        acknowledged.uploaded.insert(key);
        // Shared-state PUTs join this workload once the project routes are merged.
    }
}

TEST(Crash, KillsAtRandomMomentsLoseNothingAcknowledged) {
    ServerProcess server;
    HttpClient setup(server.url());
    Member member = sign_up_member(setup, "crash@example.org");
    std::string project = make_project(server, member);
    std::string track = add_track(server, project);
    Acknowledged acknowledged;
    std::mt19937 random(std::random_device{}());
    auto objects = server.data_dir() / "objects";

    for (int round = 0; round < 30; ++round) {
        std::vector<std::thread> clients;
        for (uint32_t i = 0; i < 3; ++i) {
            clients.emplace_back(client_workload, server.url(), std::cref(member), project, track,
                                 static_cast<uint32_t>(random()), std::ref(acknowledged));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 300));
        server.kill();
        for (auto& client : clients) client.join();
        server.start();

        HttpClient http(server.url());
        auto list = http.get(takes_path(project, track), member.token);
        ASSERT_EQ(list.status, 200) << "round " << round;
        std::set<std::string> listed;
        for (const auto& take : list.json()) listed.insert(take["id"].get<std::string>());
        for (const auto& take : acknowledged.registered) {
            ASSERT_TRUE(listed.contains(take)) << "round " << round << ": registered take lost: " << take;
        }
        for (const auto& key : acknowledged.uploaded) {
            ASSERT_EQ(read_text(objects / key), acknowledged.attempted[key]) << "round " << round << ": " << key;
        }
        // Every object present is one upload whole, acknowledged or not.
        std::error_code none_yet;
        for (const auto& entry : std::filesystem::directory_iterator(objects / "takes" / project, none_yet)) {
            auto key = fmt::format("takes/{}/{}", project, entry.path().filename().string());
            ASSERT_TRUE(acknowledged.attempted.contains(key)) << "round " << round << ": stray object " << key;
            ASSERT_EQ(read_text(entry.path()), acknowledged.attempted[key]) << "round " << round << ": torn " << key;
        }
        ASSERT_TRUE(std::filesystem::is_empty(objects / ".uploads")) << "round " << round;
    }
    EXPECT_GT(acknowledged.uploaded.size(), 0u);
}

}  // namespace
}  // namespace vorlane::test
