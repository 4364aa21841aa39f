// `vorlane-server backup DIR`: a copy of a data folder that a server can run on.
#pragma once

#include "server/config.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vorlane::server {

extern const char* const backup_usage;

struct BackupSummary {
    size_t linked = 0;  // objects hard-linked (same file system)
    size_t copied = 0;  // objects copied
    bool secret = false;  // a folder never served has none yet
};

// Writes the backup of `data_dir` to `target` (which must not exist or be empty): a snapshot
// of the database taken while a server may be writing it, then the objects, which are never
// changed once stored, then the secret. Built under "{target}.partial" and renamed at the end,
// so `target` holds a whole backup or nothing.
std::expected<BackupSummary, std::string> write_backup(const std::filesystem::path& data_dir,
                                                       const std::filesystem::path& target);

// The exit status: 0 done, 1 failed, 2 a usage error.
int run_backup_command(std::span<const std::string> args, const Environment& environment);

}  // namespace vorlane::server
