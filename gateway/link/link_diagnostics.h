// Plain-English diagnostics of the link for standard error (deployment and
// support), each said once while its cause lasts. Without a handler nothing is
// said.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kiv2zolt::link {

// "access-control server HOST:PORT unreachable: REASON" (UTF-8, the host as
// given; control characters shown as \xNN).
std::string unreachable_text(std::string_view host, int32_t port, boost::system::error_code why);

// "access-control server refused the login: REPLY" (UTF-8). The reply loses its
// line end, every occurrence of the password is shown as "****", control
// characters as \xNN, and a long reply is cut after 200 bytes.
std::string refused_text(std::string_view reply, std::string_view password);

// Passes each text to the handler unless it repeats the last one said since the
// cause last ended. Thread-safe; the handler is called on the reporting thread
// with a lock held, so once set_handler has returned the old handler is never
// called again, and a handler must not call back into its owner.
class Diagnostics {
  public:
    using Handler = std::function<void(const std::string& text)>;

    void set_handler(Handler handler);
    void report(const std::string& text);
    // The cause of the last text is gone: the next text is said even when it
    // repeats the last one.
    void cause_ended();

  private:
    std::mutex lock_;
    Handler handler_;
    std::string last_;
};

}  // namespace kiv2zolt::link
