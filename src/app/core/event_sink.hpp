#pragma once

#include <string_view>

#include "app/json/json.hpp"

namespace vorlane {

// Where native events go: every window of the shell, or the lines of a headless session.
// Emitting is best-effort and may happen from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace vorlane
