// The window's measures, each beside a reference measured in the same run:
// - start-up: from the program's exec to its page's first console line (the interface's first
//   script, once its /config request has answered on loopback), for `vorlane` and for
//   WebKitGTK's own MiniBrowser loading the same interface from a loopback HTTP server;
// - the command round trip page → native → page (`get_api_url`), 1000 calls, beside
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

#include "e2e/child_process.hpp"
#include "e2e/harness.hpp"
#include "e2e/xvfb.hpp"
#include "support/files.hpp"
#include "shell/assets/asset_table.hpp"

using namespace vorlane;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Milliseconds from starting `argv` until its output shows `marker` (the page's first console
// line, written by its first script once its /config request has answered).
double until_first_page_line(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& marker) {
    test::TempDir scratch;
    const auto output = scratch / "output.log";
    const auto started = Clock::now();
    auto program = e2e::ChildProcess::start({.argv = argv, .env = env, .output = output});
    if (!program) throw std::runtime_error(program.error());
    while (read_all(output).find(marker) == std::string::npos) {
        if (Clock::now() - started > std::chrono::seconds(30)) {
            throw std::runtime_error(fmt::format("{} showed no \"{}\":\n{}", argv[0], marker, read_all(output)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    program->stop();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (auto missing = e2e::Harness::missing_tools()) {
        fmt::print(stderr, "{}\n", *missing);
        return 1;
    }

    // The interface over loopback HTTP, for MiniBrowser, and the /config both pages ask for.
    httplib::Server server;
    server.set_mount_point("/", VORLANE_UI_DIST);
    server.set_file_extension_and_mimetype_mapping("js", "text/javascript");
    server.Get("/config", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(R"({"api_version":1})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string address = fmt::format("http://127.0.0.1:{}", port);

    test::TempDir home;
    auto display = e2e::Xvfb::start(home / "xvfb.log");
    if (!display) throw std::runtime_error(display.error());
    std::vector<double> ours, peer;
    for (int i = 0; i < runs; ++i) {
        test::TempDir run;
        std::filesystem::create_directories(run / "runtime");
        std::filesystem::permissions(run / "runtime", std::filesystem::perms::owner_all);
        const auto env = e2e::environment_with(
            {"DISPLAY=" + (*display)->display(), "API_URL=" + address, "HOME=" + run.path().string(),
             "XDG_CONFIG_HOME=" + (run / "config").string(), "XDG_DATA_HOME=" + (run / "data").string(),
             "XDG_CACHE_HOME=" + (run / "cache").string(), "XDG_RUNTIME_DIR=" + (run / "runtime").string(),
             "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1"});
        ours.push_back(until_first_page_line({VORLANE_APP_PATH}, env, "[page] log: [client]"));
        peer.push_back(until_first_page_line(
            {MINIBROWSER_PATH, "--enable-write-console-messages-to-stdout=true", address + "/"}, env, "[client]"));
    }
    server.stop();
    serving.join();
    fmt::print("start-up, exec to the page's first console line (median of {}): vorlane {:.0f} ms, "
               "MiniBrowser on the same interface {:.0f} ms, ratio {:.2f}\n",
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
        // The page's clock ticks in whole milliseconds: each sample is the mean of a batch of
        // ten calls made one after another, 100 batches, 1000 calls in all.
        const sample = async (call) => {
          const means = [];
          for (let b = 0; b < 100; ++b) {
            const t = performance.now();
            for (let i = 0; i < 10; ++i) await call();
            means.push((performance.now() - t) / 10);
          }
          return median(means);
        };
        (async () => {
          const bridge = await sample(() => window.vorlaneTest.invoke('get_api_url', {}));
          const http = await sample(async () => (await fetch(health)).text());
          done({bridge, http});
        })();)JS",
                                         nlohmann::json::array({(*harness)->api_url() + "/health"}));
    if (!timed) throw std::runtime_error(timed.error());
    const double bridge = (*timed)["bridge"].get<double>();
    const double http = (*timed)["http"].get<double>();
    fmt::print("command round trip get_api_url (1000 calls, median of batch means): {:.2f} ms; loopback fetch of /health {:.2f} ms; "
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
