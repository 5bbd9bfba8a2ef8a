// zolt-server-sim: a small access-control server on the command line. Prints
// "listening on ADDRESS:PORT" as its first line, then every connection, line
// and answer with a time stamp; SIGINT or SIGTERM end it.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/codepage.h"
#include "platform/number_text.h"
#include "platform/version.h"
#include "tools/zolt-server-sim/zolt_sim.h"

namespace {

// The defaults quoted in this text repeat those of kivsim::Options by hand, so a change there
// needs the same change here. The accepted ranges are not part of the text; they stand in the
// parsing below.
constexpr std::string_view usage = R"(usage: zolt-server-sim [options]

A small access-control server: accepts "LOGIN 1.8 <name> <password>" for one
operator and answers every further line with "OK".

  --listen ADDR       address to listen on (default 127.0.0.1)
  --port N            TCP port (default 3312; 0 picks a free port)
  --user NAME         the operator name (default "operator")
  --pass PASS         the operator password; without it, the environment
                      variable ZOLT_SIM_PASS gives it (one of them is needed)
  --mode MODE         normal      answer the login and every line (default)
                      silent      never answer
                      mute        answer the login, then nothing
                      close-after close the connection after N answers
                      pieces      send each answer in two pieces
                      oversized   add filler bytes to each answer
  --lines N           close-after: answers per connection, login included (default 2)
  --piece-delay MS    pieces, oversized: pause inside an answer (default 100)
  --oversize N        oversized: filler bytes per answer (default 4096)
  --ok TEXT           the answer to an accepted login and to commands (default "OK")
  --refusal TEXT      the answer to a refused login (default "NO")
  --keep-refused      keep the connection open after a refused login
  -h, --help          show this text
  --version           show the release

Names and texts are taken as UTF-8 and spoken in the gateway's code page
(Windows-1251 unless KIV2ZOLT_CODEPAGE names another). The password is never
printed.
)";

// Returns 2 so that callers can hand the result straight to the shell, which can then tell a bad
// command line from a failed listen, where main returns 1.
int usage_error(const std::string& message) {
    std::cerr << "zolt-server-sim: " << message << "\n(see --help)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kivsim::Options options;
    // Empty means "not given", which differs from an empty password: --pass "" sets it, and the
    // environment is then not asked.
    std::optional<std::string> pass;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options without a value are handled ahead of the check for a following argument.
        // Arguments are taken from left to right, so --help ends the program before later ones are
        // looked at.
        if (arg == "-h" || arg == "--help") {
            std::cout << usage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "zolt-server-sim " << platform::version << "\n";
            return 0;
        }
        if (arg == "--keep-refused") {
            options.close_on_refusal = false;
            continue;
        }
        // What is left needs a value, so a lone last argument is either unknown or incomplete, and
        // the message names both.
        if (i + 1 >= argc) {
            return usage_error("unknown option or missing value: " + std::string(arg));
        }
        // The step forward keeps the value from being read as an option. It is taken even when it
        // starts with dashes: "--user --help" makes "--help" the name.
        const std::string_view value = argv[++i];
        if (arg == "--listen") {
            options.listen = value;
        } else if (arg == "--port") {
            // The bounds are those of uint16_t, so a number within them survives the cast below.
            const auto port = platform::parse_decimal<long long>(value, 0, 65535);
            if (!port) return usage_error("bad port: " + std::string(value));
            options.port = static_cast<uint16_t>(*port);
        } else if (arg == "--user") {
            options.user = platform::utf8_to_narrow(value);
        } else if (arg == "--pass") {
            pass = platform::utf8_to_narrow(value);
        } else if (arg == "--mode") {
            const auto mode = kivsim::parse_mode(value);
            if (!mode) return usage_error("unknown mode: " + std::string(value));
            options.mode = *mode;
        } else if (arg == "--lines") {
            // The lower bound is 1 because the count is compared after an answer has been sent; 0
            // would act just like 1.
            const auto lines = platform::parse_decimal<long long>(value, 1, 1000000);
            if (!lines) return usage_error("bad line count: " + std::string(value));
            options.close_after_lines = static_cast<int>(*lines);
        } else if (arg == "--piece-delay") {
            // In milliseconds, so at most ten minutes. With 0 an answer is still written in two
            // steps.
            const auto delay = platform::parse_decimal<long long>(value, 0, 600000);
            if (!delay) return usage_error("bad delay: " + std::string(value));
            options.piece_delay = std::chrono::milliseconds(*delay);
        } else if (arg == "--oversize") {
            // At most 16 MiB, since the filler is built in memory for each answer.
            const auto bytes = platform::parse_decimal<long long>(value, 0, 16 * 1024 * 1024);
            if (!bytes) return usage_error("bad size: " + std::string(value));
            options.oversize_bytes = static_cast<std::size_t>(*bytes);
        } else if (arg == "--ok") {
            options.ok_reply = platform::utf8_to_narrow(value);
        } else if (arg == "--refusal") {
            options.refusal = platform::utf8_to_narrow(value);
        } else {
            return usage_error("unknown option: " + std::string(arg));
        }
    }
    if (!pass) {
        // Read just when --pass is absent, so the option wins. A variable that is set but empty
        // counts as a password too.
        if (const char* from_environment = std::getenv("ZOLT_SIM_PASS")) {
            pass = platform::utf8_to_narrow(from_environment);
        }
    }
    if (!pass) {
        return usage_error("no operator password: give --pass or set ZOLT_SIM_PASS");
    }
    options.pass = *pass;

    try {
        kivsim::Server server(options, &std::cout);
        // The constructor has already bound the port, so with --port 0 this prints the port the
        // system picked. The line is flushed before run() blocks, for scripts that wait for it. An
        // IPv6 address gets brackets to keep its colons apart from the port: "[::1]:3312".
        const std::string address = server.address();
        std::cout << "listening on "
                  << (address.find(':') != address.npos ? "[" + address + "]" : address) << ':'
                  << server.port() << std::endl;
        server.stop_on_signals();
        server.run();
    } catch (const std::system_error& error) {
        std::cerr << "zolt-server-sim: cannot listen on " << options.listen << ':' << options.port
                  << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}
