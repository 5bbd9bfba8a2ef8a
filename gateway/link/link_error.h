// The link's own failures as error codes. Together with the system's and the
// resolver's codes they travel as boost::system::error_code values; nothing in
// the link throws them. The messages are plain English, for diagnostics.
#pragma once

#include <boost/system/error_code.hpp>
#include <type_traits>

namespace kiv2zolt::link {

enum class LinkErrc {
    not_sending_anything = 1,   // 16 waits of 200 ms in a row brought no byte
    sending_something_strange,  // more than 2,048 bytes without a final CR LF
    reply_too_slow,             // the reply was not complete within its deadline
    connection_closed,          // the server closed the connection before its reply
    login_refused,              // the login's reply does not begin with "OK"
    login_not_sendable,         // a line break in the operator name or password
    bad_port,                   // a port outside 1..65535
    stopping,                   // the link is being destroyed
};

const boost::system::error_category& link_category();

boost::system::error_code make_error_code(LinkErrc e);

}  // namespace kiv2zolt::link

namespace boost::system {
template <>
struct is_error_code_enum<kiv2zolt::link::LinkErrc> : std::true_type {};
}  // namespace boost::system
