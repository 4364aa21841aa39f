// SIGKILL at random moments under concurrent registrations, uploads and shared-state writes:
// whatever was acknowledged survives whole, and nothing half-written is ever visible.
#include "server/tests/server_fixtures.hpp"

#include <map>
#include <mutex>
#include <set>
#include <random>
#include <thread>

namespace vorlane::test {
namespace {

// Shared by the four worker threads and the checking loop. Workers update it under the mutex, and
// the loop reads it only after joining every worker. Its sets grow across all 30 rounds, so each
// round's checks also cover every earlier round.
struct Acknowledged {
    std::mutex mutex;
    std::set<std::string> registered;               // take ids
    // Filled in before the upload is sent, so a body that reaches disk without its answer can
    // still be matched whole by the stray-object check.
    std::map<std::string, std::string> attempted;   // object key -> the bytes sent
    std::set<std::string> uploaded;                 // object keys answered 2xx
    int64_t state_acknowledged = 0;                 // the last shared-state write answered 2xx
    // Incremented before each write is sent, so state_acknowledged never exceeds it. With one
    // writer thread, writes go out numbered 1, 2, 3 in order.
    int64_t state_attempted = 0;                    // the last one sent
};

// One client's work until the server goes away: register a take, upload its proxy.
void client_workload(const std::string& url, const Person& member, const std::string& project, const std::string& track,
                     uint32_t seed, Acknowledged& acknowledged) {
    HttpClient http(url);
    // Seeded from the test's generator, so each client sends different sizes and bytes.
    std::mt19937 random(seed);
    while (true) {
        std::string take = new_uuid();
        auto registered = http.post(takes_path(project, track), {{"take_id", take}, {"sample_rate", 48000}}, member.token);
        // A status of 0 is taken to mean the server has gone, and the worker returns so the test
        // can join it.
        if (registered.status == 0) return;
        ASSERT_EQ(registered.status, 200) << registered.body;
        std::string key = fmt::format("takes/{}/{}.opus", project, take);
        // Between 16384 and 278527 random bytes (16 KiB plus random() % 262144), placed after the
        // four-byte "OggS" prefix.
        auto random_body = random_bytes(16 * 1024 + random() % (256 * 1024), static_cast<uint32_t>(random()));
        std::string body = "OggS";
        body.append(random_body.begin(), random_body.end());
        {
            // Recorded after the 200 but before the upload, so the take must survive even when the
            // kill lands during the PUT.
            std::lock_guard lock(acknowledged.mutex);
            acknowledged.registered.insert(take);
            acknowledged.attempted[key] = body;
        }
        auto uploaded = put_object(http, registered.json()["opus_upload_url"], "audio/ogg", body);
        if (uploaded.status == 0) return;
        ASSERT_EQ(uploaded.status, 200) << uploaded.body;
        // Only a 200 answer puts the key here, and only these keys must be on disk whole after a
        // restart.
        std::lock_guard lock(acknowledged.mutex);
        acknowledged.uploaded.insert(key);
    }
}

// One writer of the project's shared state, numbering its writes, until the server goes away.
void shared_state_workload(const std::string& url, const Person& member, const std::string& project,
                           Acknowledged& acknowledged) {
    HttpClient http(url);
    while (true) {
        int64_t next = 0;
        {
            std::lock_guard lock(acknowledged.mutex);
            // The number is reserved under the lock before sending, so it is always above any
            // number already acknowledged.
            next = ++acknowledged.state_attempted;
        }
        // The 2000-byte padding makes each write large enough that a torn one would show as a
        // short padding, which is checked after the restart.
        HttpJson state{{"write", next}, {"masterVolume", 0.5}, {"mutedTracks", HttpJson::array({"a", "b"})},
                       {"padding", std::string(2000, 'x')}};
        auto written = http.put(fmt::format("/projects/{}/shared-state", project), state, member.token);
        if (written.status == 0) return;
        ASSERT_EQ(written.status, 204) << written.body;
        std::lock_guard lock(acknowledged.mutex);
        // Overwritten with the latest acknowledged number; writes in this thread are sequential,
        // so it only rises.
        acknowledged.state_acknowledged = next;
    }
}

TEST(Crash, KillsAtRandomMomentsLoseNothingAcknowledged) {
    ServerProcess server;
    HttpClient setup(server.url());
    Person member = sign_up(setup, "crash@example.org");
    std::string project = make_project(server, member);
    std::string track = add_track(server, project, member);
    Acknowledged acknowledged;
    std::mt19937 random(std::random_device{}());
    auto objects = server.data_dir() / "objects";

    for (int round = 0; round < 30; ++round) {
        std::vector<std::thread> clients;
        for (uint32_t i = 0; i < 3; ++i) {
            // std::thread copies its arguments, so std::cref and std::ref are needed to make every
            // worker share the one member and ledger.
            clients.emplace_back(client_workload, server.url(), std::cref(member), project, track,
                                 static_cast<uint32_t>(random()), std::ref(acknowledged));
        }
        clients.emplace_back(shared_state_workload, server.url(), std::cref(member), project, std::ref(acknowledged));
        // The kill comes after 5 to 304 ms, so it lands at varied points of registration, upload
        // and state writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 300));
        server.kill();
        // Joined only after the kill, because the workers loop until a request fails with status
        // 0.
        for (auto& client : clients) client.join();
        server.start();

        HttpClient http(server.url());
        auto list = http.get(takes_path(project, track), member.token);
        ASSERT_EQ(list.status, 200) << "round " << round;
        std::set<std::string> listed;
        for (const auto& take : list.json()) listed.insert(take["id"].get<std::string>());
        // Every take ever acknowledged, in any round, must still be listed.
        for (const auto& take : acknowledged.registered) {
            ASSERT_TRUE(listed.contains(take)) << "round " << round << ": registered take lost: " << take;
        }
        for (const auto& key : acknowledged.uploaded) {
            ASSERT_EQ(read_text(objects / key), acknowledged.attempted[key]) << "round " << round << ": " << key;
        }
        // Every object present is one upload whole, acknowledged or not.
        std::error_code none_yet;
        // With the error_code overload, a missing project folder (no upload has landed yet) gives
        // an empty loop instead of a throw.
        for (const auto& entry : std::filesystem::directory_iterator(objects / "takes" / project, none_yet)) {
            auto key = fmt::format("takes/{}/{}", project, entry.path().filename().string());
            ASSERT_TRUE(acknowledged.attempted.contains(key)) << "round " << round << ": stray object " << key;
            // The key was found in attempted just above, so this compares bytes rather than
            // inserting an empty entry.
            ASSERT_EQ(read_text(entry.path()), acknowledged.attempted[key]) << "round " << round << ": torn " << key;
        }
        ASSERT_TRUE(holds_no_files(objects / ".uploads")) << "round " << round;
        // The state is one whole write, no older than the last one acknowledged.
        auto state = http.get(fmt::format("/projects/{}/shared-state", project), member.token);
        ASSERT_EQ(state.status, 200) << "round " << round;
        // Until some write has been acknowledged, whatever state the server holds is accepted.
        if (acknowledged.state_acknowledged > 0) {
            auto write = state.json().value("write", int64_t{0});
            // Brackets the stored number: with 41 acknowledged and 42 sent, only write 41 or 42
            // passes. A missing field reads as 0 and fails.
            ASSERT_GE(write, acknowledged.state_acknowledged) << "round " << round << ": an acknowledged state was lost";
            ASSERT_LE(write, acknowledged.state_attempted) << "round " << round;
            ASSERT_EQ(state.json().value("padding", "").size(), 2000u) << "round " << round;
        }
    }
    // Guards against a run where every kill came too early for anything to be acknowledged.
    EXPECT_GT(acknowledged.uploaded.size(), 0u);
    EXPECT_GT(acknowledged.state_acknowledged, 0);
}

}  // namespace
}  // namespace vorlane::test
