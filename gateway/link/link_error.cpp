/*
 * Gives the link's own failures a Boost error category, so that they travel in the same error_code
 * values as system and resolver errors. A LinkErrc becomes a code through make_error_code, which
 * pairs its number with the one category object. The text is looked up only when someone asks the
 * code for its message.
 */
#include "gateway/link/link_error.h"

#include <string>

namespace kiv2zolt::link {
namespace {

class LinkCategory : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "access-control link"; }
    std::string message(int value) const override {
        // There is no default case: 0 and other numbers outside LinkErrc leave the switch and get
        // the text below it.
        switch (static_cast<LinkErrc>(value)) {
            case LinkErrc::not_sending_anything:
                return "the server sent no reply";
            case LinkErrc::sending_something_strange:
                return "the server's reply has no line end within 2048 bytes";
            case LinkErrc::reply_too_slow:
                return "the server's reply did not end within its time limit";
            case LinkErrc::connection_closed:
                return "the server closed the connection";
            case LinkErrc::login_refused:
                return "the server refused the login";
            case LinkErrc::login_not_sendable:
                return "the operator name or password holds a line break";
            case LinkErrc::bad_port:
                return "the port is outside 1 to 65535";
            case LinkErrc::stopping:
                return "the link is stopping";
        }
        return "unknown access-control link error";
    }
};

}  // namespace

// A comparison needs number and category to match: reply_too_slow is 3 here, yet system error 3
// does not equal it.
const boost::system::error_category& link_category() {
    static const LinkCategory category;
    return category;
}

boost::system::error_code make_error_code(LinkErrc e) {
    return {static_cast<int>(e), link_category()};
}

}  // namespace kiv2zolt::link
