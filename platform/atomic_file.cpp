/*
 * Writes a file through a uniquely named temporary that is flushed, closed and renamed over the
 * target; a failure once the temporary exists unlinks it and reports false. The clean-up works out
 * the same target and folder from the path, so it looks where an interrupted write left its file.
 * Its name pattern also fits a temporary still in use. No state is kept between calls.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/fd_io.h"
#include "platform/file_descriptor.h"

namespace platform {
namespace {

// A symbolic link is followed, so the file it points to is replaced and the
// link itself stays in place.
std::string resolve_target(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    }
    return path;
}

// A bare name such as "a.ini" gives ".", and "/a.ini" gives "/" rather than an empty string.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool write_file_atomically(const std::string& path, std::string_view content, mode_t mode) {
    if (path.empty()) return false;
    const std::string target = resolve_target(path);

    // The mask strips the file type, which st_mode below carries beside the permission bits.
    mode_t final_mode = mode & 07777;
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) return false;  // never replace a folder or a device
        final_mode = old.st_mode & 07777;
    }

    std::string temp = target + ".tmpXXXXXX";
    // mkostemp overwrites the six X's in place, so it needs a writable buffer with a closing null;
    // the final name is read back from it.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    FileDescriptor fd(mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    temp.assign(name.data());

    // mkostemp ignores `mode`, so the bits are set here, unaffected by the umask. Syncing before
    // the rename keeps a crash from leaving the new name on unwritten content.
    const bool written =
        write_all(fd.get(), content) && fchmod(fd.get(), final_mode) == 0 && fsync(fd.get()) == 0;
    if (!fd.close() || !written || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }

    // Makes the rename itself durable. The content is already in place, so a
    // folder that cannot be synced does not make the write a failure.
    FileDescriptor folder(open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) fsync(folder.get());
    return true;
}

int remove_stale_temporaries(const std::string& path) {
    if (path.empty()) return 0;
    const std::string target = resolve_target(path);
    const std::string folder = folder_of(target);
    const size_t slash = target.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // For "a.ini" the prefix "a.ini.tmp" has 9 characters, so only names of 15 pass;
        // "a.ini.tmpl" is skipped.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        bool random_part = true;
        for (size_t i = prefix.size(); i < name.size(); ++i) {
            random_part = random_part && std::isalnum(static_cast<unsigned char>(name[i])) != 0;
        }
        const std::string candidate = (folder == "/" ? "" : folder) + "/" + name;
        struct stat st {};
        if (random_part && lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            unlink(candidate.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

bool read_file(const std::string& path, std::string& content) {
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    std::string data;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        data.append(buffer, static_cast<size_t>(got));
    }
    // Assigned only after a complete read, so a failure leaves the caller's string as it was.
    content = std::move(data);
    return true;
}

}  // namespace platform
