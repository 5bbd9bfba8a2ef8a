// The link's diagnostics: their texts, and that each is said once while its
// cause lasts.
#include "gateway/link/link_diagnostics.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <string>
#include <vector>

#include "gateway/link/zolt_link.h"
#include "tests/gateway/link/link_test_support.h"

namespace {

using namespace link_test;
using Lines = std::vector<std::string>;

TEST(LinkDiagnosticTexts, UnreachableNamesTheServerAndTheReason) {
    EXPECT_EQ(zolt::unreachable_text("10.0.0.5", 3312, boost::asio::error::connection_refused),
              "access-control server 10.0.0.5:3312 unreachable: Connection refused");
    EXPECT_EQ(zolt::unreachable_text("::1", 3312, boost::asio::error::timed_out),
              "access-control server [::1]:3312 unreachable: Connection timed out");
    EXPECT_EQ(zolt::unreachable_text("zolt\x1b[2J", 1, boost::asio::error::host_not_found),
              "access-control server zolt\\x1B[2J:1 unreachable: Host not found (authoritative)");
}

TEST(LinkDiagnosticTexts, RefusalShowsTheReplySanitisedWithoutThePassword) {
    struct Case {
        std::string reply;
        std::string password;
        std::string shown;
    };
    for (const Case& c : {
             Case{"NO\r\n", "pw", "NO"},
             Case{"", "pw", ""},
             Case{"ERR wrong password s3cret for s3cret\r\n", "s3cret",
                  "ERR wrong password **** for ****"},
             Case{"NO\x1b[2J\tbye\x7f\r\n", "", "NO\\x1B[2J\\x09bye\\x7F"},
             Case{std::string(300, 'x') + "\r\n", "pw", std::string(200, 'x') + "..."},
         }) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(zolt::refused_text(c.reply, c.password),
                  "access-control server refused the login: " + c.shown);
    }
}

TEST(LinkDiagnostics, UnreachableServerIsReportedOnceWhileItLasts) {
    RunningSim sim(sim_options());
    const uint16_t dead_port = closed_port();
    RecordingSink sink;
    DiagnosticRecord diagnostics;
    ZoltLink link(sink.observer());
    link.set_diagnostic_handler(diagnostics.handler());
    const std::string unreachable = "access-control server 127.0.0.1:" + std::to_string(dead_port) +
                                    " unreachable: Connection refused";

    link.configure("127.0.0.1", dead_port, "op", "pw");
    link.send_plate_event("A1", "3", 1, 0);
    link.send_plate_event("B2", "3", 1, 0);
    ASSERT_TRUE(sink.wait_for_lines(2, 10s));
    EXPECT_EQ(diagnostics.texts(), Lines{unreachable});

    // A working server ends the cause; the same failure later is news again.
    link.configure("127.0.0.1", sim.port(), "op", "pw");
    link.send_plate_event("C3", "3", 1, 0);
    ASSERT_TRUE(sink.wait_for_lines(3, 10s));
    EXPECT_EQ(sink.lines().back(), narrow("Отправлено: LPREVENT 3 1 0 C3"));
    link.configure("127.0.0.1", dead_port, "op", "pw");
    link.send_plate_event("D4", "3", 1, 0);
    ASSERT_TRUE(sink.wait_for_lines(4, 10s));
    EXPECT_EQ(diagnostics.texts(), (Lines{unreachable, unreachable}));

    // Without a handler nothing is said.
    link.set_diagnostic_handler({});
    link.configure("127.0.0.1", dead_port, "op", "pw");
    link.send_plate_event("E5", "3", 1, 0);
    ASSERT_TRUE(sink.wait_for_lines(5, 10s));
    EXPECT_EQ(diagnostics.texts().size(), 2u);
}

TEST(LinkDiagnostics, RefusedLoginIsReportedWithoutThePassword) {
    kivsim::Options options = sim_options();
    options.refusal = "NO: bad password wrong\x07";
    RunningSim sim(options);
    RecordingSink sink;
    DiagnosticRecord diagnostics;
    ZoltLink link(sink.observer());
    link.set_diagnostic_handler(diagnostics.handler());
    link.configure("127.0.0.1", sim.port(), "op", "wrong");

    link.send_plate_event("A1", "3", 1, 0);
    ASSERT_TRUE(sink.wait_for_lines(1, 10s));
    EXPECT_EQ(diagnostics.texts(),
              Lines{"access-control server refused the login: NO: bad password ****\\x07"});
}

}  // namespace
