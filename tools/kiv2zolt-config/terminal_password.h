// Reading a password from the terminal without echo.
#pragma once

#include <optional>
#include <string>

namespace kiv2zolt::config_tool {

// Prints `prompt` on the terminal (/dev/tty), reads one line with echo off
// and restores the terminal, also when a signal ends the wait. Nothing when
// there is no terminal or the input ends.
std::optional<std::string> read_password_from_terminal(const std::string& prompt);

}  // namespace kiv2zolt::config_tool
