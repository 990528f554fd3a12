#include "platform/browser/browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/evp.h>

extern char** environ;

namespace varkel::platform {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Chromium refuses longer URLs.
constexpr size_t kMaxUrlLength = 2 * 1024 * 1024;
constexpr const char* kRawBindingPrefix = "__varkelHost_";
// The first document of the window: an empty page. Chromium opens an
// application-mode window only for a real address given with --app (it
// answers about:blank with a tabbed New Tab window), and an empty data: page
// shows nothing before our page arrives.
constexpr const char* kStartUrl = "data:text/html,";

std::string ErrnoText(int err) { return std::generic_category().message(err); }

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// One write() with SIGPIPE held on this thread only, so a browser that has
// gone gives EPIPE instead of ending the whole process.
ssize_t WriteHoldingSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old_set, pending_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending_set);
  const bool was_pending = sigismember(&pending_set, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = err;
  return n;
}

// JavaScript strings may hold lone surrogates, which the browser writes as
// \uD800-style escapes that a strict JSON parser refuses. Such escapes become
// U+FFFD so that the message is still read.
std::string ReplaceLoneSurrogates(std::string_view text) {
  auto hex_at = [&](size_t pos, uint32_t* value) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return false;
    uint32_t v = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
      const char c = text[i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    *value = v;
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t unit = 0;
    if (text[i] != '\\') {
      out += text[i++];
    } else if (!hex_at(i, &unit)) {
      out.append(text.substr(i, 2));  // any other escape, kept whole
      i += 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low = 0;
      if (hex_at(i + 6, &low) && low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

json ParseJson(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() && text.find("\\u") != std::string_view::npos) {
    value = json::parse(ReplaceLoneSurrogates(text), nullptr, false);
  }
  return value;
}

// The page-side half of a binding: NAME(args...) posts {id, args} to the raw
// binding and returns a promise that the host resolves by id.
std::string WrapperScript(const std::string& name) {
  return "(function(){var b=globalThis.__varkelBridge;if(!b){b={seq:0,pending:new Map(),"
         "resolve:function(id,v){var p=b.pending.get(id);if(p){b.pending.delete(id);p(v);}}};"
         "Object.defineProperty(globalThis,'__varkelBridge',{value:b});}"
         "var raw=globalThis['" + std::string(kRawBindingPrefix) + name + "'];"
         "if(typeof raw!=='function')return;"
         "globalThis['" + name + "']=function(){var args=Array.prototype.slice.call(arguments);"
         "return new Promise(function(res){var id=++b.seq;b.pending.set(id,res);"
         "raw(JSON.stringify({id:id,args:args}));});};})();";
}

std::string ExceptionText(const json& details) {
  if (details.contains("exception") && details["exception"].is_object()) {
    const json& ex = details["exception"];
    if (ex.contains("description") && ex["description"].is_string()) return ex["description"];
  }
  if (details.contains("text") && details["text"].is_string()) return details["text"];
  return "script raised an exception";
}

std::string StringField(const json& obj, const char* key) {
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

}  // namespace

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

Result<std::string> FindBrowser(const std::string& explicit_path, const std::string& search_path) {
  std::vector<std::string> dirs;
  for (size_t start = 0;;) {
    const size_t colon = search_path.find(':', start);
    std::string dir = search_path.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!dir.empty()) dirs.push_back(dir);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  auto on_path = [&](const std::string& name) -> std::string {
    for (const auto& dir : dirs) {
      const std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
  };
  if (!explicit_path.empty()) {
    if (explicit_path.find('/') != std::string::npos) {
      if (IsExecutableFile(explicit_path)) return explicit_path;
      return Error::Format("browser {} is not an executable file", explicit_path);
    }
    if (auto found = on_path(explicit_path); !found.empty()) return found;
    return Error::Format("browser {} not found on PATH", explicit_path);
  }
  static const char* const kNames[] = {"chromium",       "chromium-browser",     "google-chrome",
                                       "google-chrome-stable", "microsoft-edge", "brave-browser"};
  for (const char* name : kNames) {
    if (auto found = on_path(name); !found.empty()) return found;
  }
  return Error(
      "no Chromium-family browser found on PATH (chromium, chromium-browser, google-chrome, "
      "google-chrome-stable, microsoft-edge, brave-browser)");
}

struct BrowserWindow::Impl {
  struct Pending {
    bool done = false;
    json message;
  };
  struct Call {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  BrowserWindowOptions options;
  pid_t pid = -1;
  int to_browser = -1;    // the browser reads it as fd 3
  int from_browser = -1;  // the browser writes it as fd 4
  int wake_read = -1, wake_write = -1;
  std::string profile_dir;

  std::mutex write_mu;
  mutable std::mutex mu;
  std::condition_variable cv;
  int next_id = 0;
  std::map<int, std::shared_ptr<Pending>> pending;
  std::atomic<bool> closed{false};
  bool exited = false;
  bool reaped = false;
  bool shutting_down = false;
  std::string session_id, target_id;
  int main_context = 0;  // the main frame's current default context
  std::string main_context_loader;  // the document that main_context belongs to
  std::string committed_loader;     // the main frame's document since our load began
  int page_context = 0;  // the loaded page's context; 0 until loaded
  bool load_started = false;
  std::set<std::string> loaded_loaders;
  std::map<std::string, HostFunction> bindings;
  std::list<std::unique_ptr<Call>> calls;
  std::vector<std::string> dialogs;  // native dialogs the page opened

  std::thread reader, reaper, supervisor;

  ~Impl() { Shutdown(); }

  void MarkClosedLocked() {
    if (closed.exchange(true)) return;
    cv.notify_all();
  }
  void MarkClosed() {
    std::lock_guard lock(mu);
    MarkClosedLocked();
  }

  // Writes one NUL-terminated message. SIGPIPE is held on this thread only,
  // so a dead browser gives EPIPE instead of ending the process.
  Error Write(const std::string& message, Clock::time_point deadline) {
    std::lock_guard lock(write_mu);
    Error err;
    const char* data = message.c_str();
    size_t left = message.size() + 1;  // with the NUL
    while (left > 0) {
      if (closed.load()) {
        err = Error("browser window closed");
        break;
      }
      const ssize_t n = WriteHoldingSigpipe(to_browser, data, left);
      if (n > 0) {
        data += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (Clock::now() >= deadline) {
          err = Error("browser does not read its commands");
          break;
        }
        pollfd p{to_browser, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      err = Error::Format("write to browser: {}", ErrnoText(errno));
      break;
    }
    if (left > 0 && left <= message.size()) {
      // A cut message would corrupt the stream: treat the pipe as gone.
      MarkClosed();
    }
    return err;
  }

  Result<json> Command(const std::string& method, json params, std::chrono::milliseconds timeout,
                       bool on_page = true) {
    const auto deadline = Clock::now() + timeout;
    auto slot = std::make_shared<Pending>();
    json message;
    int id;
    {
      std::lock_guard lock(mu);
      if (closed) return Error("browser window closed");
      id = ++next_id;
      pending[id] = slot;
      message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
      if (on_page) message["sessionId"] = session_id;
    }
    std::string text;
    try {
      text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception& e) {
      std::lock_guard lock(mu);
      pending.erase(id);
      return Error(e.what());
    }
    if (auto err = Write(text, deadline)) {
      std::lock_guard lock(mu);
      pending.erase(id);
      return err;
    }
    std::unique_lock lock(mu);
    cv.wait_until(lock, deadline, [&] { return slot->done || closed.load(); });
    pending.erase(id);
    if (!slot->done) {
      if (closed) return Error("browser window closed");
      return Error::Format("browser did not answer {} in time", method);
    }
    const json& reply = slot->message;
    if (reply.contains("error")) {
      std::string text_err = StringField(reply["error"], "message");
      return Error::Format("{}: {}", method, text_err.empty() ? "failed" : text_err);
    }
    if (reply.contains("result") && reply["result"].is_object()) return reply["result"];
    return json::object();
  }

  void ReaderLoop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      pollfd fds[2] = {{from_browser, POLLIN, 0}, {wake_read, POLLIN, 0}};
      const int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      const ssize_t n = ::read(from_browser, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nul; (nul = buffer.find('\0', start)) != std::string::npos; start = nul + 1) {
        Dispatch(std::string_view(buffer).substr(start, nul - start));
      }
      buffer.erase(0, start);
    }
    MarkClosed();
  }

  void Dispatch(std::string_view text) {
    json message = ParseJson(text);
    if (!message.is_object()) return;
    try {
      std::lock_guard lock(mu);
      if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        auto it = pending.find(id->get<int>());
        if (it != pending.end()) {
          it->second->done = true;
          it->second->message = std::move(message);
          cv.notify_all();
        }
        return;
      }
      const std::string method = StringField(message, "method");
      const json empty = json::object();
      const json& params = message.contains("params") ? message["params"] : empty;
      const bool ours = !session_id.empty() && StringField(message, "sessionId") == session_id;
      if (method == "Target.targetDestroyed") {
        if (!target_id.empty() && StringField(params, "targetId") == target_id) MarkClosedLocked();
      } else if (method == "Target.detachedFromTarget") {
        if (!session_id.empty() && StringField(params, "sessionId") == session_id) {
          MarkClosedLocked();
        }
      } else if (!ours) {
        return;
      } else if (method == "Runtime.executionContextCreated") {
        const json& ctx = params.value("context", empty);
        const json& aux = ctx.value("auxData", empty);
        if (aux.value("isDefault", false) && StringField(aux, "frameId") == target_id) {
          main_context = ctx.value("id", 0);
          main_context_loader = committed_loader;
        }
      } else if (method == "Runtime.executionContextDestroyed") {
        const int id = params.value("executionContextId", 0);
        if (id == main_context) main_context = 0, main_context_loader.clear();
        if (page_context != 0 && id == page_context) MarkClosedLocked();
      } else if (method == "Runtime.executionContextsCleared") {
        main_context = 0, main_context_loader.clear();
        if (page_context != 0) MarkClosedLocked();
      } else if (method == "Page.frameNavigated") {
        const json& frame = params.value("frame", empty);
        if (!frame.contains("parentId")) {
          if (page_context != 0) MarkClosedLocked();
          if (load_started) committed_loader = StringField(frame, "loaderId");
        }
      } else if (method == "Page.lifecycleEvent") {
        if (StringField(params, "name") == "load" && StringField(params, "frameId") == target_id) {
          loaded_loaders.insert(StringField(params, "loaderId"));
          cv.notify_all();
        }
      } else if (method == "Runtime.bindingCalled") {
        OnBindingCalled(params);
      } else if (method == "Page.javascriptDialogOpening") {
        dialogs.push_back(StringField(params, "type") + ": " + StringField(params, "message"));
      }
    } catch (const std::exception&) {
      // A malformed message from the browser is dropped.
    }
  }

  // Called with mu held.
  void OnBindingCalled(const json& params) {
    const int context = params.value("executionContextId", 0);
    if (closed || context == 0) return;
    // Before the load event our page's scripts already run in the main
    // frame's context of the document committed by our navigation.
    const bool ours = page_context != 0 ? context == page_context
                                        : context == main_context && !main_context_loader.empty();
    if (!ours) return;
    std::string raw = StringField(params, "name");
    if (raw.rfind(kRawBindingPrefix, 0) != 0) return;
    auto fn = bindings.find(raw.substr(std::string_view(kRawBindingPrefix).size()));
    if (fn == bindings.end()) return;
    json payload = ParseJson(StringField(params, "payload"));
    if (!payload.is_object() || !payload.contains("id") || !payload["id"].is_number_integer()) {
      return;
    }
    const int64_t call_id = payload["id"].get<int64_t>();
    json args = payload.contains("args") && payload["args"].is_array() ? payload["args"]
                                                                       : json::array();
    calls.remove_if([](const std::unique_ptr<Call>& c) {
      if (!c->done) return false;
      c->thread.join();
      return true;
    });
    auto call = std::make_unique<Call>();
    Call* raw_call = call.get();
    HostFunction host = fn->second;
    call->thread = std::thread([this, raw_call, host = std::move(host), args = std::move(args),
                                call_id, context] {
      std::string result;
      try {
        result = host(args);
      } catch (const std::exception& e) {
        result = e.what();
      }
      const std::string script = "globalThis.__varkelBridge.resolve(" + std::to_string(call_id) +
                                 "," + ScriptStringLiteral(result) + ")";
      (void)Command("Runtime.evaluate", {{"expression", script}, {"contextId", context}},
                    std::chrono::seconds(20));
      raw_call->done = true;
    });
    calls.push_back(std::move(call));
  }

  void ReaperLoop() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu);
    exited = true;
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
    reaped = true;
    MarkClosedLocked();
    cv.notify_all();
  }

  // Once the window counts as closed, make sure the browser is gone.
  void SupervisorLoop() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed.load() || shutting_down; });
    if (exited) return;
    const json close = {{"id", ++next_id}, {"method", "Browser.close"}, {"params", json::object()}};
    lock.unlock();
    {
      // The window counts as closed already, so Write() would refuse.
      std::lock_guard wlock(write_mu);
      const std::string text = close.dump() + std::string(1, '\0');
      (void)WriteHoldingSigpipe(to_browser, text.data(), text.size());
    }
    lock.lock();
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return exited; })) {
      if (!reaped) ::kill(pid, SIGKILL);
      cv.wait(lock, [&] { return exited; });
    }
  }

  void Shutdown() {
    {
      std::lock_guard lock(mu);
      shutting_down = true;
      MarkClosedLocked();
      cv.notify_all();
    }
    if (supervisor.joinable()) supervisor.join();
    if (reaper.joinable()) reaper.join();
    if (wake_write >= 0) (void)!::write(wake_write, "x", 1);
    if (reader.joinable()) reader.join();
    std::list<std::unique_ptr<Call>> finished;
    {
      std::lock_guard lock(mu);
      finished.swap(calls);
    }
    for (auto& c : finished) c->thread.join();
    for (int* fd : {&to_browser, &from_browser, &wake_read, &wake_write}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    if (!profile_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(profile_dir, ec);
      profile_dir.clear();
    }
  }

  Error Launch(const std::string& browser) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/varkel-browser-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      return Error::Format("create browser profile folder: {}", ErrnoText(errno));
    }
    profile_dir = pattern;

    int in[2], out[2], wake[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return Error::Format("pipe: {}", ErrnoText(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return Error::Format("pipe: {}", ErrnoText(errno));
    }
    if (::pipe2(wake, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      return Error::Format("pipe: {}", ErrnoText(errno));
    }
    to_browser = in[1];
    from_browser = out[0];
    wake_read = wake[0];
    wake_write = wake[1];
    ::fcntl(to_browser, F_SETFL, ::fcntl(to_browser, F_GETFL) | O_NONBLOCK);
    // The child's ends are moved above 4 so that placing them on 3 and 4
    // cannot overwrite one another.
    const int child_in = ::fcntl(in[0], F_DUPFD_CLOEXEC, 10);
    const int child_out = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10);
    ::close(in[0]);
    ::close(out[1]);
    if (child_in < 0 || child_out < 0) {
      if (child_in >= 0) ::close(child_in);
      if (child_out >= 0) ::close(child_out);
      return Error::Format("pipe: {}", ErrnoText(errno));
    }

    std::vector<std::string> args = {
        browser,
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile_dir,
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--no-default-browser-check",
        "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
    };
    // The sandbox cannot start as root; everyone else keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    if (options.headless) {
      args.push_back("--headless=new");
      args.push_back("--disable-gpu");
      args.push_back(kStartUrl);
    } else {
      args.push_back(std::string("--app=") + kStartUrl);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, child_in, 3);
    posix_spawn_file_actions_adddup2(&actions, child_out, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, browser.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(child_in);
    ::close(child_out);
    if (rc != 0) return Error::Format("start browser {}: {}", browser, ErrnoText(rc));
    pid = child;
    reaper = std::thread([this] { ReaperLoop(); });
    supervisor = std::thread([this] { SupervisorLoop(); });
    reader = std::thread([this] { ReaderLoop(); });
    return Ok();
  }

  Error Attach() {
    const auto deadline = Clock::now() + options.start_timeout;
    auto left = [&] {
      return std::max(std::chrono::milliseconds(1),
                      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    auto discover = Command("Target.setDiscoverTargets", {{"discover", true}}, left(), false);
    if (!discover.Ok()) return Error::Format("browser does not answer: {}", discover.Err().Text());
    std::string page;
    while (page.empty()) {
      auto targets = Command("Target.getTargets", json::object(), left(), false);
      if (!targets.Ok()) return targets.Err();
      for (const auto& info : targets->value("targetInfos", json::array())) {
        if (StringField(info, "type") == "page") {
          page = StringField(info, "targetId");
          break;
        }
      }
      if (page.empty()) {
        if (Clock::now() >= deadline) return Error("browser opened no window");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    auto attached = Command("Target.attachToTarget", {{"targetId", page}, {"flatten", true}},
                            left(), false);
    if (!attached.Ok()) return attached.Err();
    {
      std::lock_guard lock(mu);
      target_id = page;
      session_id = StringField(*attached, "sessionId");
    }
    for (const char* method : {"Page.enable", "Runtime.enable"}) {
      auto r = Command(method, json::object(), left());
      if (!r.Ok()) return r.Err();
    }
    auto r = Command("Page.setLifecycleEventsEnabled", {{"enabled", true}}, left());
    if (!r.Ok()) return r.Err();
    return Ok();
  }
};

BrowserWindow::BrowserWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserWindow::~BrowserWindow() { impl_->Shutdown(); }

Result<std::unique_ptr<BrowserWindow>> BrowserWindow::Open(const BrowserWindowOptions& options) {
  const char* path = std::getenv("PATH");
  auto browser = FindBrowser(options.browser, path ? path : "");
  if (!browser.Ok()) return browser.Err();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (auto err = impl->Launch(*browser)) return err;
  if (auto err = impl->Attach()) return Error::Format("open browser window: {}", err.Text());
  return std::unique_ptr<BrowserWindow>(new BrowserWindow(std::move(impl)));
}

Error BrowserWindow::LoadPage(std::string_view page_text) {
  std::string url = PageDataUrl(page_text);
  if (url.size() > kMaxUrlLength) url = "data:text/html;base64," + Base64(page_text);
  if (url.size() > kMaxUrlLength) return Error("load page: the page is too large");
  return LoadUrl(url);
}

Error BrowserWindow::LoadUrl(const std::string& url) {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.mu);
    if (im.load_started) return Error("load page: this window has loaded its page already");
    im.load_started = true;
  }
  auto nav = im.Command("Page.navigate", {{"url", url}}, im.options.load_timeout);
  if (!nav.Ok()) return Error::Format("load page: {}", nav.Err().Text());
  if (auto text = StringField(*nav, "errorText"); !text.empty()) {
    return Error::Format("load page: {}", text);
  }
  const std::string loader = StringField(*nav, "loaderId");
  {
    std::unique_lock lock(im.mu);
    const bool loaded = im.cv.wait_for(lock, im.options.load_timeout, [&] {
      return im.closed.load() || im.loaded_loaders.count(loader) > 0;
    });
    if (im.closed) return Error("load page: browser window closed");
    if (!loaded) return Error("load page: the page did not finish loading in time");
    if (im.main_context == 0 || im.main_context_loader != loader) {
      return Error("load page: the page has no script context");
    }
  }
  // A page whose history holds only itself may close its own window.
  auto reset = im.Command("Page.resetNavigationHistory", json::object(), im.options.load_timeout);
  if (!reset.Ok()) return Error::Format("load page: {}", reset.Err().Text());
  std::lock_guard lock(im.mu);
  if (im.closed) return Error("load page: browser window closed");
  if (im.main_context == 0 || im.main_context_loader != loader) {
    return Error("load page: the page has no script context");
  }
  im.page_context = im.main_context;
  return Ok();
}

Error BrowserWindow::Bind(const std::string& name, HostFunction fn) {
  static const std::regex kIdentifier("[A-Za-z_$][A-Za-z0-9_$]*");
  if (!std::regex_match(name, kIdentifier)) {
    return Error::Format("bind: {} is not a script identifier", name);
  }
  Impl& im = *impl_;
  const auto timeout = im.options.load_timeout;
  {
    std::lock_guard lock(im.mu);
    im.bindings[name] = std::move(fn);
  }
  auto added = im.Command("Runtime.addBinding", {{"name", kRawBindingPrefix + name}}, timeout);
  if (!added.Ok()) return Error::Format("bind {}: {}", name, added.Err().Text());
  const std::string wrapper = WrapperScript(name);
  auto script = im.Command("Page.addScriptToEvaluateOnNewDocument", {{"source", wrapper}}, timeout);
  if (!script.Ok()) return Error::Format("bind {}: {}", name, script.Err().Text());
  bool loaded;
  {
    std::lock_guard lock(im.mu);
    loaded = im.page_context != 0;
  }
  if (loaded) {
    auto now = Evaluate(wrapper, timeout);
    if (!now.Ok()) return Error::Format("bind {}: {}", name, now.Err().Text());
  }
  return Ok();
}

Result<nlohmann::json> BrowserWindow::Evaluate(const std::string& script,
                                               std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  int context;
  {
    std::lock_guard lock(im.mu);
    if (im.closed) return Error("browser window closed");
    context = im.page_context;
  }
  if (context == 0) return Error("evaluate: no page is loaded");
  auto reply = im.Command("Runtime.evaluate",
                          {{"expression", script},
                           {"contextId", context},
                           {"returnByValue", true},
                           {"awaitPromise", true}},
                          timeout);
  if (!reply.Ok()) return reply.Err();
  if (reply->contains("exceptionDetails")) {
    return Error::Format("evaluate: {}", ExceptionText((*reply)["exceptionDetails"]));
  }
  const json& result = reply->value("result", json::object());
  if (result.contains("value")) return result["value"];
  return json(nullptr);
}

Result<nlohmann::json> BrowserWindow::Command(const std::string& method, const nlohmann::json& params,
                                              bool to_page) {
  return impl_->Command(method, params, impl_->options.load_timeout, to_page);
}

std::vector<std::string> BrowserWindow::DialogsOpened() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dialogs;
}

bool BrowserWindow::Closed() const { return impl_->closed.load(); }

void BrowserWindow::WaitClosed() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->closed.load(); });
}

bool BrowserWindow::WaitClosedFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->closed.load(); });
}

void BrowserWindow::Close() { impl_->MarkClosed(); }

int BrowserWindow::ProcessId() const { return impl_->pid; }

std::string BrowserWindow::ProfileDirectory() const { return impl_->profile_dir; }

}  // namespace varkel::platform
