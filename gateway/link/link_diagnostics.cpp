/*
 * Words the link's failures for people and passes them on without repeats. The two text functions
 * each turn a failed connection or a refused login into a single text. Diagnostics compares that
 * text with the last one said; the handler and that memory share one lock, and emptying the memory
 * makes the next text news again.
 */
#include "gateway/link/link_diagnostics.h"

#include "platform/codepage.h"
#include "platform/printable_text.h"

namespace kiv2zolt::link {
namespace {

constexpr std::size_t shown_reply_limit = 200;

}  // namespace

std::string unreachable_text(std::string_view host, int32_t port, boost::system::error_code why) {
    // A host with a colon is taken for an IPv6 literal; the brackets keep its colons apart from
    // the one before the port.
    const bool ipv6_literal = host.find(':') != host.npos;
    std::string text = "access-control server ";
    text.append(ipv6_literal ? "[" : "")
        .append(platform::printable(host, platform::diagnostic_text))
        .append(ipv6_literal ? "]" : "");
    text.append(":").append(std::to_string(port)).append(" unreachable: ").append(why.message());
    return text;
}

std::string refused_text(std::string_view reply, std::string_view password) {
    std::string shown(reply);
    if (shown.ends_with("\r\n")) {
        shown.resize(shown.size() - 2);
    }
    if (!password.empty()) {
        // The search resumes behind the four asterisks just written, so it ends even when the
        // password itself consists of asterisks.
        for (std::size_t at = shown.find(password); at != shown.npos;
             at = shown.find(password, at + 4)) {
            shown.replace(at, password.size(), "****");
        }
    }
    // Cutting comes after masking; the other way round, a password across the 200-byte mark would
    // lose its end, go unmatched and show its beginning.
    const bool cut = shown.size() > shown_reply_limit;
    if (cut) {
        shown.resize(shown_reply_limit);
    }
    return "access-control server refused the login: " + platform::narrow_to_printable_utf8(shown) +
           (cut ? "..." : "");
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

}  // namespace kiv2zolt::link
