// kivctl: a command-line client of the video servers for integrators and
// support staff, built on the KivDll library alone.
#include <cmath>
#include <cstdio>
#include <string>

#include "client_library/include/KivDll.h"
#include "platform/number_text.h"
#include "tools/kivctl/commands.h"
#include "tools/kivctl/help.h"
#include "tools/kivctl/supervisor.h"

namespace kivctl {

int Fail(const std::string& message) {
    std::fprintf(stderr, "kivctl: %s\n", message.c_str());
    return kExitFailure;
}

int UsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "kivctl: %s\n(see 'kivctl %s--help')\n", message.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return kExitUsage;
}

std::optional<std::vector<ServerAddress>> AddressesFrom(const Arguments& args,
                                                        const std::string& command, size_t first,
                                                        size_t most) {
    std::vector<ServerAddress> addresses;
    for (size_t i = first; i < args.positional.size(); ++i) {
        const auto address = ParseAddress(args.positional[i], args.port);
        if (!address) {
            UsageError(command, "bad server address '" + args.positional[i] +
                                    "' (HOST or HOST:PORT, PORT 1..65535)");
            return std::nullopt;
        }
        addresses.push_back(*address);
    }
    if (addresses.empty()) {
        UsageError(command, command + " needs a server: HOST or HOST:PORT");
        return std::nullopt;
    }
    if (addresses.size() > most) {
        UsageError(command, most == 1 ? command + " takes one server, not " +
                                            std::to_string(addresses.size())
                                      : "at most " + std::to_string(most) + " servers");
        return std::nullopt;
    }
    return addresses;
}

}  // namespace kivctl

int main(int argc, char** argv) {
    using namespace kivctl;
    // The command is the first word that is neither an option nor an
    // option's value; options may stand before and after it.
    std::vector<std::string> words;
    std::string command;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            help = true;
        } else if (word == "--version") {
            // The option once set the protocol version; a number after it is
            // refused rather than silently ignored.
            if (i + 1 < argc && platform::parse_decimal(argv[i + 1], 0, 65535)) {
                return UsageError(command,
                                  "--version takes no value; the protocol version is "
                                  "set with --protocol-version");
            }
            std::printf("kivctl %s\n", KIVCTL_VERSION);
            return kExitOk;
        } else if (word.size() > 1 && word[0] == '-') {
            // "--opt=value" or "--opt value"; flags stand alone.
            const auto equals = word.find('=');
            if (word.rfind("--", 0) == 0 && equals != std::string::npos &&
                !IsFlag(word.substr(0, equals))) {
                words.push_back(word.substr(0, equals));
                words.push_back(word.substr(equals + 1));
            } else {
                words.push_back(word);
                if (!IsFlag(word) && i + 1 < argc) words.push_back(argv[++i]);
            }
        } else if (command.empty()) {
            command = word;
        } else {
            words.push_back(word);
        }
    }
    if (command == "help") {
        help = true;
        command.clear();
    }
    if (command.empty()) {
        std::fputs(ProgramHelp(), help ? stdout : stderr);
        return help ? kExitOk : kExitUsage;
    }
    const char* commandHelp = CommandHelp(command);
    if (commandHelp == nullptr) return UsageError("", "unknown command '" + command + "'");
    if (help) {
        std::fputs(commandHelp, stdout);
        return kExitOk;
    }
    const auto args = ParseArguments(words);
    if (!args.ok()) return UsageError(command, args.status().reason());

    int (*run)(const Arguments&, Supervisor&) = nullptr;
    if (command == "state") run = RunState;
    if (command == "live") run = RunLive;
    if (command == "archive") run = RunArchive;
    if (command == "journal") run = RunJournal;
    if (command == "watch") run = RunWatch;
    // The library's own limits follow --timeout: a connect, each piece of a
    // reply and a whole request end by it, so no call outlives the bound.
    const int timeoutMs = static_cast<int>(std::lround(args->timeoutSeconds * 1000.0));
    KivClient_SetTimeoutsEx(0, timeoutMs, timeoutMs, timeoutMs);
    Supervisor supervisor(args->timeoutSeconds);
    supervisor.Arm(Supervisor::Overrun::kEnd);
    return supervisor.Run([&](Supervisor& s) { return run(*args, s); });
}
