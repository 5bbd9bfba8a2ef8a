/*
 * Turns the command line into a GatewayOptions and holds the usage text. parse_gateway_options()
 * walks the arguments once: plain switches are compared directly, options with a value go through
 * take_value(), and the first argument that fits neither ends the parse with an error. The two
 * functions share the loop index, which take_value() moves when the value is an argument of its
 * own.
 */
#include "gateway/program/gateway_options.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/program_paths.h"

namespace kiv2zolt::program {

namespace {

platform::Status missing_value(std::string_view name) {
    return platform::Status::failure(platform::StatusCode::invalid_argument,
                                     "option " + std::string(name) + " needs a value");
}

// Matches "--name VALUE" and "--name=VALUE"; advances `index` past the value.
// True when the argument is this option; fails when its value is missing or
// empty.
platform::StatusOr<bool> take_value(std::string_view name, int argc, const char* const* argv,
                                    int& index, std::string& value) {
    const std::string_view argument = argv[index];
    if (argument == name) {
        // The next argument is taken as it stands, even when it starts with dashes: "--home
        // --demo" makes "--demo" the folder.
        if (index + 1 >= argc || std::string_view(argv[index + 1]).empty()) {
            return missing_value(name);
        }
        // Leaves index on the value, so that the caller's ++index goes on to the argument after
        // it.
        value = argv[++index];
        return true;
    }
    // The '=' must follow the name at once. In "--home=/srv/kiv" it is at position 6 and the value
    // starts at 7; "--homes" matches nothing here and ends as an unknown option. Further '=' signs
    // belong to the value.
    if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
        argument[name.size()] == '=') {
        value = std::string(argument.substr(name.size() + 1));
        if (value.empty()) return missing_value(name);
        return true;
    }
    return false;
}

}  // namespace

platform::StatusOr<core::GatewayOptions> parse_gateway_options(int argc, const char* const* argv) {
    // A repeated option overwrites the earlier value, so the last one counts. --help and --version
    // do not end the loop: a bad argument after them still fails the whole parse.
    core::GatewayOptions options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--headless") {
            options.headless = true;
            continue;
        }
        if (argument == "--demo") {
            options.demo = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        bool matched = false;
        // Each name is paired with the member that take_value() fills directly. A false result
        // leaves index and member untouched, so the next name can be tried on the same argument.
        for (const auto& [name, value] :
             {std::pair{"--home", &options.home}, std::pair{"--sdk", &options.sdk}}) {
            const platform::StatusOr<bool> taken = take_value(name, argc, argv, index, *value);
            if (!taken.ok()) return taken.status();
            if (*taken) {
                matched = true;
                break;
            }
        }
        if (matched) continue;
        return platform::Status::failure(platform::StatusCode::invalid_argument,
                                         "unknown option " + std::string(argument));
    }
    return options;
}

std::string gateway_usage(const std::string& program_name) {
    // The exit statuses in this text restate the exit_ constants of the header; change both
    // together.
    return "Usage: " + program_name +
           " [--headless] [--home DIR] [--sdk PATH] [--demo] [--version]\n"
           "\n"
           "Passes licence plates recognised by the video system to the access-control\n"
           "server.\n"
           "\n"
           "  --headless   run without a window; every event-log line is printed to\n"
           "               standard output, SIGINT or SIGTERM end the program\n"
           "  --home DIR   folder of settings.txt and of the plate archive \"plates\"\n"
           "               (default: the folder of the executable)\n"
           "  --sdk PATH   video SDK library to load; by default libKivSdkDll.so is\n"
           "               looked for in the installation's SDK folder\n"
           "               (/usr/lib/<arch>/kiv2zolt/sdk/ for the packages), then in\n"
           "               the executable's folder, then by the standard library search\n"
           "  --demo       demonstration with the simulated video SDK\n"
           "  --help       show this text\n"
           "  --version    show the release\n"
           "\n"
           "Environment: KIV2ZOLT_CODEPAGE names the code page of plate texts and\n"
           "settings (default WINDOWS-1251); an encoding iconv does not know stops\n"
           "the program at start.\n"
           "\n"
           "Exit status:\n"
           "  0  ended by SIGINT, SIGTERM or the operator\n"
           "  1  could not start (a second instance, the signals or a thread could not\n"
           "     be taken), or a video SDK call still hung when it stopped\n"
           "  2  bad command line, unknown KIV2ZOLT_CODEPAGE or missing home folder\n";
}

}  // namespace kiv2zolt::program
