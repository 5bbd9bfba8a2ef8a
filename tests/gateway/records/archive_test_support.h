// Helpers of the archive tests: OLE dates, solid pictures, folder listings and
// a file system whose writes, renames and free space a test controls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/ole_date.h"
#include "tests/support/ole_time.h"

namespace archive_test {

using test_support::ole;

// 7 August 2024 16:47:25.
inline double recognised() {
    return ole(2024, 8, 7, 16, 47, 25);
}

// Pixels of one colour, given as blue, green, red.
inline std::vector<unsigned char> solid(int width, int height, unsigned char b, unsigned char g,
                                        unsigned char r) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
    }
    return pixels;
}

// The names in a folder, sorted; empty when it cannot be read.
inline std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The real file system with faults switched on by the test: after
// `writable_bytes` more bytes every write stores nothing and fails with
// `write_error` (a write that crosses the limit is short), and renames fail
// with `rename_error` when it is set.
class FaultyFileSystem : public platform::FileSystem {
  public:
    static constexpr std::int64_t unlimited = -1;

    platform::StatusOr<std::size_t> write(int fd, std::string_view data) override {
        const std::int64_t left = writable_bytes.load();
        if (left == unlimited) return platform::FileSystem::write(fd, data);
        if (left == 0) return platform::file_system_failure(write_error);
        const std::size_t allowed = std::min<std::size_t>(data.size(), left);
        platform::StatusOr<std::size_t> written =
            platform::FileSystem::write(fd, data.substr(0, allowed));
        if (written.ok()) writable_bytes -= static_cast<std::int64_t>(*written);
        return written;
    }
    platform::Status rename(const std::string& from, const std::string& to) override {
        if (rename_error != 0) return platform::file_system_failure(rename_error);
        return platform::FileSystem::rename(from, to);
    }

    std::atomic<std::int64_t> writable_bytes{unlimited};
    int write_error = ENOSPC;
    int rename_error = 0;
};

}  // namespace archive_test
