/*
 * Serves HTTPS on a loopback port for tests: one thread accepts connections and gives each to a
 * worker thread, which reads a single request head, records it, asks the handler for a reply and
 * writes it out. The mutex guards the recorded requests, the worker list and the stop flag. It is
 * not held while the handler runs, so a handler may itself call Requests, but handlers can run at
 * the same time on several workers.
 */
#include "support/https_service.hpp"

#include <fmt/format.h>

#include "platform/core/bytes.hpp"
#include "support/pki.hpp"

namespace varkel::testsupport {

namespace {
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}
}  // namespace

Result<std::unique_ptr<ScriptedHttpsService>> ScriptedHttpsService::Start(Handler handler) {
  const TestPki& pki = SharedTestPki();
  auto listener =
      platform::TlsListener::Listen("127.0.0.1", 0, {pki.server_cert, pki.server_key});
  if (!listener.Ok()) return listener.Err();
  std::unique_ptr<ScriptedHttpsService> service(new ScriptedHttpsService());
  service->handler_ = std::move(handler);
  service->listener_ = std::move(*listener);
  // Handler and listener are set before this thread starts, because it uses both at once. The raw
  // pointer stays good when the unique_ptr is moved to the caller.
  service->loop_ = std::thread([s = service.get()] { s->Loop(); });
  return service;
}

ScriptedHttpsService::~ScriptedHttpsService() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  listener_->Close();
  loop_.join();
  // Only the accept thread adds workers, so after its join the list can be walked without the
  // lock. Holding the lock here would block a stalled worker that needs it to wake.
  for (auto& w : workers_) w.join();
}

std::string ScriptedHttpsService::BaseUrl() const {
  return fmt::format("https://127.0.0.1:{}", Port());
}

std::string ScriptedHttpsService::CaFile() { return SharedTestPki().ca_file; }

std::vector<HttpRequestSeen> ScriptedHttpsService::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedHttpsService::Loop() {
  for (;;) {
    auto stream = listener_->Accept(platform::NetClock::now() + std::chrono::hours(24));
    if (!stream.Ok()) {
      // This text is what tells a closed listener from a single failed handshake; the join in the
      // destructor depends on the match.
      if (stream.Err().Text() == "use of closed network connection") return;
      continue;  // a client that refused our certificate, for one
    }
    std::lock_guard lock(mu_);
    workers_.emplace_back(
        [this, s = std::shared_ptr<platform::TlsStream>(std::move(*stream))] { Answer(*s); });
  }
}

void ScriptedHttpsService::Answer(platform::TlsStream& stream) {
  auto deadline = platform::NetClock::now() + std::chrono::seconds(10);
  std::string head;
  uint8_t buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    auto got = stream.ReadSome(buf, sizeof buf, deadline);
    if (!got.Ok()) return;
    head.append(reinterpret_cast<const char*>(buf), *got);
  }
  std::string line = head.substr(0, head.find("\r\n"));
  HttpRequestSeen seen;
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  // The request line needs two spaces: "GET /a?b=1 HTTP/1.1" has them at 3 and 10, which gives the
  // method GET and the six characters /a?b=1.
  if (sp2 == std::string::npos) return;
  seen.method = line.substr(0, sp1);
  seen.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard lock(mu_);
    requests_.push_back(seen);
  }
  HttpReply reply = handler_(seen);
  if (reply.stall) {
    std::unique_lock lock(mu_);
    stop_cv_.wait(lock, [&] { return stopping_; });
    return;
  }
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nConnection: close\r\n",
                                reply.status, Reason(reply.status), reply.content_type);
  // Without a length the client learns the end of the body from the close.
  if (!reply.omit_length) out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  for (const auto& [k, v] : reply.headers) out += fmt::format("{}: {}\r\n", k, v);
  out += "\r\n";
  out += reply.body;
  (void)stream.WriteAll(AsBytes(out), deadline);
  stream.Shutdown();
}

}  // namespace varkel::testsupport
