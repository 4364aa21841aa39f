// Times the native side's HTTP client moving one file to and from a presigned storage
// address, for bench/transfer.sh to set beside curl doing the same.
//   http_transfer_bench put URL FILE CONTENT_TYPE RUNS
//   http_transfer_bench get URL FILE RUNS
// Prints the median seconds of the runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "net/http_client.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool put = !args.empty() && args[0] == "put";
    if (args.size() != (put ? 5u : 4u)) {
        std::fprintf(stderr, "usage: http_transfer_bench put URL FILE CONTENT_TYPE RUNS | get URL FILE RUNS\n");
        return 2;
    }
    int runs = std::stoi(args.back());
    std::vector<double> seconds;
    vorlane::net::HttpClient client;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        if (put) {
            auto answer = client.send({.method = "PUT", .url = args[1], .bearer_token = {}, .content_type = args[3],
                                       .body = {}, .body_file = args[2]});
            if (!answer || !answer->ok()) {
                std::fprintf(stderr, "upload failed: %s\n", answer ? std::to_string(answer->status).c_str() : answer.error().c_str());
                return 1;
            }
        } else {
            std::filesystem::remove(args[2]);
            auto answer = client.download({.method = "GET", .url = args[1], .bearer_token = {}, .content_type = {},
                                           .body = {}, .body_file = {}},
                                          args[2]);
            if (!answer || !answer->ok()) {
                std::fprintf(stderr, "download failed: %s\n", answer ? std::to_string(answer->status).c_str() : answer.error().c_str());
                return 1;
            }
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f\n", seconds[seconds.size() / 2]);
    return 0;
}
