// One window per user: the first launch holds a lock and listens on a socket in the user's
// runtime folder; a later launch finds the lock taken, asks the first to present its window
// and ends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/unique_fd.hpp"

namespace vorlane::shell {

class SingleInstance {
public:
    // $XDG_RUNTIME_DIR/vorlane, else /tmp/vorlane-<uid>; created private to the user.
    static std::filesystem::path default_folder();

    // The instance, when this launch is the first; nullptr when a running one was asked to
    // present its window; an error text when neither could be done.
    static std::expected<std::unique_ptr<SingleInstance>, std::string> claim(const std::filesystem::path& folder);

    // Calls `present` on the main loop for every later launch, until this object goes.
    void listen(std::function<void()> present);
    ~SingleInstance();

private:
    SingleInstance(UniqueFd lock, UniqueFd socket) : lock_(std::move(lock)), socket_(std::move(socket)) {}

    UniqueFd lock_;
    UniqueFd socket_;
    std::function<void()> present_;
    unsigned source_ = 0;
};

}  // namespace vorlane::shell
