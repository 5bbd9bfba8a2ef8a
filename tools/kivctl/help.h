// The help texts of kivctl and of each of its commands.
#pragma once

#include <string>

namespace kivctl {

// The program's help (commands and common options).
const char* ProgramHelp();
// The command's help, or nullptr for an unknown command.
const char* CommandHelp(const std::string& command);

}  // namespace kivctl
