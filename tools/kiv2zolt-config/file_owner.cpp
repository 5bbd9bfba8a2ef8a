/*
 * Decides whether root is working in a home folder that belongs to somebody else, and acts for
 * that owner if so. Both public functions start from the same test and use the owner it finds, one
 * to change file ownership, the other to find a key folder.
 */
#include "tools/kiv2zolt-config/file_owner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kiv2zolt::config_tool {

namespace {

bool foreign_home(const std::string& home, struct stat& info) {
    return ::geteuid() == 0 && ::stat(home.c_str(), &info) == 0 && info.st_uid != 0;
}

}  // namespace

bool hand_to_home_owner(const std::string& home, const std::string& path) {
    struct stat home_info {};
    if (!foreign_home(home, home_info)) return true;
    std::string prefix = home;
    // The closing slash keeps "/srv/gw" from matching "/srv/gw2/x".
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    struct stat info {};
    if (path.compare(0, prefix.size(), prefix) != 0 || ::lstat(path.c_str(), &info) != 0) {
        return true;  // outside the home folder, or not made (yet)
    }
    bool all = ::lchown(path.c_str(), home_info.st_uid, home_info.st_gid) == 0;
    // For "/srv/gw/a/b.txt" this visits "/srv/gw/a" and stops at "/srv/gw", which is shorter than
    // the prefix.
    for (std::string folder = path.substr(0, path.rfind('/')); folder.size() > prefix.size();
         folder = folder.substr(0, folder.rfind('/'))) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0 && info.st_uid == 0) {
            all = ::lchown(folder.c_str(), home_info.st_uid, home_info.st_gid) == 0 && all;
        }
    }
    return all;
}

std::string home_owner_key_folder(const std::string& home) {
    struct stat home_info {};
    if (!foreign_home(home, home_info)) return {};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user id gives 0 with found left null, so both are tested.
    if (getpwuid_r(home_info.st_uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return std::string(found->pw_dir) + "/.config/kiv2zolt";
}

}  // namespace kiv2zolt::config_tool
