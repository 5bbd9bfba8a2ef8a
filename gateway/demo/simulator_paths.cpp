/*
 * Turns the executable's folder into full paths for the helper programs and the simulated SDK.
 */
#include "gateway/demo/simulator_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kiv2zolt::demo {

std::string find_simulator(const std::string& name, const std::string& executable_folder) {
    const std::string path = executable_folder + name;
    struct stat info {};
    // A directory also passes the X_OK test, hence the check for a regular file; stat follows
    // links, so a link to a program counts.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        access(path.c_str(), X_OK) != 0) {
        return {};
    }
    return std::filesystem::weakly_canonical(path).string();
}

std::string simulated_sdk_path(const std::string& executable_folder) {
    const std::filesystem::path path = std::filesystem::path(executable_folder) / ".." /
                                       KIV_INSTALL_LIBDIR / "kiv2zolt" / "libKivSdkSim.so";
    std::error_code ignored;
    // Tolerates a file that does not exist; on an error the result is empty and the unresolved
    // path is returned.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
    return (canonical.empty() ? path : canonical).string();
}

}  // namespace kiv2zolt::demo
