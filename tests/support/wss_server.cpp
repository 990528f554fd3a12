#include "support/wss_server.hpp"

#include "support/pki.hpp"

namespace varkel::testsupport {

using platform::WsFrame;
using platform::WsOpcode;

Buffer ServerFrameHeader(WsOpcode opcode, uint64_t length, bool fin) {
  Buffer h;
  h.push_back(static_cast<uint8_t>((fin ? 0x80 : 0) | static_cast<uint8_t>(opcode)));
  if (length < 126) {
    h.push_back(static_cast<uint8_t>(length));
  } else if (length <= 0xffff) {
    h.push_back(126);
    h.push_back(static_cast<uint8_t>(length >> 8));
    h.push_back(static_cast<uint8_t>(length));
  } else {
    h.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<uint8_t>(length >> shift));
  }
  return h;
}

Error ScriptedConn::SendLongText(uint64_t length) {
  if (Error err = conn_->SendRaw(ServerFrameHeader(WsOpcode::kText, length))) return err;
  Buffer piece(1 << 20, 'x');
  for (uint64_t sent = 0; sent < length;) {
    uint64_t n = std::min<uint64_t>(piece.size(), length - sent);
    if (Error err = conn_->SendRaw(ByteView(piece.data(), n))) return err;
    sent += n;
  }
  return Ok();
}

Error ScriptedConn::SendTextHeaderOnly(uint64_t length) {
  Buffer raw = ServerFrameHeader(WsOpcode::kText, length);
  raw.push_back('x');
  return conn_->SendRaw(raw);
}

Result<WsFrame> ScriptedConn::Next(std::chrono::milliseconds timeout) {
  auto frame = conn_->ReadFrame(timeout);
  if (frame.Ok()) {
    std::lock_guard lock(mu_);
    frames_.push_back(*frame);
  }
  return frame;
}

Result<Buffer> ScriptedConn::NextData(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() < 0) return Error("i/o timeout");
    auto frame = Next(left);
    if (!frame.Ok()) return frame.Err();
    if (frame->opcode == WsOpcode::kText || frame->opcode == WsOpcode::kBinary) {
      return frame->payload;
    }
  }
}

std::vector<WsFrame> ScriptedConn::Frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

Result<std::unique_ptr<ScriptedWssServer>> ScriptedWssServer::Start(Options options) {
  const TestPki& pki = SharedTestPki();
  platform::TlsServerOptions tls;
  tls.cert_file = options.untrusted_certificate ? pki.untrusted_cert : pki.server_cert;
  tls.key_file = options.untrusted_certificate ? pki.untrusted_key : pki.server_key;
  auto listener = platform::TlsListener::Listen("127.0.0.1", 0, tls);
  if (!listener.Ok()) return listener.Err();
  std::unique_ptr<ScriptedWssServer> server(new ScriptedWssServer());
  server->listener_ = std::move(*listener);
  return server;
}

ScriptedWssServer::~ScriptedWssServer() {
  std::vector<std::shared_ptr<ScriptedConn>> conns;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    conns = conns_;
  }
  listener_->Close();
  for (auto& conn : conns) conn->Close();
  for (auto& t : threads_) t.join();
}

std::string ScriptedWssServer::Url(std::string_view path) const {
  return fmt::format("wss://127.0.0.1:{}{}", Port(), path);
}

std::string ScriptedWssServer::Gateway() const { return fmt::format("127.0.0.1:{}", Port()); }

Result<std::unique_ptr<platform::TlsStream>> ScriptedWssServer::AcceptTls(
    std::chrono::milliseconds timeout) {
  return listener_->Accept(platform::NetClock::now() + timeout);
}

Result<std::shared_ptr<ScriptedConn>> ScriptedWssServer::Accept(std::chrono::milliseconds timeout) {
  auto deadline = platform::NetClock::now() + timeout;
  auto tls = listener_->Accept(deadline);
  if (!tls.Ok()) return tls.Err();
  platform::WsUpgradeRequest request;
  platform::WsConnOptions options;
  options.report_control_frames = true;
  auto conn = platform::AcceptWebSocket(std::move(*tls), deadline, &request, options);
  if (!conn.Ok()) return conn.Err();
  auto scripted = std::make_shared<ScriptedConn>(std::move(*conn), std::move(request));
  std::lock_guard lock(mu_);
  conns_.push_back(scripted);
  if (stopping_) scripted->Close();
  return scripted;
}

void ScriptedWssServer::Serve(std::function<void(std::shared_ptr<ScriptedConn>)> handler) {
  std::lock_guard lock(mu_);
  threads_.emplace_back([this, handler = std::move(handler)] {
    std::vector<std::thread> workers;
    for (;;) {
      // A failed handshake ends only that connection; Close() ends the loop.
      auto conn = Accept(std::chrono::hours(24));
      if (!conn.Ok()) {
        if (conn.Err().Text() == platform::kWsClosed) break;
        continue;
      }
      workers.emplace_back([handler, c = *conn] { handler(c); });
    }
    for (auto& w : workers) w.join();
  });
}

}  // namespace varkel::testsupport
