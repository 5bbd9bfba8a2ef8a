// Replacing a file's whole content atomically: the bytes go to a temporary
// file in the same folder, which is flushed to disk and renamed over the
// target, so readers see the old or the new content, never a torn one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// `mode` is used when the file is created; an existing file keeps its mode.
// Returns false (leaving the old file intact) when any step fails.
bool write_file_atomically(const std::string& path, std::string_view content, mode_t mode = 0600);

// Removes the temporary files that an interrupted write_file_atomically of
// `path` left beside its target ("<name>.tmp" and six letters or digits).
// Call at start, before anything writes `path`. Returns how many were removed.
int remove_stale_temporaries(const std::string& path);

// Reads a whole file; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& content);

}  // namespace platform
