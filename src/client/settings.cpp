/*
 * Builds the shared default settings once, on first use, and derives the HTTP options for the
 * resolution requests.
 */
#include "client/settings.hpp"

#include "protocol/resolution.hpp"

namespace varkel::client {

platform::HttpGetOptions ClientSettings::ResolutionHttp() const {
  platform::HttpGetOptions http = resolution_http;
  // A CA file set in resolution_http itself wins.
  if (http.ca_file.empty()) http.ca_file = ca_file;
  return http;
}

const ClientSettingsPtr& DefaultClientSettings() {
  static const ClientSettingsPtr settings = [] {
    auto s = std::make_shared<ClientSettings>();
    s->resolution_http = protocol::DefaultResolutionHttp();
    return s;
  }();
  return settings;
}

}  // namespace varkel::client
