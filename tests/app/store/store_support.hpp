// Shared by the store suites: a private store folder per test, the command registry over
// it, and runs of `vorlane-cli session`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/audio_state.hpp"
#include "app/core/command_registry.hpp"
#include "app/core/desktop.hpp"
#include "app/core/event_sink.hpp"
#include "app/json/json.hpp"
#include "app/store/store.hpp"
#include "support/files.hpp"

namespace vorlane::test {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);

class DiscardEvents final : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

// The registry's store is rooted at `config()`, a folder of the test's own that nothing
// creates before the store does.
class StoreTest : public ::testing::Test {
protected:
    fs::path config() const { return home_.path() / "Vorlane"; }
    fs::path scratch() const { return scratch_.path(); }
    Store& store() { return registry_.store(); }
    CommandResult call(std::string_view command, const Json& args);

private:
    TempDir home_;
    TempDir scratch_;

protected:
    AudioState state_;
    DiscardEvents events_;
    HeadlessDesktop desktop_;
    CommandRegistry registry_{state_, events_, desktop_, config()};
};

struct SessionRun {
    std::vector<Json> lines;  // every line written on stdout, parsed
    std::string err;          // standard error
};

// Runs `vorlane-cli session` on `requests` with XDG_CONFIG_HOME set to `config_home` in its
// environment only.
// `shell_prefix` runs first in the session's own shell (for limits such as "ulimit -f 0").
SessionRun run_session(const fs::path& config_home, const std::vector<Json>& requests,
                       const std::string& shell_prefix = "");

}  // namespace vorlane::test
