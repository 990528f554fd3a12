#pragma once
// HTTPS GET by libcurl: https only, peer and host always verified, no
// redirects followed, bounded in time and in body size.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"

namespace varkel::platform {

struct HttpGetOptions {
  std::string ca_file;  // trusted roots; empty means the system's store
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{30000};
  size_t max_body = 1 << 20;
};

inline constexpr const char* kHttpBodyTooLarge = "http: response body too large";

// The whole body of the reply, whatever its status code.
Result<std::string> HttpsGet(std::string_view url, const HttpGetOptions& options = {});

// Percent-encodes everything but the unreserved characters, for a query value.
std::string QueryEscape(std::string_view text);

}  // namespace varkel::platform
