// Reads what the process writes to standard error (the log lines) while it runs, so a
// test can wait for a line that another thread writes.
#pragma once

#include <filesystem>
#include <string>

namespace vorlane::test {

// Sends standard error to a file for its lifetime; at the end restores it and passes
// everything captured on, so nothing is lost from the test's own output.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const;
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

}  // namespace vorlane::test
