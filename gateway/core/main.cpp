// Kiv2Zolt: passes recognised licence plates from the video system to the
// access-control server. Without a window for now: every start runs the
// console mode.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "gateway/core/console_mode.h"
#include "gateway/core/gateway_options.h"
#include "platform/program_paths.h"

int main(int argc, char** argv) {
    std::string error;
    const auto options = parse_gateway_options(argc, argv, error);
    const std::string program = argc > 0 ? argv[0] : "Kiv2Zolt";
    if (!options) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error.c_str(),
                     program.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(gateway_usage(program).c_str(), stdout);
        return 0;
    }
    if (!options->home.empty()) {
        struct stat info {};
        if (stat(options->home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "%s: the home folder %s does not exist\n", program.c_str(),
                         options->home.c_str());
            return 2;
        }
        platform::set_home_override(options->home);
    }
    return run_console_mode(*options);
}
