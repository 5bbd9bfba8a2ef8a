/*
 * Makes one login on the calling thread and turns its outcome into an answer or a one-line reason.
 * The parameters are checked first, then the name is looked up, and only then does a private I/O
 * context run the connect, send and read steps as a coroutine. That coroutine reports through two
 * variables of the caller: how far it got and with which error. Both are read after the context
 * has run dry, and together they choose the status code and the wording.
 */
#include "gateway/link/login_check.h"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <future>
#include <memory>
#include <utility>

#include "gateway/link/line_channel.h"
#include "gateway/link/link_error.h"
#include "platform/codepage.h"

namespace kiv2zolt::link {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

struct Lookup {
    error_code ec;
    Endpoints endpoints;
};

// The resolver's own wording for the lookup failures it names.
std::string lookup_text(const error_code& ec) {
    // Turns Asio's codes back into getaddrinfo's, whose texts gai_strerror knows. Codes that were
    // folded into host_not_found during the lookup all read like EAI_NONAME here.
    if (ec == asio::error::host_not_found) return ::gai_strerror(EAI_NONAME);
    if (ec == asio::error::host_not_found_try_again) return ::gai_strerror(EAI_AGAIN);
    if (ec == asio::error::no_recovery) return ::gai_strerror(EAI_FAIL);
    if (ec == asio::error::service_not_found) return ::gai_strerror(EAI_SERVICE);
    return ec.message();
}

// The step reached chooses the wording, because the same error means different things at different
// steps: timed_out while connecting is "no answer in time", while sending it is "the login could
// not be sent".
std::string failure_text(LoginStep step, const error_code& ec, const std::string& reply) {
    switch (step) {
        case LoginStep::connecting:
            if (ec == asio::error::timed_out) return "no answer in time";
            if (ec == asio::error::host_not_found) return "no address";
            return ec.message();
        case LoginStep::sending:
            return "the login could not be sent";
        case LoginStep::reading:
            // A close before any reply text counts as silence; if part of a line had arrived, the
            // error's own message tells of the close instead.
            if (ec == LinkErrc::not_sending_anything || ec == LinkErrc::reply_too_slow ||
                (ec == LinkErrc::connection_closed && reply.empty())) {
                return "no reply to the login";
            }
            return ec.message();
        case LoginStep::checking:
        case LoginStep::answered:
            break;
    }
    return ec.message();
}

// The reference parameters must outlive the coroutine. They do, since check_login keeps them on
// its stack until io.run() has returned.
asio::awaitable<void> run_login(LineChannel& channel, Endpoints endpoints,
                                const std::string& user_name, const std::string& user_pass,
                                LoginStep& step, error_code& result) {
    result = co_await channel.log_in(std::move(endpoints), user_name, user_pass, step);
}

}  // namespace

platform::StatusOr<LoginAnswer> check_login(const std::string& host, int32_t port,
                                            const std::string& user_name,
                                            const std::string& user_pass,
                                            std::chrono::milliseconds limit) {
    using platform::Status;
    using platform::StatusCode;
    // Sent as the link sends them: in the process code page.
    const std::string name = platform::utf8_to_narrow(user_name);
    const std::string pass = platform::utf8_to_narrow(user_pass);
    // Checked on the converted texts, since those are the bytes that go out, and before the
    // lookup, so that bad parameters cause no network traffic.
    const error_code fault = login_parameter_error(name, pass, port);
    if (fault == LinkErrc::bad_port) {
        return Status::failure(StatusCode::invalid_argument,
                               "the port " + std::to_string(port) + " is out of range");
    }
    if (fault) return Status::failure(StatusCode::invalid_argument, fault.message());

    // The lookup may outlive this call (it cannot be interrupted); it then
    // fills a promise nobody waits for any more.
    auto found = std::make_shared<std::promise<Lookup>>();
    std::future<Lookup> lookup = found->get_future();
    system_resolve(host, std::to_string(port), [found](error_code ec, Endpoints endpoints) {
        found->set_value(Lookup{ec, std::move(endpoints)});
    });
    // For a numeric host the promise is already filled at this point and the wait ends at once.
    if (lookup.wait_for(limit) != std::future_status::ready) {
        return Status::failure(StatusCode::timed_out, "no answer in time");
    }
    Lookup resolved = lookup.get();
    if (resolved.ec) return Status::failure(StatusCode::unavailable, lookup_text(resolved.ec));

    // The limit can only shorten the link's own limits. It applies to each step anew, not to the
    // sum: with 2 seconds, the lookup may take 2 and each address tried up to 2 more.
    ChannelLimits limits;
    limits.connect_per_address = std::min(limits.connect_per_address, limit);
    limits.write = std::min(limits.write, limit);
    // The template argument is spelled out because the two durations differ in type and std::min
    // would not deduce a common one.
    limits.reply = std::min<std::chrono::steady_clock::duration>(limits.reply, limit);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    SocketDeadline deadline(socket);
    // Stays false for the whole call: nothing interrupts this login except its time limits.
    const std::atomic<bool> stopping{false};
    LineChannel channel(socket, deadline, platform::real_clock(), stopping, limits);
    LoginStep step = LoginStep::checking;
    // Starts as an error, so that an outcome never written cannot pass for an accepted login.
    error_code result = asio::error::operation_aborted;
    asio::co_spawn(io, run_login(channel, std::move(resolved.endpoints), name, pass, step, result),
                   asio::detached);
    // Returns when the coroutine has ended and no handler is left. Everything ran on this thread,
    // so step and result need no lock.
    io.run();

    std::string line = channel.reply();
    // Without a line end find_first_of gives npos and the minimum keeps the whole text; "OK ready"
    // with CR LF shrinks from 10 bytes to 8.
    line.resize(std::min(line.size(), line.find_first_of("\r\n")));
    if (step != LoginStep::answered) {
        const bool late = result == asio::error::timed_out ||
                          result == LinkErrc::not_sending_anything ||
                          result == LinkErrc::reply_too_slow;
        return Status::failure(late ? StatusCode::timed_out : StatusCode::unavailable,
                               failure_text(step, result, line));
    }
    if (line.empty()) return Status::failure(StatusCode::unavailable, "no reply to the login");
    // A refusal is an answer too: it comes back as a LoginAnswer with accepted false and the
    // server's line, not as a failure.
    return LoginAnswer{!result, std::move(line)};
}

}  // namespace kiv2zolt::link
