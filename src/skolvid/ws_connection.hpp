#pragma once
// The real connection: a WebSocket over TLS, with the write timeout it was
// dialled with.

#include <memory>

#include "platform/net/websocket.hpp"
#include "skolvid/connection.hpp"

namespace varkel::skolvid {

class WsConnection final : public Connection {
 public:
  explicit WsConnection(std::shared_ptr<platform::WsConn> conn) : conn_(std::move(conn)) {}

  Error WriteFrame(ByteView payload) override { return conn_->Send(payload); }
  Result<Buffer> ReadFrame() override { return conn_->Read(); }
  void Close() override { conn_->Close(); }

  const std::shared_ptr<platform::WsConn>& Ws() const { return conn_; }

 private:
  std::shared_ptr<platform::WsConn> conn_;
};

inline ConnectionPtr NewWsConnection(std::shared_ptr<platform::WsConn> conn) {
  return std::make_shared<WsConnection>(std::move(conn));
}

}  // namespace varkel::skolvid
