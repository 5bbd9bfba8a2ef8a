// Command-line arguments of kivctl: the options every command shares, server
// addresses, times and camera lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace kivctl {

inline constexpr int kDefaultPort = 5001;

struct ServerAddress {
    std::string host;  // name or dotted IPv4 address
    int port = kDefaultPort;
    std::string text() const { return host + ":" + std::to_string(port); }
};

// Options shared by the commands, and the words that are not options.
struct Arguments {
    std::vector<std::string> positional;
    int port = kDefaultPort;             // --port: default port for HOST without :PORT
    double timeoutSeconds = 5.0;         // --timeout: bound of the waits for the servers
    int protocolVersion = 702;           // --protocol-version: version to adopt when offered
    int rateKB = 0;                      // --rate: kilobytes per second, 0 = unlimited
    std::string output;                  // -o
    std::optional<int> kind;             // --kind
    std::optional<double> from;          // --from
    std::optional<double> to;            // --to
    std::optional<int> last;             // --last
    std::optional<int> count;            // --count
    std::optional<std::string> cameras;  // --cameras
    bool json = false;                   // --json: machine-readable output
};

// True for the options that take no value (--json).
bool IsFlag(const std::string& word);

// Parses the words after the command (every option but the flags takes a
// value; main splits "--opt=value" into two words). Fails with the usage
// error (StatusCode::invalid_argument).
platform::StatusOr<Arguments> ParseArguments(const std::vector<std::string>& words);

// "HOST" or "HOST:PORT" (PORT 1..65535).
std::optional<ServerAddress> ParseAddress(const std::string& text, int defaultPort);

// "YYYY-MM-DD HH:MM:SS" or "dd.mm.yyyy hh:mm:ss" (local time) or a date
// number (days since 1899-12-30).
std::optional<double> ParseTime(const std::string& text);

// "1,3,5-8": the selected cameras of a 2048-entry mask; nullopt when the
// list is malformed or names a camera outside 0..2047.
std::optional<std::vector<bool>> ParseCameraList(const std::string& text);

}  // namespace kivctl
