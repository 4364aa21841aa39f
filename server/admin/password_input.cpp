/*
 * Reads a new password as one line of piped standard input or, at a terminal, twice with echo
 * switched off, comparing the two entries so a typing mistake is caught.
 */
#include "server/admin/password_input.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace vorlane::server {
namespace {

// One line typed at the terminal with echo off; the terminal is restored whatever happens.
std::expected<std::string, std::string> prompt_hidden(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    // tcgetattr fails when standard input is not a terminal; the line is then read with the
    // terminal settings untouched and nothing is restored.
    bool hidden = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hidden) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the newline, so the next prompt starts on its own line.
        quiet.c_lflag |= ECHONL;
        hidden = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    std::string line;
    bool got = static_cast<bool>(std::getline(std::cin, line));
    // Restored before got is checked, so end of input also leaves echo on.
    if (hidden) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!got) return std::unexpected("no password was entered");
    return line;
}

}  // namespace

std::expected<std::string, std::string> read_new_password() {
    if (!::isatty(STDIN_FILENO)) {
        std::string line;
        if (!std::getline(std::cin, line)) return std::unexpected("no password on standard input (one line was expected)");
        // A trailing carriage return from a CRLF line ending is dropped.
        if (line.ends_with('\r')) line.pop_back();
        return line;
    }
    auto first = prompt_hidden("New password: ");
    if (!first) return first;
    auto again = prompt_hidden("The same password again: ");
    if (!again) return again;
    if (*first != *again) return std::unexpected("the two passwords differ");
    return first;
}

}  // namespace vorlane::server
