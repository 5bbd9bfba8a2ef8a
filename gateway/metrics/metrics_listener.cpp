#include "gateway/metrics/metrics_listener.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <iterator>
#include <list>
#include <string_view>
#include <thread>

#include "gateway/link/asio_coroutines.h"

namespace kiv2zolt::metrics {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;

namespace {

constexpr auto request_time_limit = std::chrono::seconds(5);
// Connections kept at a time; the oldest goes when one more comes, so a
// scrape is never kept out by connections that send slowly or nothing.
constexpr std::size_t connection_limit = 256;
// The request line and header fields together, and the request line alone.
constexpr std::size_t header_limit = 8 * 1024;
constexpr std::size_t target_limit = 2 * 1024;
// After an error answer the rest of the request is read and dropped for a
// while, so that closing with unread bytes does not reset the connection
// before the client has read the answer.
constexpr auto drain_time_limit = std::chrono::seconds(2);

// The status for a request the parser rejected: 414 when the request line
// did not end within the header limit (the parser has no target yet), 431
// when the header fields did not, 413 for a body, 400 for anything else that
// is not HTTP.
http::status rejection(const boost::system::error_code& ec, bool got_request_line) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return got_request_line ? http::status::request_header_fields_too_large
                                : http::status::uri_too_long;
    }
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    return http::status::bad_request;
}

}  // namespace

class MetricsListener::Impl {
  public:
    Impl(tcp::endpoint at, Render render_metrics)
        : render_(std::move(render_metrics)), acceptor_(io_, at) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] {
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (...) {
                    // A connection must not end the listener; go on.
                }
            }
        });
    }
    ~Impl() {
        asio::post(io_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
        });
        io_.stop();
        thread_.join();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

  private:
    struct Connection {
        explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
        beast::tcp_stream stream;
        std::list<std::shared_ptr<Connection>>::iterator at;
        bool evicted = false;
    };

    awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket =
                co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
            if (ec) continue;
            if (connections_.size() >= connection_limit) {
                // Its coroutine finds the stream closed and ends.
                connections_.front()->evicted = true;
                connections_.front()->stream.close();
                connections_.pop_front();
            }
            auto connection = std::make_shared<Connection>(std::move(socket));
            connection->at = connections_.insert(connections_.end(), connection);
            asio::co_spawn(io_, serve(connection), [this, connection](std::exception_ptr) {
                if (!connection->evicted) connections_.erase(connection->at);
            });
        }
    }

    awaitable<void> serve(std::shared_ptr<Connection> connection) {
        beast::tcp_stream& stream = connection->stream;
        stream.expires_after(request_time_limit);
        beast::flat_buffer buffer(header_limit + 1);
        http::request_parser<http::empty_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(0);
        boost::system::error_code ec;
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        http::response<http::string_body> response;
        response.set(http::field::server, "kiv2zolt");
        bool rejected = false;
        bool head = false;
        if (ec) {
            // Out of time, closed by the client or evicted: no answer is
            // expected. Otherwise the request was not what is served here.
            if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
                ec == asio::error::eof || ec.category() == boost::system::system_category() ||
                ec == asio::error::operation_aborted) {
                co_return;
            }
            response.result(rejection(ec, !parser.get().target().empty()));
            response.version(11);
            rejected = true;
        } else {
            const auto& request = parser.get();
            response.version(request.version());
            const std::string_view target(request.target().data(), request.target().size());
            const std::string_view path = target.substr(0, target.find('?'));
            if (target.size() > target_limit) {
                response.result(http::status::uri_too_long);
            } else if (request.method() != http::verb::get &&
                       request.method() != http::verb::head) {
                response.result(http::status::method_not_allowed);
                response.set(http::field::allow, "GET, HEAD");
            } else if (path != "/metrics") {
                response.result(http::status::not_found);
                response.set(http::field::content_type, "text/plain; charset=utf-8");
                response.body() = "Not found: the metrics are at /metrics\n";
            } else {
                response.result(http::status::ok);
                response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
                response.body() = render_();
            }
            head = request.method() == http::verb::head;
        }
        if (response.body().empty() && response.result() != http::status::ok) {
            response.set(http::field::content_type, "text/plain; charset=utf-8");
            response.body() = std::string(response.reason()) + "\n";
        }
        response.keep_alive(false);
        response.prepare_payload();
        if (head) response.body().clear();  // the length stays that of a GET
        stream.expires_after(request_time_limit);
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (rejected) {
            stream.expires_after(drain_time_limit);
            std::array<char, 4096> dropped{};
            for (;;) {
                co_await stream.async_read_some(asio::buffer(dropped),
                                                asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
            }
        }
    }

    const Render render_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    // The connections being served, oldest first (listener thread only).
    std::list<std::shared_ptr<Connection>> connections_;
    std::thread thread_;
};

platform::StatusOr<std::unique_ptr<MetricsListener>> MetricsListener::start(
    const std::string& address, unsigned short port, Render render) {
    boost::system::error_code ec;
    const asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec) {
        return platform::Status::failure(platform::StatusCode::invalid_argument,
                                         "metrics address " + address + " is no IP address");
    }
    try {
        return std::make_unique<MetricsListener>(
            Key{}, std::make_unique<Impl>(tcp::endpoint(ip, port), std::move(render)));
    } catch (const boost::system::system_error& error) {
        return platform::Status::failure(platform::status_code_of_errno(error.code().value()),
                                         "cannot listen for metrics on " + address + ":" +
                                             std::to_string(port) + ": " + error.code().message());
    }
}

MetricsListener::MetricsListener(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MetricsListener::~MetricsListener() = default;

unsigned short MetricsListener::port() const {
    return impl_->port();
}

}  // namespace kiv2zolt::metrics
