#pragma once
// The types of the one event loop: an io_context on one thread. Naming its executor, in place
// of Asio's type-erased any_io_executor, spares every operation a call through the eraser.
#include <chrono>

#include <asio/awaitable.hpp>
#include <asio/basic_socket_acceptor.hpp>
#include <asio/basic_stream_socket.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

namespace tindrake::http {

using Executor = asio::io_context::executor_type;

// An asynchronous operation of the program: a coroutine on the loop.
template <class T = void>
using Awaitable = asio::awaitable<T, Executor>;

// The completion token that makes an Asio operation an Awaitable.
inline constexpr asio::use_awaitable_t<Executor> useAwaitable;

using Socket = asio::basic_stream_socket<asio::ip::tcp, Executor>;
using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, Executor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Executor>;

}  // namespace tindrake::http
