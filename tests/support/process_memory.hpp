// The process's resident memory, read from /proc/self/status, and a thread that keeps the
// largest figure seen while something runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorlane::test {

// VmRSS in bytes.
inline uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // given in kB
    }
    throw std::runtime_error("no VmRSS in /proc/self/status");
}

// Samples the resident size every `period` from construction until `stop`; the peak
// includes a sample taken at each end.
class ResidentPeak {
public:
    explicit ResidentPeak(std::chrono::milliseconds period = std::chrono::milliseconds(10))
        : baseline_(resident_bytes()), peak_(baseline_), thread_([this, period] {
              while (!done_.load()) {
                  raise(resident_bytes());
                  std::this_thread::sleep_for(period);
              }
          }) {}
    ~ResidentPeak() { stop(); }
    ResidentPeak(const ResidentPeak&) = delete;
    ResidentPeak& operator=(const ResidentPeak&) = delete;

    void stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
            raise(resident_bytes());
        }
    }
    uint64_t baseline() const { return baseline_; }
    uint64_t peak() const { return peak_.load(); }
    // How far the resident size rose above where it started.
    uint64_t growth() const { return peak() - baseline_; }

private:
    void raise(uint64_t bytes) {
        uint64_t seen = peak_.load();
        while (bytes > seen && !peak_.compare_exchange_weak(seen, bytes)) {
        }
    }

    uint64_t baseline_;
    std::atomic<uint64_t> peak_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace vorlane::test
