/*
 * Turns the command line into GatewayOptions, supplies the help text and tells whether the
 * environment names a display. parse_gateway_options walks the arguments once, handling plain
 * switches itself and passing the rest to take_value for each option that needs a value. The first
 * bad argument ends parsing with no options and the reason in `status`.
 */
#include "gateway/core/gateway_options.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/program_paths.h"

namespace {

// Matches "--name VALUE" and "--name=VALUE"; advances `index` past the value.
// Returns false (with a failed `status`) when the value is missing or empty.
bool take_value(std::string_view name, int argc, const char* const* argv, int& index,
                std::string& value, platform::Status& status, bool& matched) {
    const std::string_view argument = argv[index];
    matched = false;
    if (argument == name) {
        matched = true;
        if (index + 1 >= argc || std::string_view(argv[index + 1]).empty()) {
            status = platform::Status::failure("option " + std::string(name) + " needs a value");
            return false;
        }
        // Moves the caller's index onto the value, so the loop's own increment then steps past it.
        // With "--home /data --demo", index goes from 1 to 2 here and the loop continues at 3.
        value = argv[++index];
        return true;
    }
    // The size test guarantees a character after the name before it is read. Requiring '=' there
    // keeps "--homedir" from passing as "--home"; it ends up as an unknown option.
    if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
        argument[name.size()] == '=') {
        matched = true;
        value = std::string(argument.substr(name.size() + 1));
        if (value.empty()) {
            status = platform::Status::failure("option " + std::string(name) + " needs a value");
            return false;
        }
        return true;
    }
    // True with `matched` still false means "not this option", which is no error: the caller goes
    // on to try the next name.
    return true;
}

}  // namespace

std::optional<GatewayOptions> parse_gateway_options(int argc, const char* const* argv,
                                                    platform::Status& status) {
    GatewayOptions options;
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
            // Parsing continues after this switch, so an unknown option later on the line still
            // makes the whole call fail.
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        bool matched = false;
        // A false result has already filled `status`, so it is returned as it is. `matched` has to
        // be checked separately, because true alone does not say that the argument was consumed.
        if (!take_value("--home", argc, argv, index, options.home, status, matched)) {
            return std::nullopt;
        }
        if (matched) {
            continue;
        }
        if (!take_value("--sdk", argc, argv, index, options.sdk, status, matched)) {
            return std::nullopt;
        }
        if (matched) {
            continue;
        }
        status = platform::Status::failure("unknown option " + std::string(argument));
        return std::nullopt;
    }
    return options;
}

std::string gateway_usage(const std::string& program_name) {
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
           "  --sdk PATH   video SDK library to load (default: libKivSdkDll.so beside\n"
           "               the executable, then the standard library search)\n"
           "  --demo       demonstration with the simulated video SDK\n"
           "  --help       show this text\n"
           "  --version    show the release\n"
           "\n"
           "Environment: KIV2ZOLT_CODEPAGE names the code page of plate texts and\n"
           "settings (default WINDOWS-1251); an encoding iconv does not know stops\n"
           "the program at start.\n";
}

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset. One non-empty variable is enough, and
        // its value is not examined or tried, so true does not prove that a window can be opened.
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}
