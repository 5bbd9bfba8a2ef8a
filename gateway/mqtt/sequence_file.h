// The gateway's plate sequence number, kept in a file so that it keeps
// growing across restarts: each number handed out is on disk before it is
// used. Not thread-safe; one owner.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace kiv2zolt::mqtt {

class SequenceFile {
  public:
    // Reads the last number handed out from `path` (0 when the file is
    // missing). A file that holds no number fails, so that numbers are never
    // handed out twice.
    static platform::StatusOr<SequenceFile> open(const std::string& path);

    // The next number, written through to the file first; fails when it
    // cannot be written.
    platform::StatusOr<std::uint64_t> next();

    std::uint64_t last() const { return last_; }

  private:
    SequenceFile(std::string path, std::uint64_t last) : path_(std::move(path)), last_(last) {}
    std::string path_;
    std::uint64_t last_ = 0;
};

}  // namespace kiv2zolt::mqtt
