// libsndfile keeps the reason a file failed to open in one process-wide slot, so an open
// that reports that reason holds this lock from the open until it has read it.
#pragma once

#include <mutex>

namespace vorlane {

inline std::mutex& sndfile_open_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace vorlane
