// The page's console, forwarded to standard error as "[page] level: text". Console lines can
// carry what the page was working with, so the socket addresses and tokens they may hold are
// blanked before they are written.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace vorlane::shell {

struct Origins;

// `text` with WebSocket addresses, bearer tokens, token-like query values and JWTs blanked.
std::string redact_page_text(std::string_view text);

// Installs the forwarding script in `view`'s pages (top frame, before any page script) and the
// handler that writes the lines. Only the application's own pages are heard.
void forward_page_console(WebKitWebView* view, const Origins& origins);

}  // namespace vorlane::shell
