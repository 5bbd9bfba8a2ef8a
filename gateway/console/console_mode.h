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
// The function takes the instance locks itself (per user and per home
// folder), for as long as it runs; the caller must not hold them. A second
// instance prints the duplicate-start message to standard error and gets
// status 1. The caller applies --home (platform::set_home_override) and calls
// it before starting threads of its own that could take the signals, and
// names the SDK in options.sdk.
#pragma once

#include "gateway/core/run_options.h"

namespace kiv2zolt::console {

int run_console_mode(const core::GatewayOptions& options);

}  // namespace kiv2zolt::console
