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

// Parses argv[1..]. A bad command line fails with a one-line explanation
// (StatusCode::invalid_argument).
platform::StatusOr<core::GatewayOptions> parse_gateway_options(int argc, const char* const* argv);

// The usage text printed by --help (UTF-8, several lines, ends in a newline).
std::string gateway_usage(const std::string& program_name);

}  // namespace kiv2zolt::program
