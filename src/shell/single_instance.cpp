/*
 * Keeps one running instance per user with a lock file and a Unix socket in a private folder.
 * claim checks the folder and socket path, then tries a non-blocking flock: when another process
 * holds it, hand_over connects to that process's socket and waits for a reply, and claim returns
 * nullptr. Otherwise it removes any stale socket, binds and listens, and returns an instance
 * holding both descriptors, so the lock lasts as long as the object. listen adds a main-loop watch
 * that answers each connection and calls the stored callback.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/os_error.hpp"

namespace vorlane::shell {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// The first launch takes its lock a moment before its socket listens.
constexpr auto kConnectPatience = std::chrono::seconds(3);

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / kSocketName).string();
    // sun_path must keep room for the terminating NUL that the zeroed address already supplies,
    // hence >=; with Linux's 108-byte sun_path a 108-character path is refused.
    if (path.size() >= sizeof address.sun_path) return std::unexpected(fmt::format("{}: path too long", path));
    path.copy(address.sun_path, path.size());
    return address;
}

// The folder must be ours alone: in /tmp anyone could have made it first.
std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("{}: {}", folder.string(), os_error_text(errno)));
    }
    struct stat info {};
    // lstat, not stat, so a symlink at this path fails the folder test instead of being followed.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(fmt::format("{}: {}", folder.string(), os_error_text(errno)));
    // Any group or other permission bit refuses the folder: 0755 fails, 0700 passes.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(fmt::format("{} is not a folder private to this user", folder.string()));
    }
    return {};
}

// Asks the running instance to present its window and waits for its acknowledgement.
std::expected<void, std::string> hand_over(const sockaddr_un& address) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Connecting fails while the first launch holds the lock but does not yet listen; it is
        // retried every 50 ms until the deadline.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // The receive timeout keeps an instance that never answers from blocking this launch
            // for good; any byte read counts as the acknowledgement.
            timeval patience{3, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            char ack[3] = {};
            if (::read(fd.get(), ack, sizeof ack) > 0) return {};
            return std::unexpected("Vorlane is already running but did not answer");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return std::unexpected(fmt::format("Vorlane is already running but cannot be reached: {}",
                                               os_error_text(errno)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::filesystem::path SingleInstance::default_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') return std::filesystem::path(runtime) / "vorlane";
    return std::filesystem::temp_directory_path() / fmt::format("vorlane-{}", ::getuid());
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(const std::filesystem::path& folder) {
    if (auto ready = private_folder(folder); !ready) return std::unexpected(ready.error());
    auto address = socket_address(folder);
    if (!address) return std::unexpected(address.error());

    // O_CLOEXEC keeps started programs from inheriting the descriptor and with it the flock.
    UniqueFd lock(::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid()) return std::unexpected(fmt::format("{}: {}", (folder / kLockName).string(), os_error_text(errno)));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return std::unexpected(fmt::format("instance lock: {}", os_error_text(errno)));
        if (auto handed = hand_over(*address); !handed) return std::unexpected(handed.error());
        return nullptr;
    }
    // The lock is ours, so a socket file left here belongs to a launch that has ended.
    ::unlink(address->sun_path);
    // Non-blocking, so accept4 in the watch returns at once when no client is waiting.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(socket.get(), 4) != 0) {
        return std::unexpected(fmt::format("{}: {}", address->sun_path, os_error_text(errno)));
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lock), std::move(socket)));
}

void SingleInstance::listen(std::function<void()> present) {
    present_ = std::move(present);
    source_ = g_unix_fd_add(
        socket_.get(), G_IO_IN,
        [](gint listener, GIOCondition, gpointer data) -> gboolean {
            UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (client.valid()) {
                (void)!::write(client.get(), "ok\n", 3);
                static_cast<SingleInstance*>(data)->present_();
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

SingleInstance::~SingleInstance() {
    // source_ stays 0 when listen was never called.
    if (source_ != 0) g_source_remove(source_);
}

}  // namespace vorlane::shell
