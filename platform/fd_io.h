// Whole-buffer reads and writes on a file descriptor, retried after EINTR and
// short transfers. Blocking: use them on descriptors whose peer is trusted to
// make progress (files, the settings, the log); LinePrinter bounds its own
// waits on standard output.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// Writes every byte of `data`, or fails with the reason of the first error.
Status write_all(int fd, std::string_view data);

// One write of the start of the data given: the bytes stored, or the failure.
using WriteSome = std::function<StatusOr<std::size_t>(std::string_view)>;
// The same through `write_some` (a replaceable file system): as many calls as
// it takes, the first failure returned; a call that stores nothing fails as a
// full disk.
Status write_all(std::string_view data, const WriteSome& write_some);

// Appends to `out` until end of file, or fails with the reason of the first
// error (what was read so far stays in `out`).
Status read_all(int fd, std::string& out);

// Waits until `fd` is ready for writing or `timeout` passes; true when ready.
// EINTR restarts the wait with the time that is left.
bool wait_writable(int fd, std::chrono::milliseconds timeout);

}  // namespace platform
