// The gateway without a window, e.g. as a service: the same controller with a
// console view. Every event-log line (status changes, recognised plates,
// deliveries to the access-control server) is printed to standard output as
// UTF-8, "[dd/mm/yyyy, hh:mm:ss] - text", one line each. The video servers are
// connected 100 ms after start and the connection states are polled every
// 1200 ms. SIGINT and SIGTERM end the program in order (controller destroyed,
// threads joined) with status 0.
//
// The function takes the single-instance lock itself, for as long as it runs;
// the caller must not hold it. A second instance prints the duplicate-start
// message to standard error and gets status 1. The caller applies --home
// (platform::set_home_override) before calling, and calls it before starting
// threads of its own (the stop signals are blocked in the calling thread and
// in the threads it starts, then taken by the main loop).
#pragma once

#include "gateway/core/gateway_options.h"

int run_console_mode(const GatewayOptions& options);
