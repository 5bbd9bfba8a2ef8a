#include "gateway/link/link_diagnostics.h"

#include <cstdio>

#include "platform/codepage.h"

namespace zolt {
namespace {

constexpr std::size_t shown_reply_limit = 200;

// Narrow text as UTF-8 with every control byte written \xNN, so that a peer's
// text cannot drive the terminal it is shown on.
std::string printable(std::string_view narrow) {
    std::string escaped;
    for (const char c : narrow) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            escaped.append(hex);
        } else {
            escaped.push_back(c);
        }
    }
    return platform::narrow_to_utf8(escaped);
}

}  // namespace

std::string unreachable_text(std::string_view host, int32_t port, boost::system::error_code why) {
    const bool ipv6_literal = host.find(':') != host.npos;
    std::string text = "access-control server ";
    text.append(ipv6_literal ? "[" : "").append(printable(host)).append(ipv6_literal ? "]" : "");
    text.append(":").append(std::to_string(port)).append(" unreachable: ").append(why.message());
    return text;
}

std::string refused_text(std::string_view reply, std::string_view password) {
    std::string shown(reply);
    if (shown.ends_with("\r\n")) {
        shown.resize(shown.size() - 2);
    }
    if (!password.empty()) {
        for (std::size_t at = shown.find(password); at != shown.npos;
             at = shown.find(password, at + 4)) {
            shown.replace(at, password.size(), "****");
        }
    }
    const bool cut = shown.size() > shown_reply_limit;
    if (cut) {
        shown.resize(shown_reply_limit);
    }
    return "access-control server refused the login: " + printable(shown) + (cut ? "..." : "");
}

void Diagnostics::set_handler(Handler handler) {
    std::lock_guard lock(lock_);
    handler_ = std::move(handler);
    last_.clear();  // a new listener hears of a cause that is already there
}

void Diagnostics::report(const std::string& text) {
    std::lock_guard lock(lock_);
    if (!handler_ || text == last_) {
        return;
    }
    last_ = text;
    handler_(text);
}

void Diagnostics::cause_ended() {
    std::lock_guard lock(lock_);
    last_.clear();
}

}  // namespace zolt
