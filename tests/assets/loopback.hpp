#pragma once
// One loopback connection on which an answering operation runs, while the peer reads every
// byte it writes until the server side closes.
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "http/answer.hpp"
#include "http/request.hpp"

namespace tindrake::testing {

struct Exchange {
  std::string wire;          // every byte the peer received
  std::optional<bool> sent;  // the try operation's answer, or true once a send completed
};

struct Loopback {
  asio::io_context loop{1};
  http::Socket server{loop};
  http::Socket peer{loop};

  Loopback() {
    http::Acceptor acceptor(loop, {asio::ip::make_address_v4("127.0.0.1"), 0});
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    // As the server's own connections are: a full buffer suspends the writer.
    server.non_blocking(true);
  }

  // The peer resets its end before anything is written.
  void resetPeer() {
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
  }

  // Runs operation(request, reply) on the server side for a request of this method and path, then
  // closes the server side; answers what the peer read and what the operation answered.
  template <class Operation>
  Exchange run(http::Method method, std::string path, Operation operation) {
    Exchange exchange;
    http::Request request{method, std::move(path), true};
    http::Reply reply{server};
    std::exception_ptr failure;
    asio::co_spawn(
        loop,
        [&]() -> http::Awaitable<void> {
          using Result = typename decltype(operation(request, reply))::value_type;
          if constexpr (std::is_void_v<Result>) {
            co_await operation(request, reply);
            exchange.sent = true;
          } else {
            exchange.sent = co_await operation(request, reply);
          }
        },
        [&](std::exception_ptr e) {
          failure = e;
          server.close();
        });
    if (peer.is_open()) {
      asio::co_spawn(
          loop,
          [&]() -> http::Awaitable<void> {
            std::error_code ignored;
            co_await asio::async_read(peer, asio::dynamic_buffer(exchange.wire),
                                      asio::redirect_error(http::useAwaitable, ignored));
          },
          asio::detached);
    }
    loop.run();
    if (failure) std::rethrow_exception(failure);
    return exchange;
  }
};

}  // namespace tindrake::testing
