// Status codes after errno values, and StatusOr holding a value or a failure.
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Each row pairs an errno value with the code expected for it, and several values may share one
// code: EACCES and ECONNREFUSED both give refused, ENOSPC and EIO both give io_error. The pairs
// are part of what callers rely on, so a changed mapping has to be changed here too.
TEST(StatusTest, ErrnoValuesMapToTheCodesCallersBranchOnAndKeepTheSystemWording) {
    struct Case {
        int error_number;
        StatusCode code;
    };
    for (const Case& c :
         {Case{ENOENT, StatusCode::not_found}, Case{EEXIST, StatusCode::already_exists},
          Case{EWOULDBLOCK, StatusCode::already_exists}, Case{EINVAL, StatusCode::invalid_argument},
          Case{ENOSPC, StatusCode::io_error}, Case{EIO, StatusCode::io_error},
          Case{ECONNRESET, StatusCode::unavailable}, Case{ETIMEDOUT, StatusCode::timed_out},
          Case{EACCES, StatusCode::refused}, Case{ECONNREFUSED, StatusCode::refused}}) {
        // Adds the errno value to a failure message, since the rows share the same assertion
        // lines.
        SCOPED_TRACE(c.error_number);
        const Status status = Status::from_errno("open /x", c.error_number);
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(status.code(), c.code);
        // The reason is the caller's context, a colon and a space, then the strerror text, so the
        // expected wording follows the system's own.
        EXPECT_EQ(status.reason(), std::string("open /x: ") + std::strerror(c.error_number));
    }

    EXPECT_TRUE(Status::success().ok());
    EXPECT_EQ(Status::success().code(), StatusCode::ok);
    EXPECT_TRUE(Status::success().reason().empty());
    const Status general = Status::failure("went wrong");
    EXPECT_EQ(general.code(), StatusCode::failed);
    EXPECT_EQ(general.reason(), "went wrong");
}

TEST(StatusOrTest, HoldsAMoveOnlyValueOrTheFailure) {
    StatusOr<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(made.status().ok());
    EXPECT_EQ(**made, 7);
    // A unique_ptr cannot be copied, so the value has to be moved out through an rvalue StatusOr.
    const std::unique_ptr<int> taken = std::move(made).value();
    EXPECT_EQ(*taken, 7);

    const StatusOr<std::unique_ptr<int>> failed =
        Status::failure(StatusCode::not_found, "no such thing");
    EXPECT_FALSE(failed.ok());
    // Tests the conversion to bool, which has to agree with ok().
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.status().code(), StatusCode::not_found);
    EXPECT_EQ(failed.status().reason(), "no such thing");

    // A value convertible to T is taken as the value.
    const StatusOr<std::string> text = "plain";
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->size(), 5u);
}

TEST(StatusOrDeathTest, MadeFromASuccessfulStatusIsAProgrammingError) {
#ifndef NDEBUG
    // The statement runs in a child process, so its abort does not end the test run.
    EXPECT_DEATH(StatusOr<int>{Status::success()}, "");
#else
    // Without assertions it still never claims a value it does not hold.
    const StatusOr<int> none{Status::success()};
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(none.status().ok());
#endif
}

}  // namespace
}  // namespace platform
