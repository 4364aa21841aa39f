// A disk that really fills up: a tmpfs of a few megabytes mounted on a folder of its own,
// where writes fail with ENOSPC ("No space left on device") and free space shrinks as
// files grow, as on a full disk. `FileSizeLimit` (file_size_limit.hpp) limits each file
// instead and needs no privileges; this needs CAP_SYS_ADMIN, and says so when it is missing
// so the test can skip.
#pragma once

#include <sys/mount.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "support/files.hpp"

namespace vorlane::test {

class SmallDisk {
public:
    static std::expected<std::unique_ptr<SmallDisk>, std::string> mount(uint64_t bytes) {
        std::unique_ptr<SmallDisk> disk(new SmallDisk);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("vorlane-test", disk->folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            return std::unexpected("cannot mount a tmpfs: " + std::system_category().message(errno));
        }
        disk->mounted_ = true;
        return disk;
    }
    // Unmounts (lazily, so a file left open cannot keep it) before the folder goes.
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }

private:
    SmallDisk() = default;
    TempDir folder_;
    bool mounted_ = false;
};

}  // namespace vorlane::test
