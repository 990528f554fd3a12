/*
 * Opens WebSocket connections over TLS from either side and then runs each one on its own I/O
 * thread. DialWebSocket and AcceptWebSocket do the HTTP upgrade by blocking calls under one
 * deadline, then hand the stream and any bytes read too far to MakeWsConn, which starts Impl::Run.
 * Callers never touch the stream after that: a send puts a frame in sendq and waits on a channel
 * for its outcome, and a read takes frames from inbox. State shared with callers is guarded by mu,
 * and an eventfd breaks the thread's poll when that state changes. Once Teardown has set io_done,
 * waiting calls return.
 */
#include "platform/net/websocket.hpp"

#include "platform/net/ws_frame_reader.hpp"
#include "platform/tasks/chan.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <wslay/wslay.h>

namespace varkel::platform {

namespace {

constexpr size_t kMaxHandshakeBytes = 16 * 1024;
// Run makes one write of at most this size per pass, so a large frame still leaves room for
// reading and for noticing a close between pieces.
constexpr size_t kWriteChunk = 1 << 20;
constexpr size_t kReadChunk = 64 * 1024;
constexpr const char* kBadHandshake = "websocket: bad handshake";

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Base64(ByteView bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock adds. A 16-byte nonce needs 4 * 6 + 1 = 25, and the returned 24 then cuts the
  // NUL off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Looks for one entry of a comma-separated header value, so "keep-alive, Upgrade" holds "upgrade".
// Only the value is lowered, so the token must be passed in lower case.
bool HasToken(std::string_view value, std::string_view token) {
  std::string lowered = Lower(value);
  std::string_view rest = lowered;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    if (Trim(rest.substr(0, comma)) == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// Head lines of an HTTP message, split; false when malformed.
bool SplitHead(std::string_view head, std::string* first,
               std::vector<std::pair<std::string, std::string>>* headers) {
  size_t eol = head.find("\r\n");
  *first = std::string(head.substr(0, eol));
  if (eol == std::string_view::npos) return true;
  // ReadHead leaves the CRLF of the last header in place, so the header lines all end the same way
  // and the loop finishes on an empty rest.
  std::string_view rest = head.substr(eol + 2);
  while (!rest.empty()) {
    eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    if (line.empty()) continue;
    // Splits at the first colon only, so "Host: a:80" keeps "a:80" as its value. A line without a
    // name fails the whole head.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    headers->emplace_back(std::string(line.substr(0, colon)),
                          std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

std::vector<std::string> ValuesOf(const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string_view name) {
  std::vector<std::string> out;
  std::string want = Lower(name);
  for (const auto& [key, value] : headers) {
    if (Lower(key) == want) out.push_back(value);
  }
  return out;
}

// Reads up to the blank line; bytes behind it are returned in `rest`.
Result<std::string> ReadHead(TlsStream& tls, Deadline deadline, Buffer* rest) {
  std::string data;
  uint8_t buf[4096];
  for (;;) {
    // The search covers all data so far, so a blank line split between two reads is still found.
    size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The peer may send its first frames right behind the head. They must be saved before the
      // resize drops them, or the frame stream would start in the middle.
      rest->assign(data.begin() + static_cast<long>(end + 4), data.end());
      data.resize(end + 2);
      return data;
    }
    // Checked only when no blank line has been found, so the limit is loose by up to one read: a
    // head that ends within the read that crosses 16384 bytes is still taken.
    if (data.size() > kMaxHandshakeBytes) return Error(kBadHandshake);
    auto got = tls.ReadSome(buf, sizeof buf, deadline);
    if (!got.Ok()) return got.Err();
    data.append(reinterpret_cast<const char*>(buf), *got);
  }
}

// Takes labels of 1 to 63 letters, digits, '-' or '_' and 253 characters in all. Empty labels
// fail, so ".a", "a..b" and "a." are refused, while a dotted IPv4 address passes as four labels.
bool IsDnsName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

// Splits host[:port]; IPv6 only in brackets. Port 0 when none is written.
bool SplitHostPort(std::string_view text, std::string* host, uint32_t* port) {
  std::string_view port_text;
  bool has_port = false;
  // "[::1]:8443" gives host "::1" and port 8443. After the bracket only a colon or the end may
  // follow. A bare "::1" goes to the other branch, where the text before its first colon is empty
  // and fails as a name.
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    *host = std::string(text.substr(1, close - 1));
    in6_addr a{};
    if (inet_pton(AF_INET6, host->c_str(), &a) != 1) return false;
    std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      port_text = text.substr(colon + 1);
      has_port = true;
      text = text.substr(0, colon);
    }
    *host = std::string(text);
    if (!IsDnsName(*host)) return false;
  }
  *port = 0;
  if (has_port) {
    // Five digits at most keep value at 99999 or less, so it cannot overflow before the range
    // check. "host:" is refused instead of being read as having no port.
    if (port_text.empty() || port_text.size() > 5) return false;
    uint32_t value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // A written port of 0 is refused, which leaves 0 free to tell the caller that none was given.
    if (value == 0 || value > 65535) return false;
    *port = value;
  }
  return true;
}

struct Outgoing {
  bool raw = false;
  WsOpcode opcode = WsOpcode::kText;
  Buffer data;
  // Takes the outcome of the write; null for frames the I/O thread makes
  // itself. One value at most, so putting it never waits.
  std::shared_ptr<Chan<Error>> done;
};

}  // namespace

std::vector<std::string> WsUpgradeRequest::Values(std::string_view name) const {
  return ValuesOf(headers, name);
}

std::string WsAcceptFor(std::string_view key) {
  // The peer appends the same fixed text to the key, so it must stay exact to the byte. The
  // 20-byte SHA-1 digest becomes 28 characters of Base64.
  std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  return Base64(ByteView(digest, len));
}

bool IsHostPort(std::string_view text) {
  std::string host;
  uint32_t port = 0;
  return SplitHostPort(text, &host, &port);
}

Result<WssUrl> ParseWssUrl(std::string_view url) {
  constexpr std::string_view kScheme = "wss://";
  if (url.size() < kScheme.size() || Lower(url.substr(0, kScheme.size())) != kScheme) {
    return Error(fmt::format("websocket: bad scheme in {}", url));
  }
  std::string_view rest = url.substr(kScheme.size());
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // A fragment is not sent to the server. It is cut before the character check, so its content
  // cannot make the URL fail.
  size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  WssUrl out;
  uint32_t port = 0;
  if (!SplitHostPort(authority, &out.host, &port)) {
    return Error(fmt::format("websocket: bad host in {}", url));
  }
  // The target goes straight into the request line, where a space or a line break would end it
  // early or start a new header. The cast keeps bytes above 0x7f from turning negative and being
  // refused where char is signed.
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return Error(fmt::format("websocket: bad path in {}", url));
    }
  }
  out.port = port == 0 ? 443 : static_cast<uint16_t>(port);
  out.host_header = std::string(authority);
  // A request target has to start with a slash: "?x=1" becomes "/?x=1" and an empty tail becomes
  // "/".
  bool needs_slash = tail.empty() || tail.front() == '?';
  out.target.reserve(tail.size() + 1);
  if (needs_slash) out.target.push_back('/');
  for (char c : tail) out.target.push_back(c);
  return out;
}

// ---------------------------------------------------------------------------

struct WsConn::Impl final : WsByteSource, WsFrameSink {
  std::unique_ptr<TlsStream> tls;
  WsRole role = WsRole::kClient;
  WsConnOptions options;
  Buffer pre;  // bytes read with the handshake that belong to the frames
  size_t pre_pos = 0;
  wslay_frame_context_ptr wctx = nullptr;  // writing only
  std::unique_ptr<WsFrameReader> reader;
  int wake_fd = -1;

  // Guards the fields from sendq down to write_error. The I/O thread's own fields further down are
  // used without it.
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Outgoing> sendq;
  // An entry may be an error instead of a frame. The I/O thread reads on only while this is empty,
  // so a slow reader holds the peer back instead of filling memory.
  std::deque<Result<WsFrame>> inbox;
  Error terminal;  // set once reading has ended
  bool closing = false;
  bool timed_out = false;  // closed because a send missed its deadline
  bool reset = false;
  bool io_done = false;
  // Set once a write has failed: sends fail with it, while reading goes on
  // to the end so that frames that arrived before it are not lost.
  Error write_error;
  std::thread io;

  // I/O thread only.
  Buffer out;
  // Bytes before out_pos have gone to TLS. Equal to out.size() means no frame is under way, and
  // only then may another one be put in `out`; otherwise frames would mix on the stream.
  size_t out_pos = 0;
  std::shared_ptr<Chan<Error>> out_done;
  std::deque<Outgoing> ctrlq;
  TlsWant read_want = TlsWant::kNothing;
  TlsWant write_want = TlsWant::kNothing;
  bool close_sent = false;

  // Also runs for an Impl that MakeWsConn gave up on halfway, so either resource may not exist
  // yet.
  ~Impl() {
    if (wctx) wslay_frame_context_free(wctx);
    if (wake_fd >= 0) close(wake_fd);
  }

  // The eventfd keeps its count until it is read, so a wake sent before the thread reaches poll is
  // not lost, and several in a row cost one pass.
  void Wake() {
    uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }

  // Takes all that wslay offers and so never reports a full stream. Waiting for the socket is left
  // to WriteStep.
  static ssize_t SendCb(const uint8_t* data, size_t len, int, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->out.insert(self->out.end(), data, data + len);
    return static_cast<ssize_t>(len);
  }

  static ssize_t NoRecv(uint8_t*, size_t, int, void*) { return -1; }

  Result<size_t> ReadSome(uint8_t* buf, size_t len) override {
    // Bytes that came with the handshake precede anything still in TLS and must be used up first.
    if (pre_pos < pre.size()) {
      size_t n = std::min(len, pre.size() - pre_pos);
      std::copy_n(pre.begin() + static_cast<long>(pre_pos), n, buf);
      pre_pos += n;
      if (pre_pos == pre.size()) {
        pre.clear();
        pre_pos = 0;
      }
      return n;
    }
    TlsStream::Step step = tls->TryRead(buf, std::min(len, kReadChunk));
    if (step.error) return step.error;
    // Zero bytes means nothing can be read yet. TLS may need the socket writable before it can
    // read, so what it asked for is kept for the poll in Run.
    if (step.bytes == 0) read_want = step.want;
    return step.bytes;
  }

  static int MaskCb(uint8_t* buf, size_t len, void*) {
    return RAND_bytes(buf, static_cast<int>(len)) == 1 ? 0 : -1;
  }

  // Puts one whole frame into `out`.
  bool Serialize(const Outgoing& item) {
    if (item.raw) {
      out.insert(out.end(), item.data.begin(), item.data.end());
      return true;
    }
    wslay_frame_iocb iocb{};
    iocb.fin = 1;
    iocb.opcode = static_cast<uint8_t>(item.opcode);
    // The protocol requires frames from a client to be masked and forbids it for a server's; wslay
    // gets the mask from MaskCb.
    iocb.mask = role == WsRole::kClient ? 1 : 0;
    iocb.payload_length = item.data.size();
    iocb.data = item.data.data();
    iocb.data_length = item.data.size();
    size_t sent = 0;
    // The body runs at least once because an empty payload still has a header to send.
    do {
      ssize_t r = wslay_frame_send(wctx, &iocb);
      if (r < 0) return false;
      sent += static_cast<size_t>(r);
      iocb.data = item.data.data() + sent;
      iocb.data_length = item.data.size() - sent;
    } while (sent < item.data.size());
    return true;
  }

  void Deliver(Result<WsFrame> item) override {
    std::lock_guard lock(mu);
    inbox.push_back(std::move(item));
    cv.notify_all();
  }

  void Reply(WsOpcode op, Buffer payload) override {
    // A close we started is not echoed back.
    if (op == WsOpcode::kClose && close_sent) return;
    if (WriteFailed()) return;  // it could not go out
    QueueControl(op, std::move(payload));
  }

  void QueueControl(WsOpcode op, Buffer payload) {
    Outgoing item;
    item.opcode = op;
    item.data = std::move(payload);
    ctrlq.push_back(std::move(item));
  }

  // Turns false once a frame is waiting, which stops ReadStep and also takes the read event out of
  // the poll until ReadFrame empties the inbox and wakes the thread.
  bool WantRead() {
    std::lock_guard lock(mu);
    return inbox.empty() && terminal.Ok() && !closing;
  }

  // Reads frames while the inbox is empty. Returns an error when reading ends.
  Error ReadStep(bool* progress) {
    while (WantRead()) {
      read_want = TlsWant::kNothing;
      Result<WsFrameReader::Step> step = reader->Read(*this, *this);
      if (step.Failed()) return step.Err();
      if (*step == WsFrameReader::Step::kWait) return Ok();
      if (*step == WsFrameReader::Step::kTook) *progress = true;
    }
    return Ok();
  }

  // Writes a little of `out`, taking the next frame when it is empty.
  Error WriteStep(bool* progress) {
    if (out_pos == out.size()) {
      out.clear();
      out_pos = 0;
      Outgoing item;
      // Control frames overtake queued sends, but only between whole frames, because this point is
      // reached only with `out` drained.
      if (!ctrlq.empty()) {
        item = std::move(ctrlq.front());
        ctrlq.pop_front();
      } else {
        std::lock_guard lock(mu);
        if (sendq.empty()) return Ok();
        item = std::move(sendq.front());
        sendq.pop_front();
      }
      // A close frame sent through SendFrame counts too, so neither the peer's answer nor a later
      // Close puts a second one on the stream.
      if (item.opcode == WsOpcode::kClose && !item.raw) close_sent = true;
      // Set before framing, so that a failure there reaches this frame's sender. That failure is
      // not a stream error, and the connection goes on.
      out_done = item.done;
      if (!Serialize(item)) {
        out.clear();
        Finish(Error("websocket: cannot frame the message"));
        return Ok();
      }
    }
    size_t chunk = std::min(out.size() - out_pos, kWriteChunk);
    TlsStream::Step step = tls->TryWrite(out.data() + out_pos, chunk);
    if (step.error) return step.error;
    write_want = step.want;
    if (step.bytes > 0) *progress = true;
    out_pos += step.bytes;
    if (out_pos == out.size()) Finish(Ok());
    return Ok();
  }

  void Finish(Error error) {
    if (!out_done) return;
    out_done->TrySend(std::move(error));
    out_done = nullptr;
  }

  // Best effort: whatever is queued for the peer leaves without waiting.
  void FlushNow() {
    if (WriteFailed()) return;
    for (int i = 0; i < 64; ++i) {
      bool progress = false;
      // Stopping here keeps sendq out of the flush: only the frame under way and the control
      // frames go out, and the waiting sends are failed by Teardown.
      if (out_pos == out.size() && ctrlq.empty()) return;
      if (WriteStep(&progress)) return;
      if (!progress) return;
    }
  }

  bool WriteFailed() {
    std::lock_guard lock(mu);
    return write_error.Failed();
  }

  // Fails the frame being written and every queued one; mu held.
  void FailSends(const Error& error) {
    for (auto& item : sendq) {
      if (item.done) item.done->TrySend(error);
    }
    sendq.clear();
    if (out_done) {
      out_done->TrySend(error);
      out_done = nullptr;
    }
    out.clear();
    out_pos = 0;
    ctrlq.clear();
  }

  // The last step of the I/O thread. The error is fixed and the sends are failed first, then the
  // stream is closed without holding mu, and io_done comes last, so a returning Close() finds the
  // stream already shut.
  void Teardown(Error reason, bool abortive) {
    {
      std::lock_guard lock(mu);
      // A failed write came first and is the cause readers are given.
      if (terminal.Ok()) terminal = write_error.Failed() ? write_error : reason;
      // Sends behind one that missed its deadline fail for the same cause.
      Error send_error = timed_out ? Error(kWsWriteTimeout) : closing ? Error(kWsClosed) : terminal;
      FailSends(send_error);
    }
    if (abortive) {
      tls->Reset();
    } else {
      tls->Shutdown();
    }
    std::lock_guard lock(mu);
    io_done = true;
    cv.notify_all();
  }

  void Run() {
    for (;;) {
      bool stop = false, abortive = false;
      {
        std::lock_guard lock(mu);
        stop = closing;
        abortive = reset;
      }
      if (stop) {
        if (!abortive) {
          // No close frame is added behind one that is only partly written. The two bytes are
          // status code 1000 in network order, 0x03e8, a normal closure.
          if (out_pos == out.size() && !close_sent) {
            Buffer code{0x03, 0xe8};
            QueueControl(WsOpcode::kClose, std::move(code));
          }
          FlushNow();
        }
        Teardown(Error(kWsClosed), abortive);
        return;
      }
      bool progress = false;
      bool write_failed = WriteFailed();
      if (Error err = write_failed ? Error() : WriteStep(&progress)) {
        // The stream cannot take our frames any more, but what the peer sent
        // before that may already be here: it is still read and delivered,
        // and reading ends the connection as usual.
        std::lock_guard lock(mu);
        write_error = err;
        FailSends(err);
        write_failed = true;
        progress = true;
      }
      bool reading = WantRead();
      if (reading) {
        if (Error err = ReadStep(&progress)) {
          FlushNow();  // a close reply, when there is one
          Teardown(err, false);
          return;
        }
      }
      // Any progress means there may be more to do at once, so poll is reached only when neither
      // direction could move.
      if (progress) continue;
      short events = 0;
      bool writing = !write_failed && (out_pos < out.size() || !ctrlq.empty());
      if (writing) events |= write_want == TlsWant::kRead ? POLLIN : POLLOUT;
      if (reading && WantRead()) events |= read_want == TlsWant::kWrite ? POLLOUT : POLLIN;
      bool sends_waiting = false;
      {
        std::lock_guard lock(mu);
        sends_waiting = !write_failed && !sendq.empty();
      }
      // WriteStep reports no progress after a frame that could not be framed, though others may be
      // queued behind it. Their wake may have been read already, so polling now could leave them
      // waiting.
      if (sends_waiting && !writing) continue;
      pollfd p[2] = {{tls->Fd(), events, 0}, {wake_fd, POLLIN, 0}};
      // No timeout is needed, because senders, readers and closers all write to the eventfd after
      // changing state.
      int r = poll(p, 2, -1);
      if (r < 0 && errno != EINTR) {
        Teardown(Error("poll failed"), false);
        return;
      }
      if (p[1].revents & POLLIN) {
        uint64_t count;
        (void)!read(wake_fd, &count, sizeof count);
      }
    }
  }

  // Runs on the caller's thread and blocks until the I/O thread reports the outcome. The channel
  // holds one value and is shared, so a report that comes after the caller has given up neither
  // blocks nor touches freed memory.
  Error Queue(Outgoing item) {
    auto done = std::make_shared<Chan<Error>>(1);
    item.done = done;
    {
      std::lock_guard lock(mu);
      if (closing) return Error(kWsClosed);
      // Once reading has ended the I/O thread takes no more frames, even
      // before it is done: a frame queued then would wait for ever.
      if (io_done || terminal.Failed()) return terminal;
      if (write_error.Failed()) return write_error;
      sendq.push_back(std::move(item));
      Wake();
    }
    if (options.write_timeout <= Duration::zero()) return done->Recv().value_or(Error(kWsClosed));
    std::optional<Error> result =
        done->RecvFor(options.write_timeout, options.clock ? options.clock : DefaultClock());
    if (!result) result = done->TryRecv();  // written just as time ran out
    if (result) return std::move(*result);
    // A peer that does not take our frames in time is treated as gone:
    // closing fails every other waiting send and ends reading.
    {
      // Recorded before Close() so that Teardown keeps this cause and gives it to the other
      // waiting sends. The lock has to be released first, because Close() takes mu itself.
      std::lock_guard lock(mu);
      if (terminal.Ok()) terminal = Error(kWsWriteTimeout);
      timed_out = true;
    }
    Close();
    return Error(kWsWriteTimeout);
  }

  void Close() {
    std::unique_lock lock(mu);
    closing = true;
    Wake();
    // Waits for the I/O thread to finish, so it must not be called from that thread. A repeated
    // call finds io_done set and returns at once.
    cv.wait(lock, [&] { return io_done; });
  }
};

Result<std::shared_ptr<WsConn>> MakeWsConn(std::unique_ptr<TlsStream> tls, WsRole role,
                                           Buffer pre, WsConnOptions options) {
  auto impl = std::make_unique<WsConn::Impl>();
  impl->tls = std::move(tls);
  impl->role = role;
  impl->options = options;
  impl->pre = std::move(pre);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return Error("websocket: eventfd failed");
  static const wslay_frame_callbacks callbacks = {&WsConn::Impl::SendCb, &WsConn::Impl::NoRecv,
                                                 &WsConn::Impl::MaskCb};
  // The context keeps a plain pointer to the Impl. Moving the unique_ptr into WsConn later does
  // not move the object, so the pointer stays valid.
  if (wslay_frame_context_init(&impl->wctx, &callbacks, impl.get()) != 0) {
    return Error("websocket: out of memory");
  }
  impl->reader = std::make_unique<WsFrameReader>(role, options.report_control_frames);
  WsConn::Impl* raw = impl.get();
  std::shared_ptr<WsConn> conn(new WsConn(std::move(impl)));
  // Started last, when every field Run uses is in place. The thread holds only a raw pointer, and
  // the join in ~WsConn keeps the Impl alive for it.
  raw->io = std::thread([raw] { raw->Run(); });
  return conn;
}

WsConn::WsConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsConn::~WsConn() {
  Close();
  // io_done is set while Run is still returning and holding mu, so the thread must be joined
  // before the Impl goes away.
  if (impl_->io.joinable()) impl_->io.join();
}

Error WsConn::Send(ByteView payload) { return SendFrame(WsOpcode::kText, payload); }

Error WsConn::SendFrame(WsOpcode opcode, ByteView payload) {
  Outgoing item;
  item.opcode = opcode;
  item.data.assign(payload.begin(), payload.end());
  return impl_->Queue(std::move(item));
}

Error WsConn::SendRaw(ByteView bytes) {
  Outgoing item;
  item.raw = true;
  item.data.assign(bytes.begin(), bytes.end());
  return impl_->Queue(std::move(item));
}

Result<WsFrame> WsConn::ReadFrame(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(impl_->mu);
  auto ready = [&] { return !impl_->inbox.empty() || impl_->io_done; };
  if (timeout) {
    // A timeout changes nothing on the connection, and the caller may read again.
    if (!impl_->cv.wait_for(lock, *timeout, ready)) return Error("i/o timeout");
  } else {
    impl_->cv.wait(lock, ready);
  }
  // Our own close ends reading at once, also with a frame still held.
  if (impl_->closing) return Error(kWsClosed);
  // Reached only with io_done set, so frames delivered before the connection ended are handed out
  // before its error.
  if (impl_->inbox.empty()) return impl_->terminal;
  Result<WsFrame> item = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  // The I/O thread does not read while a frame is held, and without this wake it could sleep on
  // with bytes waiting.
  if (impl_->inbox.empty()) impl_->Wake();
  return item;
}

// Skips other frames, such as reported pings, and returns any error as it comes.
Result<Buffer> WsConn::Read() {
  for (;;) {
    Result<WsFrame> frame = ReadFrame();
    if (!frame.Ok()) return frame.Err();
    if (frame->opcode == WsOpcode::kText || frame->opcode == WsOpcode::kBinary) {
      return std::move(frame->payload);
    }
  }
}

void WsConn::Close() { impl_->Close(); }

void WsConn::Reset() {
  std::unique_lock lock(impl_->mu);
  // Whichever of Close() and Reset() comes first decides: a close already under way is not turned
  // into a reset.
  if (!impl_->closing) impl_->reset = true;
  impl_->closing = true;
  impl_->Wake();
  impl_->cv.wait(lock, [&] { return impl_->io_done; });
}

bool WsConn::IsClosed() const {
  std::lock_guard lock(impl_->mu);
  // Also true when only writing has failed, although ReadFrame may still return frames that
  // arrived before.
  return impl_->closing || impl_->io_done || impl_->write_error.Failed();
}

WsRole WsConn::Role() const { return impl_->role; }

// ---------------------------------------------------------------------------

Result<std::shared_ptr<WsConn>> DialWebSocket(std::string_view url, const WsDialOptions& options) {
  auto parsed = ParseWssUrl(url);
  if (!parsed.Ok()) return parsed.Err();
  // One deadline is shared by the connect, the request and the reply, so a slow step leaves less
  // time for the next.
  Deadline deadline = NetClock::now() + options.handshake_timeout;
  auto tls = TlsConnect(parsed->host, parsed->port, TlsClientOptions{options.ca_file}, deadline);
  if (!tls.Ok()) return tls.Err();

  uint8_t nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return Error("websocket: no random bytes");
  std::string key = Base64(ByteView(nonce, sizeof nonce));
  std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n",
      parsed->target, parsed->host_header, key);
  if (!options.origin.empty()) request += fmt::format("Origin: {}\r\n", options.origin);
  request += "\r\n";
  if (Error err = (*tls)->WriteAll(AsBytes(request), deadline)) return err;

  Buffer rest;
  auto head = ReadHead(**tls, deadline, &rest);
  if (!head.Ok()) return head.Err();
  std::string status;
  std::vector<std::pair<std::string, std::string>> headers;
  if (!SplitHead(*head, &status, &headers)) return Error(kBadHandshake);
  // "HTTP/1.1 101 Switching Protocols"
  size_t sp = status.find(' ');
  // Takes "HTTP/1.1 101" with or without a reason phrase. The character after the code must be a
  // space, so "1010" is not read as 101.
  if (status.rfind("HTTP/1.", 0) != 0 || sp == std::string::npos ||
      status.compare(sp + 1, 3, "101") != 0 || (status.size() > sp + 4 && status[sp + 4] != ' ')) {
    return Error(kBadHandshake);
  }
  auto upgrade = ValuesOf(headers, "Upgrade");
  auto connection = ValuesOf(headers, "Connection");
  auto accept = ValuesOf(headers, "Sec-WebSocket-Accept");
  if (upgrade.size() != 1 || Lower(upgrade[0]) != "websocket") return Error(kBadHandshake);
  if (connection.empty() || !HasToken(connection[0], "upgrade")) return Error(kBadHandshake);
  // Ties the reply to the random key of this request, so a stored or unrelated 101 answer does not
  // match.
  if (accept.size() != 1 || accept[0] != WsAcceptFor(key)) return Error(kBadHandshake);
  // Neither a subprotocol nor an extension was asked for.
  if (!ValuesOf(headers, "Sec-WebSocket-Protocol").empty() ||
      !ValuesOf(headers, "Sec-WebSocket-Extensions").empty()) {
    return Error(kBadHandshake);
  }
  return MakeWsConn(std::move(*tls), WsRole::kClient, std::move(rest), options.conn);
}

Result<std::shared_ptr<WsConn>> AcceptWebSocket(std::unique_ptr<TlsStream> stream,
                                                Deadline deadline, WsUpgradeRequest* request,
                                                WsConnOptions options) {
  Buffer rest;
  auto head = ReadHead(*stream, deadline, &rest);
  if (!head.Ok()) return head.Err();
  WsUpgradeRequest req;
  std::string line;
  // Answers 400 and gives the caller the handshake error. A failure of that write is ignored,
  // since the connection is being dropped anyway.
  auto refuse = [&]() -> Error {
    (void)stream->WriteAll(AsBytes("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"
                                   "Content-Length: 0\r\n\r\n"),
                           deadline);
    return Error(kBadHandshake);
  };
  if (!SplitHead(*head, &line, &req.headers)) return refuse();
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return refuse();
  req.method = line.substr(0, sp1);
  // For "GET /chat HTTP/1.1" the spaces are at 3 and 9, so the target is the 5 characters from 4,
  // "/chat".
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Filled before the checks below, so the caller can see a request that is then refused. A head
  // that cannot be split leaves it untouched.
  if (request) *request = req;
  auto key = req.Values("Sec-WebSocket-Key");
  auto version = req.Values("Sec-WebSocket-Version");
  auto upgrade = req.Values("Upgrade");
  auto connection = req.Values("Connection");
  if (req.method != "GET" || key.size() != 1 || key[0].empty() || version.size() != 1 ||
      version[0] != "13" || upgrade.size() != 1 || Lower(upgrade[0]) != "websocket" ||
      connection.empty() || !HasToken(connection[0], "upgrade")) {
    return refuse();
  }
  std::string reply = fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {}\r\n\r\n",
      WsAcceptFor(key[0]));
  if (Error err = stream->WriteAll(AsBytes(reply), deadline)) return err;
  return MakeWsConn(std::move(stream), WsRole::kServer, std::move(rest), options);
}

}  // namespace varkel::platform
