// A real `vorlane-server` on 127.0.0.1 with a data folder of its own (and in a PostgreSQL run
// the folder's database, support/test_database), as every test that talks to a project server
// uses it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlane::test {

// Texts that must never appear in a server's log (passwords and tokens the tests used). Every
// `ServerProcess` checks its whole log against all of them when it goes.
void remember_secret(const std::string& secret);

class ServerProcess {
public:
    struct Options {
        std::vector<std::string> args;          // extra command-line options
        std::vector<std::string> env;           // "NAME=value" entries
        std::filesystem::path data_dir;         // empty: a fresh folder removed afterwards
    };
    ServerProcess();
    explicit ServerProcess(Options options);
    ~ServerProcess();  // stops the server and checks its log for remembered secrets
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // "http://127.0.0.1:{port}"
    const std::string& url() const { return url_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    pid_t pid() const { return pid_; }
    // Everything the server wrote on standard output and error, over all its runs.
    std::string log() const;

    // SIGKILL: the crash a power cut or the OOM killer would be.
    void kill();
    // SIGTERM, then waits; the exit status (-1 when it did not exit normally).
    int stop();
    // Starts the server again on the same data folder and port (after `kill` or `stop`).
    void start();

private:
    Options options_;
    std::filesystem::path scratch_;  // the log, and the data folder unless one was given
    std::filesystem::path data_dir_;
    std::filesystem::path log_file_;
    std::string url_;
    pid_t pid_ = -1;
};

}  // namespace vorlane::test
