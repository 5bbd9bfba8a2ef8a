// The access-control link: one TCP connection to the access-control server,
// logged in with an operator name and password, over which plate events go
// out as "LPREVENT" text lines.
//
// The link has its own thread; every network operation runs there, one job at
// a time, in the order queued. No connection exists until the first event is to
// be delivered. Delivery outcomes reach the operator only as event-log lines
// (log_to_main_window); no call here waits for the network.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ZoltLink {
  public:
    // Starts the link thread; no connection is made.
    ZoltLink();
    // Cancels the operation in progress, drops queued events and joins the link
    // thread.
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

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
