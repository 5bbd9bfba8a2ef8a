/*
 * Keeps a counter in a small text file. open() loads the last number, and next() writes the
 * following one to disk before it updates last_ and returns it.
 */
#include "gateway/mqtt/sequence_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/atomic_file.h"
#include "platform/number_text.h"

namespace kiv2zolt::mqtt {

platform::StatusOr<SequenceFile> SequenceFile::open(const std::string& path) {
    platform::remove_stale_temporaries(path);
    std::string content;
    if (!platform::read_file(path, content)) {
        // Only a missing file starts at 0, so that next() gives 1. Other read errors fail, since
        // starting over would repeat numbers.
        if (errno == ENOENT) return SequenceFile(path, 0);
        return platform::Status::failure(platform::status_code_of_errno(errno),
                                         "cannot read " + path + ": " + std::strerror(errno));
    }
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
        content.pop_back();
    }
    const auto last = platform::parse_decimal<std::uint64_t>(content);
    if (!last) {
        return platform::Status::failure(platform::StatusCode::invalid_argument,
                                         path + " holds no sequence number");
    }
    return SequenceFile(path, *last);
}

platform::StatusOr<std::uint64_t> SequenceFile::next() {
    const std::uint64_t number = last_ + 1;
    if (!platform::write_file_atomically(path_, std::to_string(number) + "\n", 0644)) {
        return platform::Status::failure(platform::StatusCode::io_error,
                                         "cannot write " + path_ + ": " + std::strerror(errno));
    }
    // Moves on only after a successful write, so a call that failed can be repeated.
    last_ = number;
    return number;
}

}  // namespace kiv2zolt::mqtt
