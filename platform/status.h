// The result of an operation that can fail: success, or a code that tells the
// kinds of failure apart and a one-line reason meant for the operator or the
// log. StatusOr<T> is a value or the failure that kept it from being made.
// The gateway, the platform layer and the tools report errors this way;
// exceptions are kept for construction that cannot go on.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

// What a caller may need to tell apart. Each failure has exactly one code;
// the reason says the rest.
enum class StatusCode {
    ok,
    failed,            // no more particular kind: the general failure
    invalid_argument,  // bad input: a command line, a file's text, a name
    not_found,         // no such file, folder, program, library
    already_exists,    // exists already, or is held by another (a lock)
    io_error,          // reading or writing failed (a full disk included)
    unavailable,       // the peer or the network cannot be reached now
    timed_out,
    refused,  // no permission, or the peer said no
};

// The code of an errno value (ENOENT is not_found, EEXIST and EWOULDBLOCK are
// already_exists, ...); io_error for the values not named.
StatusCode status_code_of_errno(int error_number);

class [[nodiscard]] Status {
  public:
    // Success.
    Status() = default;
    static Status success() { return Status(); }
    static Status failure(std::string reason) {
        return Status(StatusCode::failed, std::move(reason));
    }
    // `code` must not be ok.
    static Status failure(StatusCode code, std::string reason) {
        return Status(code, std::move(reason));
    }
    // "what: strerror(error_number)", coded after the errno value.
    static Status from_errno(const std::string& what, int error_number);

    bool ok() const { return code_ == StatusCode::ok; }
    explicit operator bool() const { return ok(); }
    StatusCode code() const { return code_; }
    // Empty on success.
    const std::string& reason() const { return reason_; }

  private:
    Status(StatusCode code, std::string reason) : code_(code), reason_(std::move(reason)) {
        assert(code != StatusCode::ok);
    }

    StatusCode code_ = StatusCode::ok;
    std::string reason_;
};

// A T, or the failed Status that kept it from being made. Made from a value
// or from a failed Status; making one from a successful Status is a
// programming error. value() and the operators are only for ok() objects.
template <class T>
class [[nodiscard]] StatusOr {
  public:
    StatusOr(T value) : value_(std::move(value)) {}         // NOLINT: implicit by design
    StatusOr(Status status) : status_(std::move(status)) {  // NOLINT: implicit by design
        assert(!status_.ok());
        if (status_.ok()) status_ = Status::failure("no value");
    }
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Status> && !std::is_same_v<std::decay_t<U>, StatusOr>)
        StatusOr(U&& value)
        : value_(T(std::forward<U>(value))) {}  // NOLINT: implicit by design

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Success when a value is held.
    const Status& status() const { return status_; }

    T& value() & {
        assert(ok());
        return *value_;
    }
    const T& value() const& {
        assert(ok());
        return *value_;
    }
    T&& value() && {
        assert(ok());
        return std::move(*value_);
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

  private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace platform
