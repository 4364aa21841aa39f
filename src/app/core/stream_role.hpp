// The live-stream role a machine plays (sender or receiver).
#pragma once

#include <memory>
#include <variant>

namespace vorlane {

// Made by the live-streaming module (app/live), which this layer may not include: shared
// pointers need only the names here. The role is their only owner, so dropping it stops the
// sender's worker or the receiver's pump.
class StreamSender;
class StreamReceiver;
using StreamRole = std::variant<std::shared_ptr<StreamSender>, std::shared_ptr<StreamReceiver>>;

}  // namespace vorlane
