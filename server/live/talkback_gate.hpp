// The talkback room's door, GET /ws/talkback/{projectId}?token=<talkback token>: the token, the
// room it names and the membership are checked as ordinary HTTP before the upgrade.
#pragma once

#include "server/live/gate_common.hpp"
#include "server/live/talkback_hub.hpp"
#include "server/live/talkback_token.hpp"

namespace vorlane::server::live {

class TalkbackGate final : public LiveGate<TalkbackHub> {
public:
    TalkbackGate(db::Repositories& repos, TalkbackHub& hub, const TalkbackKey& key,
                 std::chrono::milliseconds ping_interval)
        : LiveGate("/ws/talkback/", repos, hub, ping_interval), key_(key) {}

    std::expected<TakeOver, Response> admit(Request& request) override;

private:
    const TalkbackKey& key_;
};

}  // namespace vorlane::server::live
