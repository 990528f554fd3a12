#include "platform/net/tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace varkel::platform {

namespace {

SSL* AsSsl(void* p) { return static_cast<SSL*>(p); }

std::string ErrnoText(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int MillisLeft(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - NetClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

bool IsIpLiteral(std::string_view host) {
  std::string h(host);
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

// A write to a peer that has gone must come back as an error, not end the
// process; OpenSSL writes with plain write(2).
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

Error WaitFdReady(int fd, short events, Deadline deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    int ms = MillisLeft(deadline);
    int r = poll(&p, 1, ms);
    if (r > 0) return Ok();
    if (r == 0) return Error("i/o timeout");
    if (errno != EINTR) return Error(ErrnoText("poll"));
  }
}

Error ConnectTcp(const addrinfo* ai, Deadline deadline, int* out_fd) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return Error(ErrnoText("socket"));
  if (!SetNonBlocking(fd)) {
    close(fd);
    return Error(ErrnoText("fcntl"));
  }
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      Error err(ErrnoText("connect"));
      close(fd);
      return err;
    }
    if (Error err = WaitFdReady(fd, POLLOUT, deadline)) {
      close(fd);
      return Error("dial tcp: " + err.Text());
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
      close(fd);
      return Error(fmt::format("connect: {}", std::strerror(so_error)));
    }
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out_fd = fd;
  return Ok();
}

}  // namespace

std::string OpenSslErrorText(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

TlsStream::~TlsStream() {
  if (ssl_) SSL_free(AsSsl(ssl_));
  if (fd_ >= 0) close(fd_);
}

TlsStream::Step TlsStream::TryRead(uint8_t* data, size_t size) {
  Step step;
  if (!ssl_) {
    step.error = Error("use of closed network connection");
    return step;
  }
  ERR_clear_error();
  size_t got = 0;
  int r = SSL_read_ex(AsSsl(ssl_), data, size, &got);
  if (r == 1) {
    step.bytes = got;
    return step;
  }
  int e = SSL_get_error(AsSsl(ssl_), r);
  if (e == SSL_ERROR_WANT_READ) {
    step.want = TlsWant::kRead;
  } else if (e == SSL_ERROR_WANT_WRITE) {
    step.want = TlsWant::kWrite;
  } else if (e == SSL_ERROR_ZERO_RETURN) {
    step.error = Error("EOF");
  } else if (e == SSL_ERROR_SYSCALL && errno != 0) {
    step.error = Error(ErrnoText("read"));
  } else if (e == SSL_ERROR_SYSCALL) {
    step.error = Error("unexpected EOF");
  } else {
    step.error = Error("tls: " + OpenSslErrorText("read failed"));
  }
  ERR_clear_error();
  return step;
}

TlsStream::Step TlsStream::TryWrite(const uint8_t* data, size_t size) {
  Step step;
  if (!ssl_) {
    step.error = Error("use of closed network connection");
    return step;
  }
  ERR_clear_error();
  size_t put = 0;
  int r = SSL_write_ex(AsSsl(ssl_), data, size, &put);
  if (r == 1) {
    step.bytes = put;
    return step;
  }
  int e = SSL_get_error(AsSsl(ssl_), r);
  if (e == SSL_ERROR_WANT_READ) {
    step.want = TlsWant::kRead;
  } else if (e == SSL_ERROR_WANT_WRITE) {
    step.want = TlsWant::kWrite;
  } else if (e == SSL_ERROR_SYSCALL && errno != 0) {
    step.error = Error(ErrnoText("write"));
  } else {
    step.error = Error("tls: " + OpenSslErrorText("write failed"));
  }
  ERR_clear_error();
  return step;
}

Error TlsStream::Wait(TlsWant want, Deadline deadline) const {
  return WaitFdReady(fd_, want == TlsWant::kWrite ? POLLOUT : POLLIN, deadline);
}

Result<size_t> TlsStream::ReadSome(uint8_t* data, size_t size, Deadline deadline) {
  for (;;) {
    Step step = TryRead(data, size);
    if (step.error) return step.error;
    if (step.bytes > 0) return step.bytes;
    if (Error err = Wait(step.want, deadline)) return err;
  }
}

Error TlsStream::WriteAll(ByteView bytes, Deadline deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    Step step = TryWrite(bytes.data() + done, bytes.size() - done);
    if (step.error) return step.error;
    done += step.bytes;
    if (step.bytes == 0) {
      if (Error err = Wait(step.want, deadline)) return err;
    }
  }
  return Ok();
}

Error TlsStream::Handshake(Deadline deadline) {
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(AsSsl(ssl_));
    if (r == 1) return Ok();
    int e = SSL_get_error(AsSsl(ssl_), r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (Error err = Wait(e == SSL_ERROR_WANT_READ ? TlsWant::kRead : TlsWant::kWrite, deadline)) {
        return Error("tls: handshake: " + err.Text());
      }
      continue;
    }
    long verify = SSL_get_verify_result(AsSsl(ssl_));
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return Error(fmt::format("tls: certificate verify failed: {}",
                               X509_verify_cert_error_string(verify)));
    }
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return Error(errno != 0 ? ErrnoText("tls: handshake") : "tls: handshake: unexpected EOF");
    }
    return Error("tls: " + OpenSslErrorText("handshake failed"));
  }
}

void TlsStream::Shutdown() {
  if (ssl_) {
    ERR_clear_error();
    SSL_shutdown(AsSsl(ssl_));
    ERR_clear_error();
    SSL_free(AsSsl(ssl_));
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

void TlsStream::Reset() {
  if (fd_ >= 0) {
    linger lg{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd_);
    fd_ = -1;
  }
  if (ssl_) {
    SSL_free(AsSsl(ssl_));
    ssl_ = nullptr;
  }
}

Result<std::unique_ptr<TlsStream>> TlsConnect(std::string_view host, uint16_t port,
                                              const TlsClientOptions& options,
                                              Deadline deadline) {
  IgnoreSigpipe();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx) return Error("tls: " + OpenSslErrorText("cannot make a context"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  int loaded = options.ca_file.empty()
                   ? SSL_CTX_set_default_verify_paths(ctx.get())
                   : SSL_CTX_load_verify_locations(ctx.get(), options.ca_file.c_str(), nullptr);
  if (loaded != 1) return Error("tls: " + OpenSslErrorText("cannot load trusted roots"));

  std::string host_text(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string port_text = std::to_string(port);
  int gai = getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list);
  if (gai != 0) return Error(fmt::format("dial tcp: lookup {}: {}", host_text, gai_strerror(gai)));
  int fd = -1;
  Error last("dial tcp: no address");
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    last = ConnectTcp(ai, deadline, &fd);
    if (last.Ok()) break;
  }
  freeaddrinfo(list);
  if (fd < 0) return last;

  SSL* ssl = SSL_new(ctx.get());
  if (!ssl) {
    close(fd);
    return Error("tls: " + OpenSslErrorText("cannot make a session"));
  }
  std::unique_ptr<TlsStream> stream(new TlsStream(fd, ssl));
  SSL_set_fd(ssl, fd);
  SSL_set_connect_state(ssl);
  if (IsIpLiteral(host_text)) {
    // SNI carries names only; an address is checked against the IP entries.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_text.c_str()) != 1) {
      return Error("tls: bad host address");
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl, host_text.c_str()) != 1 ||
        SSL_set1_host(ssl, host_text.c_str()) != 1) {
      return Error("tls: bad host name");
    }
  }
  if (Error err = stream->Handshake(deadline)) return err;
  return stream;
}

Result<std::unique_ptr<TlsListener>> TlsListener::Listen(std::string_view host, uint16_t port,
                                                         const TlsServerOptions& options) {
  IgnoreSigpipe();
  std::unique_ptr<TlsListener> l(new TlsListener());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return Error("tls: " + OpenSslErrorText("cannot make a context"));
  l->ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return Error("tls: " + OpenSslErrorText("cannot load the certificate"));
  }
  std::string host_text(host);
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, host_text.c_str(), &s4->sin_addr) == 1) {
    s4->sin_family = AF_INET;
    s4->sin_port = htons(port);
    len = sizeof *s4;
  } else if (inet_pton(AF_INET6, host_text.c_str(), &s6->sin6_addr) == 1) {
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(port);
    len = sizeof *s6;
  } else {
    return Error("listen: not an address: " + host_text);
  }
  l->fd_ = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l->fd_ < 0) return Error(ErrnoText("socket"));
  int one = 1;
  setsockopt(l->fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(l->fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) return Error(ErrnoText("bind"));
  if (listen(l->fd_, 64) != 0) return Error(ErrnoText("listen"));
  if (getsockname(l->fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return Error(ErrnoText("getsockname"));
  }
  l->port_ = ntohs(ss.ss_family == AF_INET ? s4->sin_port : s6->sin6_port);
  l->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l->wake_fd_ < 0) return Error(ErrnoText("eventfd"));
  return l;
}

TlsListener::~TlsListener() {
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsListener::Close() {
  uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

Result<std::unique_ptr<TlsStream>> TlsListener::Accept(Deadline deadline) {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = poll(p, 2, MillisLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Error(ErrnoText("poll"));
    if (p[1].revents) return Error("use of closed network connection");
    if (r == 0) return Error("i/o timeout");
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return Error(ErrnoText("accept"));
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    if (!ssl) {
      close(fd);
      return Error("tls: " + OpenSslErrorText("cannot make a session"));
    }
    std::unique_ptr<TlsStream> stream(new TlsStream(fd, ssl));
    SSL_set_fd(ssl, fd);
    SSL_set_accept_state(ssl);
    if (Error err = stream->Handshake(deadline)) return err;
    return stream;
  }
}

}  // namespace varkel::platform
