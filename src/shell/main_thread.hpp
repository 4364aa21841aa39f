// The GTK main loop owns the window, the web view and the dialogs; other threads reach them
// by handing work to it.
#pragma once

#include <functional>

namespace vorlane::shell {

// Runs `work` on the main loop: at once when called there, otherwise queued, in call order.
void on_main_thread(std::function<void()> work);

}  // namespace vorlane::shell
