/*
 * Redirects the process's standard error into a temporary file for the object's lifetime, then
 * restores it and writes the captured text back to the real standard error, so the output is still
 * seen.
 */
#include "support/stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>


namespace vorlane::test {

// The object's address joins the pid in the file name, so captures alive at once use different
// files.
StderrCapture::StderrCapture()
    : path_(std::filesystem::temp_directory_path() / ("vorlane-stderr-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log")) {
    saved_ = ::dup(STDERR_FILENO);
    int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
}

StderrCapture::~StderrCapture() {
    std::string captured = text();
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, captured.data(), captured.size());
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string StderrCapture::text() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vorlane::test
