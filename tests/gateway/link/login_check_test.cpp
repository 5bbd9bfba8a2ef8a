/*
 * Runs the login check against a simulator that accepts, refuses, splits its reply, floods or
 * stays silent, and compares what comes back. A reply of either kind is a result with its text; a
 * missing or endless one is a failed status with a reason. Parameters that cannot be sent are
 * tried with no simulator at all.
 */
#include "gateway/link/login_check.h"

#include <gtest/gtest.h>

#include "tests/gateway/link/link_test_support.h"

using namespace kiv2zolt;

namespace {

using namespace std::chrono_literals;
using link_test::RunningSim;
using link_test::sim_options;

// A refusal is still an answer: answered is true and accepted false. When answered is false,
// accepted is not looked at.
struct Case {
    const char* name;
    kivsim::Mode mode;
    const char* password;
    bool answered;
    bool accepted;
    std::string text;  // the reply, or the reason of the failure
};

// The check reads the login's reply by the link's rules, whatever the server
// does.
TEST(LoginCheck, AnswersAndFailuresByTheLinksRules) {
    const Case cases[] = {
        {"accepted", kivsim::Mode::normal, "pw", true, true, "OK"},
        {"refused", kivsim::Mode::normal, "wrong", true, false, "NO"},
        {"reply in pieces", kivsim::Mode::pieces, "pw", true, true, "OK"},
        {"no line end within 2048 bytes", kivsim::Mode::oversized, "pw", false, false,
         "the server's reply has no line end within 2048 bytes"},
        {"silent", kivsim::Mode::silent, "pw", false, false, "no reply to the login"},
    };
    for (const Case& c : cases) {
        RunningSim sim(sim_options(c.mode));
        const auto answer = link::check_login("127.0.0.1", sim.port(), "op", c.password, 1s);
        // Must be an ASSERT: on a mismatch the lines below would read a reply or a reason that is
        // not there.
        ASSERT_EQ(answer.ok(), c.answered) << c.name << ": " << answer.status().reason();
        if (c.answered) {
            EXPECT_EQ(answer->accepted, c.accepted) << c.name;
            EXPECT_EQ(answer->reply, c.text) << c.name;
        } else {
            EXPECT_EQ(answer.status().reason(), c.text) << c.name;
        }
    }
}

TEST(LoginCheck, ParametersThatCannotBeSentAreNotTried) {
    // No server runs here, so the exact reason shows that the parameter was rejected and not that
    // a connect failed.
    const auto bad_port = link::check_login("127.0.0.1", 0, "op", "pw", 1s);
    EXPECT_EQ(bad_port.status().reason(), "the port 0 is out of range");
    const auto line_break = link::check_login("127.0.0.1", 3312, "op", "p\nw", 1s);
    EXPECT_EQ(line_break.status().reason(), "the operator name or password holds a line break");
    EXPECT_EQ(line_break.status().code(), platform::StatusCode::invalid_argument);
}

}  // namespace
