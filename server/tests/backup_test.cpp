// `vorlane-server backup` while the server runs, and a server started on the backup; with
// PostgreSQL, the command's refusal.
#include "server/tests/server_fixtures.hpp"

#include <sys/stat.h>

namespace vorlane::test {
namespace {

// Given the server's --database in a PostgreSQL run.
ProcessResult backup(const std::filesystem::path& data_dir, const std::filesystem::path& target) {
    std::vector<std::string> argv{VORLANE_SERVER_PATH, "backup", target.string(), "--data", data_dir.string()};
    auto database = database_args(data_dir);
    argv.insert(argv.end(), database.begin(), database.end());
    return run(argv);
}

// A copy of the data folder would hold no accounts or takes when they are kept in PostgreSQL:
// the command sends the administrator to the database's own tools and writes nothing.
void expect_refused_for_postgresql(const ProcessResult& result, const std::filesystem::path& target) {
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("vorlane-server backup: this server keeps its data outside the data folder"))
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".partial"));
}

TEST(Backup, AServerStartedOnTheBackupServesEveryTakeAndAccount) {
    ServerProcess server;
    HttpClient http(server.url());
    Person owner = sign_up(http, "keeper@example.org");
    std::string project = make_project(server, owner);
    std::string track = add_track(server, project, owner);
    std::vector<std::string> takes;
    for (int i = 0; i < 3; ++i) {
        takes.push_back(new_uuid());
        auto urls = http.post(takes_path(project, track), {{"take_id", takes.back()}, {"sample_rate", 48000}}, owner.token)
                        .json();
        ASSERT_EQ(put_object(http, urls["opus_upload_url"], "audio/ogg", audio_files().opus).status, 200);
        ASSERT_EQ(put_object(http, urls["flac_upload_url"], "audio/flac", audio_files().flac).status, 200);
    }
    // An upload cut short is no part of a backup.
    write_text(server.data_dir() / "objects" / ".uploads" / "upload-in-progress", "OggS half");

    TempDir folder;
    auto target = folder / "backup";
    auto made = backup(server.data_dir(), target);
    if (on_postgresql()) {
        expect_refused_for_postgresql(made, target);
        return;
    }
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "backup.partial"));
    struct stat secret{};
    ASSERT_EQ(::stat((target / "secret").c_str(), &secret), 0);
    EXPECT_EQ(secret.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(target / "objects" / ".uploads" / "upload-in-progress"));

    // The server keeps working meanwhile; what it writes after the snapshot is not in it.
    std::string later = new_uuid();
    ASSERT_EQ(http.post(takes_path(project, track), {{"take_id", later}, {"sample_rate", 48000}}, owner.token).status, 200);

    auto again = backup(server.data_dir(), target);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("is not an empty folder"), std::string::npos) << again.err;
    EXPECT_EQ(backup(server.data_dir(), {}).status, 2);

    ServerProcess restored({.args = {}, .env = {}, .data_dir = target});
    HttpClient restored_http(restored.url());
    std::string token = restored_http.sign_in("keeper@example.org", "correct horse battery");
    ASSERT_FALSE(token.empty());
    auto list = restored_http.get(takes_path(project, track), token);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.json().size(), takes.size());
    for (const auto& take : takes) {
        for (auto [format, bytes] : {std::pair{"opus", &audio_files().opus}, std::pair{"flac", &audio_files().flac}}) {
            auto url = restored_http.get(fmt::format("/takes/{}/download-url?format={}", take, format), token);
            ASSERT_EQ(url.status, 200) << url.body;
            // Addresses signed by the restored server: the secret came along.
            EXPECT_EQ(restored_http.send("GET", url.json()["download_url"]).body, *bytes) << take << " " << format;
        }
    }
}

TEST(Backup, RefusesAFolderInUseAndAFolderWithoutData) {
    TempDir folder;
    write_text(folder / "occupied" / "something", "keep me");
    write_text(folder / "data" / "secret", "");
    auto occupied = backup(folder / "data", folder / "occupied");
    EXPECT_EQ(occupied.status, 1);
    EXPECT_EQ(read_text(folder / "occupied" / "something"), "keep me");
    auto no_data = backup(folder / "data", folder / "new");
    if (on_postgresql()) {
        expect_refused_for_postgresql(no_data, folder / "new");
        return;
    }
    EXPECT_EQ(no_data.status, 1);
    EXPECT_NE(no_data.err.find("holds no database"), std::string::npos) << no_data.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "new"));
    EXPECT_FALSE(std::filesystem::exists(folder / "new.partial"));
}

}  // namespace
}  // namespace vorlane::test
