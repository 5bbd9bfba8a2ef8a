/*
 * Puts files, environment variables and a listening socket in place for the gateway core tests,
 * and reads back what the gateway wrote. The environment and socket helpers tie their effect to an
 * object's lifetime, while the file helpers are plain functions on paths. Failed writes throw, but
 * a file that cannot be opened for reading gives false or an empty list.
 */
#include "tests/gateway/core/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/loopback_listener.h"

namespace core_test {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name_.c_str())) {
        old_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        // A variable that was unset before is removed again, not left empty, since code may tell
        // the two apart.
        unsetenv(name_.c_str());
    }
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void write_plate_file(const std::string& folder, const std::string& name,
                      const std::string& content) {
    // A slash is put in only where needed: "/a" and "/a/" with "p1" both give "/a/p1".
    const std::string base = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
    write_file(base + ".tmp", content);
    // The rename within one folder makes the .plate name appear with its full content, so a reader
    // polling for it never meets a half-written file.
    fs::rename(base + ".tmp", base + ".plate");
}

bool read_file(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    // On failure `content` keeps whatever it held before.
    if (!in) {
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::string> files_below(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error_code forms, a missing folder ends the loop at once and gives an empty list.
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            files.push_back(fs::relative(it->path(), folder).string());
        }
    }
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

SilentListener::SilentListener() {
    fd_ = test_support::listen_on_loopback(8, port_);
}

SilentListener::~SilentListener() {
    close(fd_);
}

}  // namespace core_test
