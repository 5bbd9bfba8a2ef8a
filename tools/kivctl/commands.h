// The kivctl commands. Each returns the program's exit status and prints its
// own error messages ("kivctl: ...") to stderr.
#pragma once

#include <optional>
#include <vector>

#include "tools/kivctl/options.h"

namespace kivctl {

int RunState(const Arguments& args);
int RunLive(const Arguments& args);
int RunArchive(const Arguments& args);
int RunJournal(const Arguments& args);
int RunWatch(const Arguments& args);

// The addresses among the positional words (from index first on); prints
// the error and gives nullopt for a malformed one.
std::optional<std::vector<ServerAddress>> AddressesFrom(const Arguments& args, size_t first);

// Prints "kivctl: message" to stderr and returns 1.
int Fail(const std::string& message);

}  // namespace kivctl
