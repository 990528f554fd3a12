#pragma once
// The client's built-in settings. The program uses DefaultClientSettings();
// tests hand their own object (a local service, shorter times, their own
// certificate roots and bill folder).

#include <chrono>
#include <memory>
#include <string>

#include "platform/net/https.hpp"
#include "platform/tasks/clock.hpp"

namespace varkel::client {

struct ClientSettings {
  // Scheme and host of the login-resolution service, no trailing slash.
  std::string login_resolution_base_url = "https://resolve.varkel.network";
  // Base of the block explorer's pages; the page links "<base>/channel/<id>".
  std::string block_explorer_base_url = "https://explorer.varkel.network";
  // Sent as the Origin header when dialling the servicer.
  std::string websocket_origin = "http://127.0.0.1";
  // Scheme of the servicer URL "%s://%s/customer/connect".
  std::string servicer_scheme = "wss";

  // A second click on "Login" within this time starts no second login.
  std::chrono::seconds login_click_guard{3};
  // Wait for the servicer's answer to the login message.
  std::chrono::seconds login_reply_wait{6};
  // Heartbeat period; the first one goes out this long after connecting.
  std::chrono::seconds heartbeat_period{14};
  // How long a payment may take.
  std::chrono::seconds payment_timeout{20};
  // A servicer silent for longer than this (whole seconds) ends the session.
  std::chrono::seconds servicer_silence_limit{60};
  // Longest wait for one message to go out to the servicer; a send that
  // misses it closes the connection, which ends the session.
  std::chrono::seconds servicer_write_deadline{10};

  // Bill folder; a relative path lies in the program's directory.
  std::string bill_directory = "varkel_durnquist_bill_data";

  // Trusted roots for the servicer's TLS and the login-resolution service;
  // empty means the system's store.
  std::string ca_file;
  // Bounds of the login-resolution requests; ca_file above is filled in.
  platform::HttpGetOptions resolution_http;

  // Clock of the heartbeat task's sleep and of the payment time-out; none
  // means the default clock.
  std::shared_ptr<platform::Clock> clock;

  platform::HttpGetOptions ResolutionHttp() const;
};

using ClientSettingsPtr = std::shared_ptr<const ClientSettings>;

const ClientSettingsPtr& DefaultClientSettings();

}  // namespace varkel::client
