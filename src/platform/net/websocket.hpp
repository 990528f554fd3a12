#pragma once
// WebSocket connections over TLS, both roles. Framing by wslay; one I/O
// thread owns each connection's TLS session and wslay context, so frames are
// written whole and in the order of the calls, and a close wakes every waiter.
// Payloads are bytes: no UTF-8 check on text frames.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"
#include "platform/net/tls.hpp"
#include "platform/tasks/clock.hpp"

namespace varkel::platform {

// Largest payload a connection takes; a bigger frame is refused from its header.
inline constexpr uint64_t kWsMaxPayload = 32ull * 1024 * 1024;
inline constexpr const char* kWsFrameTooLarge = "websocket: frame payload size exceeds limit";
// The error of every call on a connection that this side has closed.
inline constexpr const char* kWsClosed = "use of closed network connection";
// A send whose frame was not written within the connection's write timeout.
inline constexpr const char* kWsWriteTimeout = "websocket: write timed out, connection closed";

enum class WsOpcode : uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

struct WsFrame {
  WsOpcode opcode = WsOpcode::kText;
  Buffer payload;
};

enum class WsRole { kClient, kServer };

struct WsConnOptions {
  // Also hand ping, pong and close frames to ReadFrame (the test servicer
  // records them); they are answered either way.
  bool report_control_frames = false;
  // Longest a send waits for its frame to be written, queueing behind other
  // frames included; zero waits as long as it takes. A send that misses it
  // fails with kWsWriteTimeout and closes the connection.
  Duration write_timeout{};
  // Clock of write_timeout; none means the default clock.
  std::shared_ptr<Clock> clock;
};

struct WsDialOptions {
  std::string origin;   // sent as the Origin header when not empty
  std::string ca_file;  // trusted roots; empty means the system's store
  std::chrono::milliseconds handshake_timeout{45000};  // TCP, TLS and upgrade together
  WsConnOptions conn;   // for the connection once it is up
};

// The upgrade request as the server side received it.
struct WsUpgradeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  // Values of every header of that name (case-insensitive), in order.
  std::vector<std::string> Values(std::string_view name) const;
};

class WsConn {
 public:
  ~WsConn();
  WsConn(const WsConn&) = delete;
  WsConn& operator=(const WsConn&) = delete;

  // One unfragmented text frame, masked on the client side. Returns once the
  // whole frame has gone to TLS, or with the connection's error, or with
  // kWsWriteTimeout once the write timeout has passed.
  Error Send(ByteView payload);
  Error SendFrame(WsOpcode opcode, ByteView payload);
  // Bytes put on the stream as they are, between whole frames (server side
  // scripting of malformed or oversize frames).
  Error SendRaw(ByteView bytes);

  // The payload of the next text or binary frame. A frame over the limit
  // gives kWsFrameTooLarge once and is skipped; a close frame, a lost
  // connection or Close() end reading with an error.
  Result<Buffer> Read();
  // The next frame (data, or control when reported), waiting at most
  // `timeout` when one is given ("i/o timeout").
  Result<WsFrame> ReadFrame(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Sends a close frame when it can, closes the stream and fails every
  // waiting and later call. Safe to call more than once, from any thread.
  void Close();
  // Drops the TCP connection with a reset, without a close frame.
  void Reset();
  bool IsClosed() const;
  WsRole Role() const;

  struct Impl;

 private:
  friend Result<std::shared_ptr<WsConn>> MakeWsConn(std::unique_ptr<TlsStream>, WsRole, Buffer,
                                                    WsConnOptions);
  explicit WsConn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Dials wss://host[:port]/path with no subprotocol and checks the 101 reply
// and its Sec-WebSocket-Accept.
Result<std::shared_ptr<WsConn>> DialWebSocket(std::string_view url, const WsDialOptions& options);

// Server side: reads the upgrade request from an accepted stream, answers it
// with 101 and returns the connection. `request` receives what was asked.
Result<std::shared_ptr<WsConn>> AcceptWebSocket(std::unique_ptr<TlsStream> stream,
                                                Deadline deadline, WsUpgradeRequest* request,
                                                WsConnOptions options = {});

// Parts of a wss URL. Only the wss scheme is taken, and no user information.
struct WssUrl {
  std::string host;         // without brackets
  uint16_t port = 443;
  std::string host_header;  // host[:port] as written
  std::string target;       // path and query, at least "/"
};
Result<WssUrl> ParseWssUrl(std::string_view url);

// Whether `text` is exactly host[:port]: a DNS name or IPv4 address, or an
// IPv6 address in brackets, and a port of 1 to 65535.
bool IsHostPort(std::string_view text);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string WsAcceptFor(std::string_view key);

}  // namespace varkel::platform
