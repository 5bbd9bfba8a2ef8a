// The access-control link: one TCP connection to the access-control server,
// logged in with an operator name and password, over which plate events go
// out as "LPREVENT" text lines.
//
// The link has its own thread; every network operation runs there, one job at
// a time, in the order queued, without ever blocking that thread (a name
// lookup, a connect, a reply are all waited for asynchronously and can be cut
// short). No connection exists until the first event is to be delivered.
// Delivery outcomes reach the operator only as event-log lines
// (log_to_main_window); no call here waits for the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zolt {
struct LinkSeams;
}

class ZoltLink {
  public:
    // Receives one diagnostic text (UTF-8, plain English, no line end).
    using DiagnosticHandler = std::function<void(const std::string& text)>;

    // Starts the link thread; no connection is made.
    ZoltLink();
    // The same with the name lookup and the clock replaced (tests; see
    // gateway/link/link_seams.h).
    explicit ZoltLink(zolt::LinkSeams seams);
    // Cancels the operation in progress (a name lookup too), drops queued
    // events and joins the link thread; returns promptly.
    ~ZoltLink();

    ZoltLink(const ZoltLink&) = delete;
    ZoltLink& operator=(const ZoltLink&) = delete;

    // New server parameters; the next event logs in anew with them. Texts are
    // narrow (process code page).
    void configure(std::string host, int32_t port, std::string user_name, std::string user_pass);

    // True after a successful login, until a command or login fails or the
    // parameters change.
    bool is_logged_in() const;

    // Queues one event (at most 100 wait; later ones are dropped silently) and
    // returns at once. Texts are narrow (process code page).
    void send_plate_event(std::string plate, std::string point_id, int32_t direction,
                          int32_t reserved);

    // Registers the receiver of diagnostics meant for standard error (an empty
    // handler unregisters it; by default there is none and nothing is said):
    // "access-control server HOST:PORT unreachable: REASON" when a connection or
    // its login cannot be made, and "access-control server refused the login:
    // REPLY" (the reply sanitised, never the password). Each is said once while
    // its cause lasts. Any thread; the handler runs on the link thread, must
    // return promptly and must not call back into the link. Once this returns,
    // the previous handler is no longer called.
    void set_diagnostic_handler(DiagnosticHandler handler);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
