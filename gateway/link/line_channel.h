// The link's conversation with the access-control server over one socket:
// connecting, writing a command line, reading a reply line, and the login
// made of them, each by the link's rules and time limits. Shared by ZoltLink
// and the blocking login check (login_check.h). Used on the thread that runs
// the socket's I/O context only.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/link/asio_coroutines.h"
#include "gateway/link/name_lookup.h"
#include "gateway/link/socket_deadline.h"
#include "platform/clock.h"

namespace kiv2zolt::link {

// A reply must end with CR LF within this many bytes.
inline constexpr std::size_t reply_limit = 2048;

struct ChannelLimits {
    // A black-holed server must not hold the link: every connect attempt and
    // every write has its own limit.
    std::chrono::milliseconds connect_per_address{5000};
    std::chrono::milliseconds write{5000};
    // Reading a reply waits for data up to 200 ms at a time; 16 such waits in
    // a row without a byte (about 3 seconds) mean a silent server. However the
    // bytes trickle in, a reply must be complete within 10 seconds.
    int empty_wait_limit = 16;
    std::chrono::milliseconds empty_wait_length{200};
    std::chrono::steady_clock::duration reply{std::chrono::seconds(10)};
    // A connection that carries nothing is probed by the system: after
    // keepalive_idle without traffic, every keepalive_interval; when nothing
    // has been acknowledged for unacknowledged_limit (a probe or a line), the
    // connection fails. A server that went away silently is noticed within
    // about 40 seconds.
    std::chrono::seconds keepalive_idle{20};
    std::chrono::seconds keepalive_interval{5};
    int keepalive_count = 4;
    std::chrono::milliseconds unacknowledged_limit{40000};
};

// The step of a login that failed.
enum class LoginStep { checking, connecting, sending, reading, answered };

// The parameters' own faults, before any connection: a line break in the
// operator name or password (login_not_sendable), a port outside 1..65535
// (bad_port).
boost::system::error_code login_parameter_error(std::string_view user_name,
                                                std::string_view user_pass, int32_t port);

class LineChannel {
  public:
    // `clock` takes every time decision of a reply; `stopping` ends every
    // step at its next look (the owner's destruction). All must outlive the
    // channel.
    LineChannel(boost::asio::ip::tcp::socket& socket, SocketDeadline& deadline,
                platform::Clock& clock, const std::atomic<bool>& stopping,
                ChannelLimits limits = {});

    // Connects to the first of `endpoints` that answers, sends the login line
    // and reads its reply (reply()). Success when the server accepted it;
    // login_refused when it answered otherwise. `failed_at` tells the step.
    boost::asio::awaitable<boost::system::error_code> log_in(Endpoints endpoints,
                                                             std::string_view user_name,
                                                             std::string_view user_pass,
                                                             LoginStep& failed_at);

    // Writes `text` and CR LF.
    boost::asio::awaitable<boost::system::error_code> write_line(const std::string& text);

    // Reads one reply line, CR LF included, into reply().
    boost::asio::awaitable<boost::system::error_code> read_reply();

    // The last reply read (or what arrived of it).
    const std::string& reply() const { return reply_; }

    const ChannelLimits& limits() const { return limits_; }

  private:
    // Sets the system's probing of an idle connection (see ChannelLimits).
    void watch_for_silence();

    using TimePoint = std::chrono::steady_clock::time_point;

    boost::asio::awaitable<boost::system::error_code> pause(
        std::chrono::steady_clock::duration length, TimePoint give_up_at);

    boost::asio::ip::tcp::socket& socket_;
    SocketDeadline& deadline_;
    platform::Clock& clock_;
    const std::atomic<bool>& stopping_;
    const ChannelLimits limits_;
    std::array<char, 1600> receive_buffer_{};
    std::string reply_;
};

}  // namespace kiv2zolt::link
