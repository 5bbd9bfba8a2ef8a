// The access-control link: one TCP connection to the access-control server,
// logged in with an operator name and password, over which plate events go
// out as "LPREVENT" text lines.
//
// The link has its own thread; every network operation runs there, one job at
// a time, in the order queued, without ever blocking that thread (a name
// lookup, a connect, a reply are all waited for asynchronously and can be cut
// short). Once configured, the link connects and logs in without waiting for
// an event and keeps the connection: a close or reset by the server is noticed
// at once, a server gone silent within about 40 seconds (the system's
// keepalive), and a lost connection is made again in the background after a
// pause that grows from 1 to 30 seconds (5 minutes after a refused login).
// Every event handed over gets exactly one final outcome, reported as a value
// to the observer given at construction (see delivery_outcome.h); no call here
// waits for the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gateway/link/delivery_outcome.h"

namespace kiv2zolt::link {

struct LinkSeams;

class ZoltLink {
  public:
    // Receives one diagnostic text (UTF-8, plain English, no line end).
    using DiagnosticHandler = std::function<void(const std::string& text)>;

    // Starts the link thread; no connection is made before configure. Outcomes go to `observer`
    // (may be empty).
    explicit ZoltLink(DeliveryObserver observer);
    // The same with the name lookup and the clock replaced (tests; see
    // gateway/link/link_seams.h).
    ZoltLink(DeliveryObserver observer, LinkSeams seams);
    // Cancels the operation in progress (a name lookup too), joins the link
    // thread and reports the events still waiting (the one cut short
    // included) as one "abandoned" outcome; returns promptly.
    ~ZoltLink();

    ZoltLink(const ZoltLink&) = delete;
    ZoltLink& operator=(const ZoltLink&) = delete;

    // New server parameters, taken in order with the events: an event queued
    // before this call goes to the server in force when it was queued. The
    // same parameters as before keep the connection; others end it, and the
    // link connects with them at once. An empty host or operator name means no
    // server (as clear()). Texts are UTF-8; the operator name and password go
    // out in the process code page.
    void configure(std::string host, int32_t port, std::string user_name, std::string user_pass);
    // No server any more: the connection ends, and the events still waiting
    // and those queued later are "not sent" for want of an access-control
    // server (the one under way finishes).
    void clear();

    // True while a logged-in connection stands: from a successful login until
    // the connection ends (closed, reset, silent, a failed command) or the
    // parameters change.
    bool is_logged_in() const;

    // Queues one event and returns at once: at most 100 wait, and an event
    // beyond them is dropped (the newest goes) and reported as "dropped".
    // `camera` only labels the outcomes. The plate and the access point are
    // UTF-8 and go out in the process code page.
    void send_plate_event(std::string utf8_plate, std::string utf8_point_id, int32_t direction,
                          int32_t reserved, int camera = 0);

    // Events queued and not yet started. Any thread.
    int backlog_depth() const;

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

}  // namespace kiv2zolt::link
