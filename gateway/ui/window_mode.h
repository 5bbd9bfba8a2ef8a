// The gateway with its window: one instance per user, the main window until
// the operator ends the program.
#pragma once

#include "gateway/core/gateway_options.h"

// Creates the application object from argc/argv (Qt may take its own options
// out of them), makes sure that no other gateway of this user runs (otherwise
// shows "Обнаружен повторный запуск программы Kiv2Zolt." and returns 1), and
// runs the main window with a controller that loads the SDK named by --sdk
// (the simulated SDK for --demo without --sdk). The caller applies --home
// (platform::set_home_override) before calling and must not hold the
// single-instance lock. SIGINT and SIGTERM end the program in order, without
// the exit confirmation. Returns 0 when the operator ended the program, 1 when
// it could not start.
int run_window_mode(const GatewayOptions& options, int& argc, char** argv);
