#pragma once
// A loopback HTTPS service that each test scripts, standing in for the
// login-resolution service: every request is recorded and answered by the
// test's handler (JSON, an HTML error page, a redirect, a stall, an
// oversize body).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/net/tls.hpp"

namespace varkel::testsupport {

struct HttpRequestSeen {
  std::string method;
  std::string target;  // path and query exactly as sent
};

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool stall = false;           // send nothing until the service stops
  bool omit_length = false;     // end the body by closing, without Content-Length

  static HttpReply Json(std::string body) {
    HttpReply r;
    r.body = std::move(body);
    return r;
  }
};

class ScriptedHttpsService {
 public:
  using Handler = std::function<HttpReply(const HttpRequestSeen&)>;
  static Result<std::unique_ptr<ScriptedHttpsService>> Start(Handler handler);
  ~ScriptedHttpsService();

  uint16_t Port() const { return listener_->Port(); }
  // https://127.0.0.1:<port>, no trailing slash.
  std::string BaseUrl() const;
  // The test CA that signs the service's certificate.
  static std::string CaFile();
  std::vector<HttpRequestSeen> Requests() const;

 private:
  ScriptedHttpsService() = default;
  void Loop();
  void Answer(platform::TlsStream& stream);

  Handler handler_;
  std::unique_ptr<platform::TlsListener> listener_;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<HttpRequestSeen> requests_;
  std::vector<std::thread> workers_;
  std::thread loop_;
};

}  // namespace varkel::testsupport
