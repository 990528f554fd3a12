#pragma once
// A loopback wss server that each test scripts: it accepts connections on
// 127.0.0.1, answers the upgrade (or stays silent), sends what the test says
// (binary bytes under the text opcode, pings, closes, resets, oversize
// frames) and records every frame the client sends.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"
#include "platform/net/tls.hpp"
#include "platform/net/websocket.hpp"

namespace varkel::testsupport {

using namespace std::chrono_literals;

// A frame header as a server writes it (unmasked), for scripted raw frames.
Buffer ServerFrameHeader(platform::WsOpcode opcode, uint64_t payload_length, bool fin = true);

class ScriptedConn {
 public:
  ScriptedConn(std::shared_ptr<platform::WsConn> conn, platform::WsUpgradeRequest request)
      : conn_(std::move(conn)), request_(std::move(request)) {}

  const platform::WsUpgradeRequest& Request() const { return request_; }
  const std::shared_ptr<platform::WsConn>& Conn() const { return conn_; }

  Error SendText(ByteView payload) { return conn_->SendFrame(platform::WsOpcode::kText, payload); }
  Error SendBinary(ByteView payload) {
    return conn_->SendFrame(platform::WsOpcode::kBinary, payload);
  }
  Error Ping(ByteView payload) { return conn_->SendFrame(platform::WsOpcode::kPing, payload); }
  Error SendRaw(ByteView bytes) { return conn_->SendRaw(bytes); }
  // A text frame of `length` bytes of 'x', sent in pieces.
  Error SendLongText(uint64_t length);
  // Only the header of a text frame claiming `length` bytes, and one byte.
  Error SendTextHeaderOnly(uint64_t length);
  void Close() { conn_->Close(); }
  void Reset() { conn_->Reset(); }

  // The client's next frame (control frames included), recorded.
  Result<platform::WsFrame> Next(std::chrono::milliseconds timeout = 10s);
  // The client's next text or binary frame, recorded with any control
  // frames before it.
  Result<Buffer> NextData(std::chrono::milliseconds timeout = 10s);
  std::vector<platform::WsFrame> Frames() const;

 private:
  std::shared_ptr<platform::WsConn> conn_;
  platform::WsUpgradeRequest request_;
  mutable std::mutex mu_;
  std::vector<platform::WsFrame> frames_;
};

class ScriptedWssServer {
 public:
  struct Options {
    bool untrusted_certificate = false;  // serve the self-signed certificate
  };
  static Result<std::unique_ptr<ScriptedWssServer>> Start(Options options);
  static Result<std::unique_ptr<ScriptedWssServer>> Start() { return Start(Options{}); }
  ~ScriptedWssServer();

  uint16_t Port() const { return listener_->Port(); }
  // wss://127.0.0.1:<port><path>
  std::string Url(std::string_view path = "/customer/connect") const;
  // The host and port as a gateway text: 127.0.0.1:<port>
  std::string Gateway() const;

  // The next connection, upgraded.
  Result<std::shared_ptr<ScriptedConn>> Accept(std::chrono::milliseconds timeout = 10s);
  // The next connection after TLS only: nothing is read or answered.
  Result<std::unique_ptr<platform::TlsStream>> AcceptTls(std::chrono::milliseconds timeout = 10s);
  // Runs `handler` on a thread of its own for every connection until the
  // server is destroyed.
  void Serve(std::function<void(std::shared_ptr<ScriptedConn>)> handler);

 private:
  ScriptedWssServer() = default;
  std::unique_ptr<platform::TlsListener> listener_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<ScriptedConn>> conns_;
  std::vector<std::thread> threads_;
};

}  // namespace varkel::testsupport
