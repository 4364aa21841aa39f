// The window's measures, each beside a reference measured in the same run:
// - start-up: from the program's exec to its page's first script (DOMContentLoaded, which the
//   page's module scripts run just before), for `vorlane` and for WebKitGTK's own MiniBrowser
//   loading the same interface from a loopback HTTP server;
// - the command round trip page → native → page (`get_api_url`), median of 1000 calls, beside
//   a fetch of the project server's /health over loopback from the same page;
// - the executable's size, stripped and not, and the interface packed into it.
//
//   build/bench/window_bench [RUNS]     (under the e2e harness: Xvfb, WebKitWebDriver)
#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "shell/assets/asset_table.hpp"

using namespace vorlane;

namespace {

// When the process started, in ms since the epoch (to the kernel's clock tick).
double process_start_ms(pid_t pid) {
    std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in ticks since boot
    const double ticks = std::stod(field);
    std::ifstream boot("/proc/stat");
    std::string key;
    double boot_time = 0;
    while (boot >> key) {
        if (key == "btime") {
            boot >> boot_time;
            break;
        }
    }
    return boot_time * 1000.0 + ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

const char* kFirstScript =
    "const n = performance.getEntriesByType('navigation')[0];"
    "return n && n.domContentLoadedEventStart > 0 ? performance.timeOrigin + n.domContentLoadedEventStart : null;";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Exec to first script of the program the harness starts, once.
double start_up_ms(e2e::Harness::Options options) {
    const auto program = options.browser;
    auto harness = e2e::Harness::start(std::move(options));
    if (!harness) throw std::runtime_error(harness.error());
    auto pids = (*harness)->processes_of(program);
    if (pids.empty()) throw std::runtime_error("the browser's process was not found");
    auto loaded = (*harness)->wait_for(fmt::format("return ((() => {{ {} }})()) !== null;", kFirstScript),
                                       std::chrono::seconds(30));
    if (!loaded) throw std::runtime_error(loaded.error());
    auto first = (*harness)->session().execute(kFirstScript);
    if (!first || !first->is_number()) throw std::runtime_error("no first-script time from the page");
    return first->get<double>() - process_start_ms(*std::min_element(pids.begin(), pids.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (auto missing = e2e::Harness::missing_tools()) {
        fmt::print(stderr, "{}\n", *missing);
        return 1;
    }

    // The same interface over loopback HTTP for MiniBrowser.
    httplib::Server server;
    server.set_mount_point("/", VORLANE_UI_DIST);
    server.set_file_extension_and_mimetype_mapping("js", "text/javascript");
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    std::vector<double> ours, peer;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(start_up_ms({.browser = VORLANE_APP_PATH, .name = "WindowBench.StartUp"}));
        peer.push_back(start_up_ms({.browser = MINIBROWSER_PATH,
                                    .browser_args = {"--automation", fmt::format("http://127.0.0.1:{}/", port)},
                                    .name = "WindowBench.PeerStartUp",
                                    .project_server = false,
                                    .jack = false}));
    }
    server.stop();
    serving.join();
    fmt::print("start-up, exec to first page script (median of {}): vorlane {:.0f} ms, MiniBrowser {:.0f} ms, "
               "ratio {:.2f}\n",
               runs, median(ours), median(peer), median(ours) / median(peer));

    auto harness = e2e::Harness::start({.browser = VORLANE_APP_PATH, .name = "WindowBench.RoundTrip"});
    if (!harness) throw std::runtime_error(harness.error());
    auto& session = (*harness)->session();
    if (auto opened = session.navigate("vorlane://app/test/bridge.html"); !opened) throw std::runtime_error(opened.error());
    if (auto ready = (*harness)->wait_for("return window.vorlaneTest !== undefined", std::chrono::seconds(30)); !ready) {
        throw std::runtime_error(ready.error());
    }
    auto timed = session.execute_async(R"JS(
        const [health, done] = arguments;
        const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
        (async () => {
          const bridge = [], http = [];
          for (let i = 0; i < 1000; ++i) {
            const t = performance.now();
            await window.vorlaneTest.invoke('get_api_url', {});
            bridge.push(performance.now() - t);
          }
          for (let i = 0; i < 1000; ++i) {
            const t = performance.now();
            await (await fetch(health)).text();
            http.push(performance.now() - t);
          }
          done({bridge: median(bridge), http: median(http)});
        })();)JS",
                                         nlohmann::json::array({(*harness)->api_url() + "/health"}));
    if (!timed) throw std::runtime_error(timed.error());
    const double bridge = (*timed)["bridge"].get<double>();
    const double http = (*timed)["http"].get<double>();
    fmt::print("command round trip get_api_url (median of 1000): {:.3f} ms; loopback fetch of /health {:.3f} ms; "
               "ratio {:.2f}\n",
               bridge, http, bridge / http);

    size_t packed = 0, unpacked = 0;
    for (const auto& asset : shell::packed_assets()) {
        packed += asset.compressed.size();
        unpacked += asset.size;
    }
    const std::string stripped = fmt::format("/tmp/vorlane-stripped-{}", getpid());
    const bool strip_ok = std::system(fmt::format("strip -o {} {}", stripped, VORLANE_APP_PATH).c_str()) == 0;
    fmt::print("executable: {:.1f} MB as built, {:.1f} MB stripped; interface {:.0f} KB packed from {:.0f} KB\n",
               static_cast<double>(std::filesystem::file_size(VORLANE_APP_PATH)) / 1e6,
               strip_ok ? static_cast<double>(std::filesystem::file_size(stripped)) / 1e6 : 0.0,
               static_cast<double>(packed) / 1e3, static_cast<double>(unpacked) / 1e3);
    std::filesystem::remove(stripped);
    return 0;
}
