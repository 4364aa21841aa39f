// One window per user: a later launch hands over to the running one and ends.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "shell/single_instance.hpp"
#include "support/files.hpp"

namespace vorlane::shell {
namespace {

using test::TempDir;

TEST(SingleInstance, ALaterLaunchHandsOverAndTheFirstPresents) {
    TempDir dir;
    const auto folder = dir.path() / "vorlane";
    auto first = SingleInstance::claim(folder);
    ASSERT_TRUE(first) << first.error();
    ASSERT_NE(*first, nullptr);
    int presented = 0;
    (*first)->listen([&] { ++presented; });

    // A second launch: its lock is an open file of its own, so the lock is refused to it as
    // to another process, and it reaches the first over the socket.
    // What the launch made of it: handed over, a second instance, or an error text.
    auto second = std::async(std::launch::async, [&]() -> std::string {
        auto claimed = SingleInstance::claim(folder);
        if (!claimed) return claimed.error();
        return *claimed == nullptr ? "handed over" : "a second instance";
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (second.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(second.get(), "handed over");
    EXPECT_EQ(presented, 1);
}

TEST(SingleInstance, ASocketLeftByAnEndedLaunchIsTakenOver) {
    TempDir dir;
    const auto folder = dir.path() / "vorlane";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // What a killed launch leaves: the socket file, with nobody listening.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "instance.sock").string();
    path.copy(address.sun_path, path.size());
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);

    auto claimed = SingleInstance::claim(folder);
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_NE(*claimed, nullptr);
}

TEST(SingleInstance, AFolderOthersCanReachIsRefused) {
    TempDir dir;
    const auto folder = dir.path() / "vorlane";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    auto claimed = SingleInstance::claim(folder);
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().find("not a folder private to this user"), std::string::npos);
}

}  // namespace
}  // namespace vorlane::shell
