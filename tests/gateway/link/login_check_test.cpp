#include "gateway/link/login_check.h"

#include <gtest/gtest.h>

#include "tests/gateway/link/link_test_support.h"

namespace {

using namespace std::chrono_literals;
using link_test::RunningSim;
using link_test::sim_options;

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
        zolt::LoginAnswer answer;
        const platform::Status status =
            zolt::check_login("127.0.0.1", sim.port(), "op", c.password, 1s, answer);
        EXPECT_EQ(status.ok(), c.answered) << c.name << ": " << status.reason();
        EXPECT_EQ(answer.accepted, c.accepted) << c.name;
        EXPECT_EQ(c.answered ? answer.reply : status.reason(), c.text) << c.name;
    }
}

TEST(LoginCheck, ParametersThatCannotBeSentAreNotTried) {
    zolt::LoginAnswer answer;
    EXPECT_EQ(zolt::check_login("127.0.0.1", 0, "op", "pw", 1s, answer).reason(),
              "the port 0 is out of range");
    EXPECT_EQ(zolt::check_login("127.0.0.1", 3312, "op", "p\nw", 1s, answer).reason(),
              "the operator name or password holds a line break");
}

}  // namespace
