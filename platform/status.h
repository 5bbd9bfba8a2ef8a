// The result of an operation that can fail: success, or a one-line reason
// meant for the operator or the log. The gateway, the platform layer and the
// tools report errors this way; exceptions are kept for construction that
// cannot go on.
#pragma once

#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
  public:
    // Success.
    Status() = default;
    static Status success() { return Status(); }
    static Status failure(std::string reason) { return Status(std::move(reason)); }
    // "what: strerror(error_number)".
    static Status from_errno(const std::string& what, int error_number);

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Empty on success.
    const std::string& reason() const { return reason_; }

  private:
    explicit Status(std::string reason) : failed_(true), reason_(std::move(reason)) {}

    bool failed_ = false;
    std::string reason_;
};

}  // namespace platform
