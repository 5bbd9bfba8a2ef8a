// The kivctl commands. Each runs on the supervisor's worker thread, prints
// its own error messages ("kivctl: ...") to stderr and returns the exit
// status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/kivctl/options.h"

namespace kivctl {

class Supervisor;

// The exit statuses of kivctl.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the servers failed or the work could not be done
inline constexpr int kExitUsage = 2;    // wrong arguments
inline constexpr int kExitTimeout = 3;  // --timeout ran out

int RunState(const Arguments& args, Supervisor& supervisor);
int RunLive(const Arguments& args, Supervisor& supervisor);
int RunArchive(const Arguments& args, Supervisor& supervisor);
int RunJournal(const Arguments& args, Supervisor& supervisor);
int RunWatch(const Arguments& args, Supervisor& supervisor);

inline constexpr size_t kMostServers = 63;

// The addresses among the positional words (from index first on); prints
// the usage error and gives nullopt for a malformed one, none, or more than
// most.
std::optional<std::vector<ServerAddress>> AddressesFrom(const Arguments& args,
                                                        const std::string& command, size_t first,
                                                        size_t most = kMostServers);

// Prints "kivctl: message" to stderr and returns kExitFailure.
int Fail(const std::string& message);
// Prints "kivctl: message" and where to find the command's usage; returns
// kExitUsage.
int UsageError(const std::string& command, const std::string& message);

}  // namespace kivctl
