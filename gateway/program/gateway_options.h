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

#include <string>

#include "gateway/core/run_options.h"
#include "platform/status.h"

namespace kiv2zolt::program {

// The exit statuses of Kiv2Zolt and kiv2zolt-window (also in gateway_usage()).
inline constexpr int exit_success = 0;  // ended by a stop signal or the operator
inline constexpr int exit_failure = 1;  // could not start, or stopped with an SDK call hanging
inline constexpr int exit_usage = 2;    // bad command line, code page or home folder

// Parses argv[1..]. A bad command line fails with a one-line explanation
// (StatusCode::invalid_argument).
platform::StatusOr<core::GatewayOptions> parse_gateway_options(int argc, const char* const* argv);

// The usage text printed by --help (UTF-8, several lines, ends in a newline).
std::string gateway_usage(const std::string& program_name);

}  // namespace kiv2zolt::program
