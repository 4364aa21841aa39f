// Where the window may go: its own pages only. A link or window.open to an http(s) address
// opens in the user's browser instead; every other navigation is refused.
#pragma once

#include <string>

#include "shell/origins.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace vorlane::shell {

// Holds `view` to its own pages for as long as it lives.
void keep_to_own_pages(WebKitWebView* view, const Origins& origins);

// Hands an http(s) address to the desktop's opener (xdg-open, started without a shell);
// anything else is refused. False when nothing was started.
bool open_in_browser(const std::string& uri);

}  // namespace vorlane::shell
