// Files that root writes into another user's home folder (the service's
// state folder) are handed to that user, so that the service can read them.
#pragma once

#include <string>

namespace kiv2zolt::config_tool {

// When this process runs as root and `home` belongs to another user: gives
// `path` to the owner of `home`, and every folder between `home` and `path`
// that root owns. Does nothing otherwise, nor for a path outside `home` or
// one that does not exist. False when a change failed.
bool hand_to_home_owner(const std::string& home, const std::string& path);

// The key folder of the user who owns `home` when this process runs as root
// and `home` belongs to another user ("<their home>/.config/kiv2zolt");
// empty otherwise.
std::string home_owner_key_folder(const std::string& home);

}  // namespace kiv2zolt::config_tool
