#pragma once
// The HTTP facility in-process: its loop on a thread of its own, serving an ephemeral
// loopback port with the given handler.
#include <cstdint>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "http/server.hpp"

namespace tindrake::testing {

struct LoopServer {
  asio::io_context loop{1};
  http::Acceptor acceptor;
  std::uint16_t port;
  std::thread thread;

  explicit LoopServer(http::Handler handler, const http::ServerSettings& settings = {})
      : acceptor(http::listenOn(loop.get_executor(), settings, "127.0.0.1", 0)),
        port(acceptor.local_endpoint().port()) {
    asio::co_spawn(loop, http::acceptConnections(acceptor, handler, settings.bodyLimit), asio::detached);
    thread = std::thread([this] { loop.run(); });
  }
  ~LoopServer() {
    loop.stop();
    thread.join();
  }
  LoopServer(const LoopServer&) = delete;
  LoopServer& operator=(const LoopServer&) = delete;
};

}  // namespace tindrake::testing
