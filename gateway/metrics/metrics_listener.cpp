#include "gateway/metrics/metrics_listener.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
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
constexpr int connection_limit = 8;
constexpr std::size_t header_limit = 8 * 1024;

}  // namespace

class MetricsListener::Impl {
  public:
    Impl(tcp::endpoint at, Render render_metrics)
        : render(std::move(render_metrics)), acceptor(io, at) {
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] {
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (...) {
                    // A connection must not end the listener; go on.
                }
            }
        });
    }
    ~Impl() {
        asio::post(io, [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
        });
        io.stop();
        thread.join();
    }

    unsigned short port() const { return acceptor.local_endpoint().port(); }

  private:
    awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            if (ec) continue;
            if (active.load() >= connection_limit) {
                socket.close(ec);  // the scraper tries again at its next interval
                continue;
            }
            ++active;
            asio::co_spawn(io, serve(std::move(socket)), [this](std::exception_ptr) { --active; });
        }
    }

    awaitable<void> serve(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(request_time_limit);
        beast::flat_buffer buffer(header_limit);
        http::request_parser<http::empty_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(0);
        boost::system::error_code ec;
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        const auto& request = parser.get();
        http::response<http::string_body> response;
        response.version(request.version());
        response.keep_alive(false);
        response.set(http::field::server, "kiv2zolt");
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view path = target.substr(0, target.find('?'));
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            response.result(http::status::method_not_allowed);
            response.set(http::field::allow, "GET, HEAD");
        } else if (path != "/metrics") {
            response.result(http::status::not_found);
            response.set(http::field::content_type, "text/plain; charset=utf-8");
            response.body() = "Not found: the metrics are at /metrics\n";
        } else {
            response.result(http::status::ok);
            response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            response.body() = render();
        }
        response.prepare_payload();
        if (request.method() == http::verb::head) response.body().clear();
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    const Render render;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::atomic<int> active{0};
    std::thread thread;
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
