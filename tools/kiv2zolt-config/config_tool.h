// kiv2zolt-config: edits and checks the settings of an installed gateway
// from the command line, through the gateway's own settings layer (same file
// rules, atomic rewrites, protected passwords).
//
// run_config_tool() takes the arguments after the program name and returns
// the exit status: 0 done, 1 failed, 2 usage error. It sets process-wide
// state (the key folder, the diagnostics sink), so one call per process, or
// one at a time.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kiv2zolt::config_tool {

struct ToolIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // Asks for a password without echo; nothing when there is no terminal.
    std::function<std::optional<std::string>(const std::string& prompt)> ask_password;
};

int run_config_tool(const std::vector<std::string>& arguments, ToolIo& io);

}  // namespace kiv2zolt::config_tool
