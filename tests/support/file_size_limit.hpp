// A disk that fills up, made without privileges: a limit on the size of the files this
// process writes (RLIMIT_FSIZE). A write that crosses the limit is cut short at it and the
// next one fails with EFBIG ("File too large"), as writes do on a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <stdexcept>

namespace vorlane::test {

// In force from construction until `lift` or destruction, which put back the limit found
// at construction; nested limits therefore unwind in order. SIGXFSZ, which would end the
// process at the failing write, is ignored meanwhile. The limit covers every regular file
// the process writes, so keep whatever else the test writes meanwhile small.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (::getrlimit(RLIMIT_FSIZE, &saved_limit_) != 0 || ::sigaction(SIGXFSZ, &ignore, &saved_action_) != 0) {
            throw std::runtime_error("cannot read the file size limit");
        }
        rlimit limit = saved_limit_;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::sigaction(SIGXFSZ, &saved_action_, nullptr);
            throw std::runtime_error("cannot set the file size limit");
        }
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // The condition is gone: files may grow as before.
    void lift() {
        if (!active_) return;
        active_ = false;
        ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
        ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    }

private:
    rlimit saved_limit_{};
    struct sigaction saved_action_ {};
    bool active_ = true;
};

}  // namespace vorlane::test
