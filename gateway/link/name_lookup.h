// Name resolution for the link that never holds the link thread: a lookup runs
// elsewhere and hands its result back, and the link can stop waiting for it at
// any moment (the system's lookup cannot be interrupted, only abandoned).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <string>
#include <vector>

namespace kiv2zolt::link {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// Receives a lookup's result: an error, or the addresses in the order given.
using ResolveDone = std::function<void(boost::system::error_code, Endpoints)>;

// Starts the lookup of `host` with the decimal port `service` and returns at
// once. `done` is called at most once, from any thread, at any later time (also
// after the link that asked is gone, which then ignores it).
using ResolveStep =
    std::function<void(const std::string& host, const std::string& service, ResolveDone done)>;

// The system's lookup: stream sockets over TCP, any address family, only the
// families the machine has configured. A numeric address is answered at once
// on the calling thread; a name is looked up on a thread of its own, which is
// abandoned (left to finish on its own) when nobody waits for it any more.
void system_resolve(const std::string& host, const std::string& service, ResolveDone done);

}  // namespace kiv2zolt::link
