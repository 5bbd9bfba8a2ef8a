// Command-line options of Kiv2Zolt:
//   --headless      run the console mode (no window)
//   --home DIR      the folder that holds settings.txt and the plate archive
//                   (default: the executable's folder)
//   --sdk PATH      the video SDK library to load
//   --demo          demonstration: simulated SDK and servers
//   --help          print the usage and exit
//   --version       print the release and exit
// "--home=DIR" and "--sdk=PATH" are accepted too.
#pragma once

#include <optional>
#include <string>

struct GatewayOptions {
    bool headless = false;
    bool demo = false;
    bool help = false;
    bool version = false;
    std::string home;  // empty: not given
    std::string sdk;   // empty: not given
};

// Parses argv[1..]. On a bad command line returns nothing and sets `error` to
// a one-line explanation.
std::optional<GatewayOptions> parse_gateway_options(int argc, const char* const* argv,
                                                    std::string& error);

// The usage text printed by --help (UTF-8, several lines, ends in a newline).
std::string gateway_usage(const std::string& program_name);

// The simulated SDK for the demonstration: libKivSdkSim.so beside the
// executable when it is there, otherwise the one of the build tree.
std::string simulated_sdk_path();
