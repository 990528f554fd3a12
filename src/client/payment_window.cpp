/*
 * Opens the payment window and keeps client and page connected until it closes. Calls from the
 * page go through the bound functions to a weakly held client; scripts for the page go through
 * BrowserPaymentPage, which reaches the window by a shared, locked link. Once the page is loaded
 * and filled, a detached thread takes over the window, waits for its closing, logs the user out,
 * clears the link, destroys the window and brings back the login window.
 */
#include "client/payment_window.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <shared_mutex>
#include <thread>

#include <QPointer>
#include <QWidget>

#include "client/login_window.hpp"
#include "client/payment_page.hpp"
#include "platform/gui/gui.hpp"

namespace varkel::client {

namespace {

using json = nlohmann::json;

// The window as the page handle reaches it. The watcher owns the window and
// cuts this link before destroying it, so no page call, which may run on a
// host-function task, ever ends up destroying the window from there.
struct WindowLink {
  std::shared_mutex mu;
  platform::BrowserWindow* window = nullptr;
};

class BrowserPaymentPage : public PaymentPage {
 public:
  explicit BrowserPaymentPage(std::shared_ptr<WindowLink> link) : link_(std::move(link)) {}
  void Evaluate(const std::string& script) override {
    // Shared, so scripts need not wait for each other, yet the watcher can't clear the pointer
    // while one is running. After that, scripts are dropped silently.
    std::shared_lock lock(link_->mu);
    if (link_->window) (void)link_->window->Evaluate(script);
  }

 private:
  std::shared_ptr<WindowLink> link_;
};

std::string TextArg(const json& args, size_t i) {
  if (!args.is_array() || i >= args.size() || !args[i].is_string()) return {};
  return args[i].get<std::string>();
}

// Integers come as JSON numbers; anything else counts as 0.
int64_t IntegerArg(const json& args, size_t i) {
  if (!args.is_array() || i >= args.size()) return 0;
  const json& v = args[i];
  // is_number_integer is true for unsigned values too, so they are left to the range check below:
  // 3 gives 3 and -1 gives -1, while 2^63 and 1.5 give 0.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
  }
  return 0;
}

void Watch(std::unique_ptr<platform::BrowserWindow> window, std::shared_ptr<WindowLink> link,
           DurnquistClientPtr client) {
  window->WaitClosed();
  // Runs while the link is still set, so scripts sent during the logout still find the window
  // object.
  client->user->Logout();
  {
    std::unique_lock lock(link->mu);
    link->window = nullptr;
  }
  window.reset();
  if (auto* qt = dynamic_cast<QtWindowHandle*>(client->loginWindow.get())) {
    // Turns null when the widget is deleted, so the task checks it when it runs, not here.
    QPointer<QWidget> login = qt->window;
    platform::RunOnGuiThread(
        [login] {
          if (login) login->show();
        },
        false);
  }
}

std::string NowText() {
  return LogTimeText(std::chrono::system_clock::now());
}

}  // namespace

platform::BrowserWindowOptions PaymentWindowOptions() {
  platform::BrowserWindowOptions options;
#ifdef _WIN32
  options.width = 995;
  options.height = 674;
#else
  options.width = 965;
  options.height = 665;
#endif
  return options;
}

void BindPaymentFunctions(platform::BrowserWindow& window, const std::weak_ptr<DurnquistClient>& weak) {
  (void)window.Bind("ChangeAutoCollection", [weak](const json& args) -> std::string {
    if (auto client = weak.lock()) client->BindFuncChangeAutoCollection(IntegerArg(args, 0));
    return {};
  });
  (void)window.Bind("PrequeryPayment", [weak](const json& args) -> std::string {
    auto client = weak.lock();
    if (!client) return {};
    return client->BindFuncPrequeryPayment(TextArg(args, 0), TextArg(args, 1));
  });
  (void)window.Bind("ConfirmPayment", [weak](const json& args) -> std::string {
    auto client = weak.lock();
    if (!client) return {};
    return client->BindFuncConfirmPayment(IntegerArg(args, 0));
  });
  (void)window.Bind("CancelPayment", [weak](const json&) -> std::string {
    if (auto client = weak.lock()) client->BindFuncCancelPayment();
    return {};
  });
}

Error OpenPaymentWindow(const DurnquistClientPtr& client, const platform::BrowserWindowOptions& options,
                        const std::function<void(platform::BrowserWindow&)>& loaded) {
  auto opened = platform::BrowserWindow::Open(options);
  if (opened.Failed()) return opened.Err();
  std::unique_ptr<platform::BrowserWindow> window = std::move(*opened);
  const auto& settings = client->user->Settings() ? *client->user->Settings() : *DefaultClientSettings();
  // Bound before the page loads, so they exist as soon as its script runs.
  BindPaymentFunctions(*window, client);
  if (loaded) loaded(*window);
  // On failure the return destroys the window; no page handle or watcher exists yet, so the user
  // isn't logged out.
  if (Error err = window->LoadPage(PaymentPageHtml(settings.block_explorer_base_url))) return err;

  auto link = std::make_shared<WindowLink>();
  link->window = window.get();
  client->SetPayui(std::make_shared<BrowserPaymentPage>(link));

  const auto& addr = client->user->SelfAddr();
  client->Payui()->Evaluate(ScriptInitAccount(addr.ChannelId.ToHex(), addr.ToReadable(false)));
  client->UpdateBalanceShow();

  // The thread's own strong reference keeps the client alive until the watcher is done.
  std::thread(Watch, std::move(window), std::move(link), client).detach();
  return Ok();
}

void ShowWindow(const DurnquistClientPtr& client) {
  if (Error err = OpenPaymentWindow(client, PaymentWindowOptions())) {
    std::cerr << NowText() << " " << err.Text() << std::endl;
    // _exit does not flush stdio buffers as exit would, so pending output is written here.
    std::fflush(stdout);
    _exit(1);
  }
}

}  // namespace varkel::client
