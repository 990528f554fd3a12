#pragma once
// The payment window: the page in an application-mode browser window, the
// host functions bound into it and the watcher of its closing.

#include <functional>
#include <memory>
#include <string>

#include "client/client.hpp"
#include "platform/browser/browser.hpp"
#include "platform/core/error.hpp"

namespace varkel::client {

// The window size the payment page is laid out for.
platform::BrowserWindowOptions PaymentWindowOptions();

// Binds the page's four host functions to the client. The bindings hold the
// client weakly, so the window never keeps its client alive.
void BindPaymentFunctions(platform::BrowserWindow& window, const std::weak_ptr<DurnquistClient>& client);

// Opens the window with `options`, binds the host functions, loads the page,
// fills the page and starts the window watcher, which logs the user out and
// shows the login window again once the window closes. A failure to open the
// window or load the page is returned; nothing is left running then.
// `loaded`, when given, runs on the window before the page loads (tests bind
// their own probes there).
Error OpenPaymentWindow(const DurnquistClientPtr& client, const platform::BrowserWindowOptions& options,
                        const std::function<void(platform::BrowserWindow&)>& loaded = {});

// OpenPaymentWindow with the program's options; a failure is written to the
// standard error log and ends the process with status 1.
void ShowWindow(const DurnquistClientPtr& client);

}  // namespace varkel::client
