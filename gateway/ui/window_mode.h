// The gateway with its window: one instance per user and home folder, the main
// window until the operator ends the program.
#pragma once

#include <string>

#include "gateway/core/run_options.h"

namespace kiv2zolt::ui {

// Why no window can be shown here, in one plain-English sentence; empty when
// one can: $DISPLAY names an X display that opens, else $WAYLAND_DISPLAY a
// socket that takes a connection, else $QT_QPA_PLATFORM names a platform
// that needs no display. Without this check the application object would
// abort the program.
std::string display_problem();

// Starts as the console does (core::GatewayStart: signals, instance locks,
// the SDK with its diagnostic, the watchdog), creates the application object
// from argc/argv (Qt may take its own options out of them), makes sure that
// no other gateway of this user runs (otherwise says "Обнаружен повторный
// запуск программы Kiv2Zolt." on standard error and in a message box and
// returns 1), and runs the main window with a controller that loads the SDK
// named by --sdk (empty: the default search). The caller applies --home
// (platform::set_home_override) before calling and must not hold the
// instance locks (per user and per home folder). SIGINT and SIGTERM end the
// program in order, without the exit confirmation; SIGHUP reads the settings
// file again and applies it as the settings dialogs do. Under a service
// manager ($NOTIFY_SOCKET) it reports READY=1 once the window runs,
// RELOADING=1 / READY=1 around a SIGHUP, STOPPING=1 on a stop signal, and
// WATCHDOG=1 from the plate poll when the unit sets WatchdogSec=.
// Returns 0 when the operator ended the program, 1 when it could not start.
int run_window_mode(const core::GatewayOptions& options, int& argc, char** argv);

}  // namespace kiv2zolt::ui
