// The gateway without a window, e.g. as a service: a gateway session with a
// console view. Every event-log line (status changes, recognised plates,
// deliveries to the access-control server) is printed to standard output as
// UTF-8, "[dd/mm/yyyy, hh:mm:ss] - text", one line each.
//
// Signals: SIGINT and SIGTERM end the program in order (session stopped,
// threads joined) with status 0, within about 3 s even when a video SDK call
// never returns: then the rest is stopped and flushed, standard error names
// the call, the SDK stays loaded and the status is 1; SIGHUP reads
// settings.txt again and applies
// it as the settings dialogs do. Standard output that does not take the last
// lines within a moment holds nothing up: they are dropped and counted on
// standard error.
//
// Under a service manager (Type=notify): READY=1 once the settings are applied
// and the worker runs, RELOADING=1 / READY=1 around a SIGHUP, STATUS= with the
// counts of plates sent and not sent, WATCHDOG=1 after every plate poll of the
// worker, STOPPING=1 at the end.
//
// The function starts as the window does (core::GatewayStart: signals,
// instance locks per user and per home folder, the SDK and the watchdog) and
// holds the locks for as long as it runs; the caller must not hold them. A
// second instance says the duplicate-start message on standard error (error
// priority in the journal) and gets status 1, as does any other start that
// fails.
//
// Standard output that is the journal gets the event-log lines that report a
// failure or a loss at warning priority, the others at info. The caller applies --home
// (platform::set_home_override) and calls it before starting threads of its own that could take the
// signals, and names the SDK in options.sdk.
#pragma once

#include "gateway/core/run_options.h"

namespace kiv2zolt::console {

int run_console_mode(const core::GatewayOptions& options);

}  // namespace kiv2zolt::console
