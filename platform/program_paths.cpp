/*
 * Finds the home folder on each request: a stored override comes first, then the folder part of
 * the /proc/self/exe link. apply_home_option passes command-line values to set_home_override,
 * which completes and stores them under a mutex, and program_folder reads them under the same
 * mutex. Nothing is cached, so a path obtained before the override is set can differ from one
 * obtained later.
 */
#include "platform/program_paths.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// The --home folder: the one process-wide setting of this file.
struct HomeOverride {
    std::mutex mutex;
    std::string folder;
};

HomeOverride& home_override() {
    // A local static is built on the first call, and the language makes that safe when several
    // threads arrive together.
    static HomeOverride state;
    return state;
}

std::string current_directory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE alone means the buffer was too small. It doubles from 4096 bytes, and the last
        // attempt is made with 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

}  // namespace

void set_home_override(const std::string& folder) {
    std::string value = folder;
    if (!value.empty()) {
        // A relative folder is fixed against today's working folder, so a later
        // change of the working folder does not move the program's home.
        if (value.front() != '/') {
            std::string cwd = current_directory();
            // In the root folder cwd is already "/", so no second slash is added. If the working
            // folder cannot be read, the value stays relative.
            if (!cwd.empty() && cwd.back() != '/') cwd += '/';
            value = cwd + value;
        }
        if (value.back() != '/') value += '/';
    }
    HomeOverride& state = home_override();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.folder = std::move(value);
}

void apply_home_option(int argc, char** argv) {
    constexpr std::string_view kOption = "--home";
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg = argv[i];
        if (arg == kOption) {
            if (i + 1 < argc && argv[i + 1] != nullptr) {
                set_home_override(argv[i + 1]);
                // Skips the value, so it is not examined as an option itself. When the option is
                // repeated, the last one wins.
                ++i;
            }
        } else if (arg.size() > kOption.size() && arg.substr(0, kOption.size()) == kOption &&
                   arg[kOption.size()] == '=') {
            // "--home=" passes an empty text, which clears an earlier override.
            set_home_override(std::string(arg.substr(kOption.size() + 1)));
        }
    }
}

std::string executable_folder() {
    std::vector<char> buffer(1024);
    while (true) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        // readlink cuts a long path without an error and adds no closing null. A length equal to
        // the buffer size may therefore be a cut path, and only a shorter one is accepted.
        if (static_cast<size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(length));
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) return {};
            return path.substr(0, slash + 1);
        }
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);  // the path may have been cut off
    }
}

std::string program_folder() {
    {
        HomeOverride& state = home_override();
        std::lock_guard<std::mutex> lock(state.mutex);
        // The copy is made while the lock is held, so another thread cannot change the folder
        // during it.
        if (!state.folder.empty()) return state.folder;
    }
    return executable_folder();
}

std::string settings_path() {
    return program_folder() + "settings.txt";
}

}  // namespace platform
