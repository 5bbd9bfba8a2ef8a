// A server that goes silent without closing: the link must notice through the
// system's keepalive. On loopback a peer always answers keepalive probes, so
// the test runs in a network namespace of its own and takes its loopback
// interface down under the established connection: from then on nothing
// reaches either end, and no close or reset is sent.
//
// The namespace is entered in main, while the process has one thread (a user
// namespace requires it); where that is not allowed the test is skipped.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "gateway/link/link_seams.h"
#include "gateway/link/zolt_link.h"
#include "tests/gateway/link/link_test_support.h"

using namespace kiv2zolt;

namespace {

using namespace link_test;

std::string isolation_failure;  // empty once the namespace is entered

// Sets or clears IFF_UP on the loopback interface of this network namespace.
bool set_loopback_up(bool up) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        if (up) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        } else {
            request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
        }
        done = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return done;
}

void write_file(const char* path, const std::string& text) {
    std::ofstream(path) << text;  // best effort: the maps are not needed for the test
}

// A network namespace of this process's own, with its loopback interface up.
void enter_own_network() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (unshare(CLONE_NEWNET) != 0) {
        isolation_failure = std::string("no network namespace of its own: ") + strerror(errno);
        return;
    }
    if (!set_loopback_up(true)) {
        isolation_failure =
            std::string("cannot bring the loopback interface up: ") + strerror(errno);
    }
}

TEST(ZoltLinkSilence, AServerThatFallsSilentIsNoticedByKeepalive) {
    if (!isolation_failure.empty()) GTEST_SKIP() << isolation_failure;
    RunningSim sim(sim_options());
    // Shorter than in service (20 s idle, 5 s apart, 40 s without an
    // acknowledgement), so that the test ends in seconds.
    link::LinkSeams seams;
    seams.limits.keepalive_idle = std::chrono::seconds(1);
    seams.limits.keepalive_interval = std::chrono::seconds(1);
    seams.limits.keepalive_count = 2;
    seams.limits.unacknowledged_limit = std::chrono::milliseconds(3000);
    TestLink t(seams);
    t.point_at(sim.port());
    ASSERT_TRUE(wait_until([&] { return t.link.is_logged_in(); }, 5s));

    const auto silent_from = std::chrono::steady_clock::now();
    ASSERT_TRUE(set_loopback_up(false)) << strerror(errno);
    ASSERT_TRUE(wait_until([&] { return !t.link.is_logged_in(); }, 30s));
    const auto noticed_after = std::chrono::steady_clock::now() - silent_from;
    // Not at once: the connection was not closed, only silent.
    EXPECT_GE(noticed_after, 1s);
    std::printf("silent server noticed after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(noticed_after).count()));
    ASSERT_TRUE(set_loopback_up(true));
}

}  // namespace

int main(int argc, char** argv) {
    enter_own_network();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
