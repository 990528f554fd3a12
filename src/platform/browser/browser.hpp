#pragma once
// A Chromium-family browser window in application mode, driven over the
// DevTools protocol on --remote-debugging-pipe (no TCP debugging port, so no
// other local process can drive the window).
//
// Typical use:
//   auto window = BrowserWindow::Open({.width = 965, .height = 665});
//   window->LoadPage(page_html);              // as a data: URL
//   window->Bind("PrequeryPayment", fn);      // page: await PrequeryPayment(a, b)
//   window->Evaluate("InitAccount(" + ScriptStringLiteral(id) + ")");
//   window->WaitClosed();                     // user closed it, page closed itself...

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/error.hpp"

namespace varkel::platform {

// The browser to run: `explicit_path` when given (a path, or a bare name
// looked up on the search path), else the first of chromium, chromium-browser,
// google-chrome, google-chrome-stable, microsoft-edge, brave-browser found on
// `search_path` (a PATH-style list of folders).
Result<std::string> FindBrowser(const std::string& explicit_path, const std::string& search_path);

// `text` as a script string literal, quotes included, by JSON string rules:
// quotes, backslashes, every control character, U+2028 and U+2029 (and <, >,
// & so that the literal is also safe inside markup) are escaped, and invalid
// UTF-8 is replaced by U+FFFD. Use it for every value put into script.
std::string ScriptStringLiteral(std::string_view text);

// Standard base64 of the bytes, padded.
std::string Base64(std::string_view bytes);

// "data:text/html," followed by the page text percent-encoded as a URL path
// segment.
std::string PageDataUrl(std::string_view page_text);

struct BrowserWindowOptions {
  std::string browser;  // explicit browser setting; empty: search PATH
  int width = 965;
  int height = 665;
  bool headless = false;  // for tests: no window is drawn
  std::chrono::milliseconds start_timeout{30000};
  std::chrono::milliseconds load_timeout{30000};
};

class BrowserWindow {
 public:
  // Receives the call's arguments as a JSON array; the text it returns
  // resolves the page's promise. Runs on a thread of its own per call.
  using HostFunction = std::function<std::string(const nlohmann::json& args)>;

  // Starts the browser with a fresh temporary profile folder (removed when
  // the window is destroyed). A missing browser or one that does not answer
  // is an error.
  static Result<std::unique_ptr<BrowserWindow>> Open(const BrowserWindowOptions& options);

  // Ends the browser process, waits for running host functions and removes
  // the profile folder.
  ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // Loads the page text as a data: URL through the protocol (so pages far
  // beyond the command line's limit load) and waits for its load event. A
  // window loads one page; once it is loaded, a navigation of the main frame
  // away from it counts as the window closing.
  Error LoadPage(std::string_view page_text);
  Error LoadUrl(const std::string& url);

  // Makes `name` (a script identifier) callable from the page as
  // name(args...), returning a promise of the host's text. Only calls from
  // the loaded page's own main-frame context are accepted. May be called
  // before or after the page loads.
  Error Bind(const std::string& name, HostFunction fn);

  // Evaluates script in the page's main frame and returns its value (a
  // promise is awaited). After the window has closed it fails at once.
  Result<nlohmann::json> Evaluate(const std::string& script,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The window has closed: its page target was destroyed, the pipe closed,
  // the browser exited or the page navigated away. Whichever comes first
  // ends the browser process too.
  bool Closed() const;
  void WaitClosed();
  bool WaitClosedFor(std::chrono::milliseconds timeout);

  // Closes the window and ends the browser; the close signal fires.
  void Close();

  // For tests and diagnostics.
  // One DevTools command, to the page's session or to the browser itself.
  Result<nlohmann::json> Command(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                                 bool to_page = true);
  // The native dialogs (alert, confirm, prompt, beforeunload) that the page
  // opened, as "type: message". A page that opens one blocks every
  // evaluation until someone answers it.
  std::vector<std::string> DialogsOpened() const;
  int ProcessId() const;
  std::string ProfileDirectory() const;

 private:
  struct Impl;
  explicit BrowserWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varkel::platform
