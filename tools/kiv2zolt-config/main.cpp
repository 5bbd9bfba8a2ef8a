// kiv2zolt-config: the gateway's settings from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "tools/kiv2zolt-config/config_tool.h"
#include "tools/kiv2zolt-config/terminal_password.h"

int main(int argc, char** argv) {
    using namespace kiv2zolt::config_tool;
    ToolIo io{std::cin, std::cout, std::cerr, read_password_from_terminal};
    // Drops the program name. With an argc of 0 there is none to drop, and the range is empty
    // instead of running backwards.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return run_config_tool(arguments, io);
}
