// Which pages may call the native side and what a log line may show of an address.
#include <gtest/gtest.h>

#include "shell/origins.hpp"
#include "shell/page_console.hpp"

namespace vorlane::shell {
namespace {

TEST(Origins, OnlyTheAppOriginItselfIsOwn) {
    struct Case {
        const char* uri;
        bool own;
        bool own_in_development;
    };
    const Case cases[] = {
        {"vorlane://app", true, true},
        {"vorlane://app/", true, true},
        {"vorlane://app/projects/a/session?x=1#y", true, true},
        {"vorlane://app?x", true, true},
        {"vorlane://app.evil.example/", false, false},
        {"vorlane://apple/", false, false},
        {"vorlane://app@evil.example/", false, false},
        {"vorlane://app:80/", false, false},
        {"https://app/", false, false},
        {"http://localhost:5173/", false, true},
        {"http://localhost:5173/projects", false, true},
        {"http://localhost:51730/", false, false},
        {"http://localhost:5173.evil.example/", false, false},
        {"http://127.0.0.1:5173/", false, false},
        {"about:blank", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Origins{.development = false}.is_own(c.uri), c.own) << c.uri;
        EXPECT_EQ(Origins{.development = true}.is_own(c.uri), c.own_in_development) << c.uri;
    }
}

TEST(Origins, LogLinesShowOnlySchemeAndHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://evil.example/path?token=secret#x", "https://evil.example"},
        {"http://user:password@host.example:8080/x", "http://host.example:8080"},
        {"vorlane://app/projects/1", "vorlane://app"},
        {"data:text/html,<script>secret</script>", "data:"},
        {"nonsense", "?"},
    };
    for (const auto& [uri, shown] : cases) EXPECT_EQ(origin_for_log(uri), shown) << uri;
}

TEST(PageConsole, SocketAddressesAndTokensAreBlanked) {
    const std::pair<const char*, const char*> cases[] = {
        {"[session] connecting to ws://127.0.0.1:47800/projects/p/session?token=abc",
         "[session] connecting to <socket address>"},
        {"open wss://studio.example/live done", "open <socket address> done"},
        {"Authorization: Bearer 3q2-+/x.y= sent", "Authorization: Bearer <token> sent"},
        {"GET https://s.example/o?sig=deadbeef&expires=5", "GET https://s.example/o?sig=<token>&expires=5"},
        {"url ?x=1&auth_token=zz9 end", "url ?x=1&auth_token=<token> end"},
        {"jwt eyJhbGciOi.eyJzdWIi.c2lnbmF0dXJl here", "jwt <token> here"},
        {"[client] server config loaded: {\"name\":\"Home\"}", "[client] server config loaded: {\"name\":\"Home\"}"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(redact_page_text(text), shown) << text;
}

}  // namespace
}  // namespace vorlane::shell
