// Boost.Asio's coroutine support, in one place: Boost 1.74's awaitable.hpp
// uses std::exchange without including <utility>, so that comes first here.
// Include this header instead of the Asio coroutine headers themselves.
#pragma once

// clang-format off
#include <utility>
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
