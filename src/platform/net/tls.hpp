#pragma once
// TLS over TCP for both roles, by OpenSSL. The certificate chain and the host
// name are always verified on the client side; there is no switch to skip it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::platform {

using NetClock = std::chrono::steady_clock;
using Deadline = NetClock::time_point;

struct TlsClientOptions {
  // PEM file of trusted roots; empty means the system's store.
  std::string ca_file;
};

struct TlsServerOptions {
  std::string cert_file;  // PEM chain, leaf first
  std::string key_file;   // PEM private key
};

// What a non-blocking step needs before it can go on.
enum class TlsWant { kNothing, kRead, kWrite };

// One TLS connection on a non-blocking socket. The Try* calls never block;
// the other calls wait until the deadline. Not safe for concurrent use: one
// thread owns it at a time.
class TlsStream {
 public:
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  struct Step {
    size_t bytes = 0;              // bytes moved
    TlsWant want = TlsWant::kNothing;
    Error error;                   // end of stream or a failure
  };
  Step TryRead(uint8_t* data, size_t size);
  Step TryWrite(const uint8_t* data, size_t size);

  // Reads at least one byte, or fails (also at end of stream).
  Result<size_t> ReadSome(uint8_t* data, size_t size, Deadline deadline);
  Error WriteAll(ByteView bytes, Deadline deadline);

  // Sends close_notify once without waiting, then closes the socket.
  void Shutdown();
  // Closes the socket with a TCP reset and no close_notify.
  void Reset();

  int Fd() const { return fd_; }
  // Waits until the socket is ready for `want` or the deadline passes.
  Error Wait(TlsWant want, Deadline deadline) const;

 private:
  friend Result<std::unique_ptr<TlsStream>> TlsConnect(std::string_view, uint16_t,
                                                      const TlsClientOptions&, Deadline);
  friend class TlsListener;
  TlsStream(int fd, void* ssl) : fd_(fd), ssl_(ssl) {}
  Error Handshake(Deadline deadline);

  int fd_ = -1;
  void* ssl_ = nullptr;  // SSL*
};

// Connects to host:port (a name, an IPv4 address or an IPv6 address without
// brackets), sends SNI for a name and verifies the chain and the host name.
Result<std::unique_ptr<TlsStream>> TlsConnect(std::string_view host, uint16_t port,
                                              const TlsClientOptions& options,
                                              Deadline deadline);

// A listening TLS socket. Close() from another thread ends a waiting Accept.
class TlsListener {
 public:
  static Result<std::unique_ptr<TlsListener>> Listen(std::string_view host, uint16_t port,
                                                     const TlsServerOptions& options);
  ~TlsListener();
  TlsListener(const TlsListener&) = delete;
  TlsListener& operator=(const TlsListener&) = delete;

  uint16_t Port() const { return port_; }
  // Accepts one connection and completes its TLS handshake.
  Result<std::unique_ptr<TlsStream>> Accept(Deadline deadline);
  void Close();

 private:
  TlsListener() = default;
  int fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  void* ctx_ = nullptr;  // SSL_CTX*
};

// The text of OpenSSL's pending errors (cleared), or `fallback` when none.
std::string OpenSslErrorText(std::string_view fallback);

}  // namespace varkel::platform
