// The talkback room's door, GET /ws/talkback/{projectId}?token=<talkback token>: the token, the
// room it names and the membership are checked as ordinary HTTP before the upgrade.
#pragma once

#include "server/db/repositories.hpp"
#include "server/http/listener.hpp"
#include "server/live/talkback_hub.hpp"
#include "server/live/talkback_token.hpp"

namespace vorlane::server::live {

class TalkbackGate final : public Upgrades {
public:
    TalkbackGate(db::Repositories& repos, TalkbackHub& hub, const TalkbackKey& key)
        : repos_(repos), hub_(hub), key_(key) {}

    bool serves(std::string_view path) const override;
    std::expected<TakeOver, Response> admit(Request& request) override;
    void end_all(std::chrono::milliseconds wait) override;

private:
    db::Repositories& repos_;
    TalkbackHub& hub_;
    const TalkbackKey& key_;
};

}  // namespace vorlane::server::live
