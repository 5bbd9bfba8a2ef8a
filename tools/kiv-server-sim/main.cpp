// kiv-server-sim: a simulated video server for trying out clients of the
// protocol. Prints "listening on ADDRESS:PORT" as its first line and serves
// until interrupted.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "platform/number_text.h"
#include "platform/version.h"
#include "tools/kiv-server-sim/scenario.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace {

constexpr const char* kUsage =
    "usage: kiv-server-sim [--listen ADDR] --port N [--scenario FILE] [--fault NAME] "
    "[--verbose]\n"
    "  --listen ADDR    IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N         TCP port; 0 picks a free one\n"
    "  --scenario FILE  cameras and server data (see README.md)\n"
    "  --fault NAME     none, silent, close-mid-reply, one-byte, wrong-magic,\n"
    "                   wrong-command, oversized, reset, drip\n"
    "  --verbose        print every request to stderr\n"
    "  --version        show the release\n";

// Reports a mistake on the command line together with the usage text. The exit code 2 keeps such
// mistakes apart from scenario and startup failures, which return 1.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kiv-server-sim: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    std::string scenarioPath;
    // Marks the port as not given, since 0 is a valid choice that lets the system pick one.
    int port = -1;
    kivsim::Fault fault = kivsim::Fault::kNone;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--version") {
            std::printf("kiv-server-sim %s\n", platform::version);
            return 0;
        }
        if (option == "--verbose") {
            verbose = true;
            continue;
        }
        // Options that stand alone have been dealt with above, so from here on an option takes the
        // next argument as its value.
        if (i + 1 >= argc) return Fail("missing value after " + std::string(option));
        const std::string_view value = argv[++i];
        if (option == "--listen") {
            address = std::string(value);
        } else if (option == "--port") {
            // The range checked here is what makes the later cast to uint16_t lossless.
            const auto number = platform::parse_decimal(value, 0, 65535);
            if (!number) return Fail("port must be a number from 0 to 65535");
            port = *number;
        } else if (option == "--scenario") {
            scenarioPath = std::string(value);
        } else if (option == "--fault") {
            if (!kivsim::ParseFault(value, &fault))
                return Fail("unknown fault " + std::string(value));
        } else {
            return Fail("unknown option " + std::string(option));
        }
    }
    if (port < 0) return Fail("--port is required");

    // Without a scenario file the defaults apply: a camera range of 1 to 16 in the server data,
    // but no configured cameras.
    kivsim::Scenario scenario;
    if (!scenarioPath.empty()) {
        platform::StatusOr<kivsim::Scenario> loaded = kivsim::LoadScenarioFile(scenarioPath);
        if (!loaded.ok()) {
            std::fprintf(stderr, "kiv-server-sim: %s\n", loaded.status().reason().c_str());
            return 1;
        }
        scenario = std::move(*loaded);
    }

    // The signals are taken by sigwait below instead of ending the process,
    // so the simulator shuts down in order.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This must come before the server is created. New threads inherit the signal mask, and a
    // thread that left SIGINT or SIGTERM unblocked could receive it with the default action, which
    // ends the process at once.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // The constructor binds the address and starts accepting connections; if it cannot, it
        // throws and the catch below turns that into exit code 1.
        kivsim::ServerSim server(std::move(scenario), address, static_cast<uint16_t>(port));
        server.SetFault(fault);
        server.SetVerbose(verbose);
        server.SetRecordRequests(false);  // a long run keeps no history
        // Printed after the settings are made, so a client that waits for this line meets the
        // chosen fault from its first request. The port comes from the server because with --port
        // 0 it is known only after binding.
        std::printf("listening on %s:%u\n", server.address().c_str(), server.port());
        // Standard output is usually fully buffered when it goes to a pipe, so without the flush a
        // parent process could wait for this line forever.
        std::fflush(stdout);
        int received = 0;
        // The main thread sleeps here while the server's threads work. Leaving the block then
        // destroys the server, which stops and joins them.
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kiv-server-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
