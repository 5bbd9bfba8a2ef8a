// How the program was asked to run, as the command line gives it (parsed in
// gateway/program/gateway_options.h): what the console, the window and the
// demonstration start from.
#pragma once

#include <string>
#include <vector>

#include "gateway/core/plate_output.h"

namespace kiv2zolt::core {

struct GatewayOptions {
    bool headless = false;
    bool demo = false;
    bool help = false;
    bool version = false;
    std::string home;  // empty: not given
    std::string sdk;   // empty: not given
    // Further outputs of every plate that the program registers (not from
    // the command line), after the gateway's own.
    std::vector<OutputFactory> outputs;
};

// True when a window can be shown: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set and not empty.
bool display_available();

}  // namespace kiv2zolt::core
