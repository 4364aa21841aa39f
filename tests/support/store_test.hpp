// A store suite's fixture: the command registry over a store folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "app/core/audio_state.hpp"
#include "app/core/command_registry.hpp"
#include "app/core/desktop.hpp"
#include "app/core/event_sink.hpp"
#include "app/json/json.hpp"
#include "app/store/store.hpp"
#include "support/files.hpp"

namespace vorlane::test {

namespace fs = std::filesystem;

class DiscardEvents final : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

// The registry's store is rooted at `config()`, a folder of the test's own that nothing
// creates before the store does.
class StoreTest : public testing::Test {
protected:
    fs::path config() const { return home_.path() / "Vorlane"; }
    fs::path scratch() const { return scratch_.path(); }
    Store& store() { return registry_.store(); }
    CommandResult call(std::string_view command, const Json& args) { return registry_.call(command, args); }

private:
    TempDir home_;
    TempDir scratch_;

protected:
    AudioState state_;
    DiscardEvents events_;
    HeadlessDesktop desktop_;
    CommandRegistry registry_{state_, events_, desktop_, config()};
};

}  // namespace vorlane::test
