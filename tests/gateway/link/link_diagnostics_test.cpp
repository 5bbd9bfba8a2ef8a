// The link's diagnostics: their texts, and that each is said once while its
// cause lasts.
#include "gateway/link/link_diagnostics.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <string>
#include <vector>

#include "gateway/link/zolt_link.h"
#include "tests/gateway/link/link_test_support.h"

using namespace kiv2zolt;

namespace {

using namespace link_test;
using Lines = std::vector<std::string>;

TEST(LinkDiagnosticTexts, UnreachableNamesTheServerAndTheReason) {
    EXPECT_EQ(link::unreachable_text("10.0.0.5", 3312, boost::asio::error::connection_refused),
              "access-control server 10.0.0.5:3312 unreachable: Connection refused");
    // An IPv6 address is put in brackets, so that its own colons stay apart from the one before
    // the port.
    EXPECT_EQ(link::unreachable_text("::1", 3312, boost::asio::error::timed_out),
              "access-control server [::1]:3312 unreachable: Connection timed out");
    // The escape byte in the name comes out as the four characters \x1B, so a control sequence is
    // shown as text and does not act on a terminal.
    EXPECT_EQ(link::unreachable_text("zolt\x1b[2J", 1, boost::asio::error::host_not_found),
              "access-control server zolt\\x1B[2J:1 unreachable: Host not found (authoritative)");
}

TEST(LinkDiagnosticTexts, RefusalShowsTheReplySanitisedWithoutThePassword) {
    struct Case {
        std::string reply;
        std::string password;
        std::string shown;
    };
    // The rows in turn: the line end is dropped, an empty reply stays empty, each occurrence of
    // the password is masked, an empty password masks nothing while control bytes are escaped, and
    // 300 characters are cut to 200 plus "...".
    for (const Case& c : {
             Case{"NO\r\n", "pw", "NO"},
             Case{"", "pw", ""},
             Case{"ERR wrong password s3cret for s3cret\r\n", "s3cret",
                  "ERR wrong password **** for ****"},
             Case{"NO\x1b[2J\tbye\x7f\r\n", "", "NO\\x1B[2J\\x09bye\\x7F"},
             Case{std::string(300, 'x') + "\r\n", "pw", std::string(200, 'x') + "..."},
         }) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(link::refused_text(c.reply, c.password),
                  "access-control server refused the login: " + c.shown);
    }
}

TEST(LinkDiagnostics, UnreachableServerIsReportedOnceWhileItLasts) {
    RunningSim sim(sim_options());
    const uint16_t dead_port = closed_port();
    TestLink t;
    const std::string unreachable = "access-control server 127.0.0.1:" + std::to_string(dead_port) +
                                    " unreachable: Connection refused";

    t.point_at(dead_port);
    // True here means only that an outcome line came. An event that could not be sent writes one
    // too, so deliver() succeeds although the server is unreachable.
    ASSERT_TRUE(t.deliver("A1"));
    ASSERT_TRUE(t.deliver("B2"));
    // Two events failed for the same cause, yet there is one text.
    EXPECT_EQ(t.diagnostics.texts(), Lines{unreachable});

    // A working server ends the cause; the same failure later is news again.
    t.point_at(sim.port());
    ASSERT_TRUE(t.deliver("C3"));
    // Makes sure that C3 really went out. Without a working connection in between, the second text
    // expected below would not show that a recovery makes the failure news again.
    EXPECT_EQ(t.lines().back(), narrow("Отправлено: LPREVENT 3 1 0 C3"));
    t.point_at(dead_port);
    ASSERT_TRUE(t.deliver("D4"));
    EXPECT_EQ(t.diagnostics.texts(), (Lines{unreachable, unreachable}));

    // Without a handler nothing is said.
    t.link.set_diagnostic_handler({});
    t.point_at(dead_port);
    ASSERT_TRUE(t.deliver("E5"));
    // The two texts are those recorded before the handler was taken away.
    EXPECT_EQ(t.diagnostics.texts().size(), 2u);
}

TEST(LinkDiagnostics, RefusedLoginIsReportedWithoutThePassword) {
    kivsim::Options options = sim_options();
    // The refusal repeats the password "wrong" and ends in a control byte, so the masking and the
    // escaping are both seen on a reply that came over a real connection.
    options.refusal = "NO: bad password wrong\x07";
    RunningSim sim(options);
    TestLink t;
    t.point_at(sim.port(), "op", "wrong");

    ASSERT_TRUE(t.deliver("A1"));
    EXPECT_EQ(t.diagnostics.texts(),
              Lines{"access-control server refused the login: NO: bad password ****\\x07"});
}

}  // namespace
