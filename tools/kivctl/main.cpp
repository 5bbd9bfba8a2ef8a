// kivctl: a command-line client of the video servers for integrators and
// support staff, built on the KivDll library alone.
#include <cstdio>
#include <string>

#include "tools/kivctl/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: kivctl COMMAND [OPTIONS]\n"
    "  state HOST[:PORT]...                       connect and show state, protocol, cameras\n"
    "  live HOST[:PORT] CAMERA -o FILE            save the camera's current picture parts\n"
    "  archive HOST[:PORT]... --kind K --from TIME --to TIME -o DIR [--cameras LIST]\n"
    "                                             save the merged archive frame by frame\n"
    "  journal HOST[:PORT] [--last N]             print the last N journal entries (10)\n"
    "  watch HOST[:PORT]... [--count N]           poll every second until Ctrl-C\n"
    "options: --port N (default 5001), --timeout SECONDS (5), --version V (702),\n"
    "         --rate KB_PER_SECOND (0 = unlimited)\n"
    "TIME: \"YYYY-MM-DD HH:MM:SS\" (local time) or a date number (days since 1899-12-30)\n";

}  // namespace

namespace kivctl {

int Fail(const std::string& message) {
    std::fprintf(stderr, "kivctl: %s\n", message.c_str());
    return 1;
}

std::optional<std::vector<ServerAddress>> AddressesFrom(const Arguments& args, size_t first) {
    std::vector<ServerAddress> addresses;
    for (size_t i = first; i < args.positional.size(); ++i) {
        const auto address = ParseAddress(args.positional[i], args.port);
        if (!address) {
            Fail("bad server address '" + args.positional[i] + "' (HOST or HOST:PORT)");
            return std::nullopt;
        }
        addresses.push_back(*address);
    }
    if (addresses.size() > 63) {
        Fail("at most 63 servers");
        return std::nullopt;
    }
    return addresses;
}

}  // namespace kivctl

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string error;
    const auto args = kivctl::ParseArguments(argc, argv, 2, &error);
    if (!args) {
        kivctl::Fail(error);
        return 2;
    }
    if (command == "state") return kivctl::RunState(*args);
    if (command == "live") return kivctl::RunLive(*args);
    if (command == "archive") return kivctl::RunArchive(*args);
    if (command == "journal") return kivctl::RunJournal(*args);
    if (command == "watch") return kivctl::RunWatch(*args);
    kivctl::Fail("unknown command '" + command + "'");
    std::fputs(kUsage, stderr);
    return 2;
}
